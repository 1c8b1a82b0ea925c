#include "features/library/shared/LibraryLabel.h"

namespace kova {

QLabel* tintedLabel(const QString& text, const QFont& font, KOVA::Color color, QWidget* parent, bool wrap) {
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    if (wrap) l->setWordWrap(true);
    auto tint = [l, color] {
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, color);
        l->setPalette(p);
    };
    tint();
    QObject::connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, l,
                     tint);
    return l;
}

}  // namespace kova
