/*
 * Makes a label whose text colour is set at once and again on every appearance change.
 */
#include "features/library/shared/LibraryLabel.h"

#include "design/UserText.h"

namespace kova {

QLabel* tintedLabel(const QString& text, const QFont& font, KOVA::Color color, QWidget* parent, bool wrap) {
    QLabel* l = UserText::label(text, parent);
    l->setFont(font);
    if (wrap) l->setWordWrap(true);
    auto tint = [l, color] {
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, color);
        l->setPalette(p);
    };
    tint();
    // The label is the connection's context, so the connection ends with it and tint does not run
    // on a deleted label.
    QObject::connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, l,
                     tint);
    return l;
}

}  // namespace kova
