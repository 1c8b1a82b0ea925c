#include "design/FieldColours.h"

#include <QLineEdit>

#include "design/DesignTokens.h"

namespace kova {

void keepFieldTextColours(QLineEdit* field) {
    const auto paint = [field] {
        QPalette p = field->palette();
        p.setColor(QPalette::Text, KOVA::Palette::textPrimary.current());
        p.setColor(QPalette::PlaceholderText, KOVA::Palette::textTertiary.current());
        field->setPalette(p);
    };
    paint();
    QObject::connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, field,
                     paint);
}

}  // namespace kova
