#include "design/FieldColours.h"

#include <QLineEdit>

namespace kova {

void clearFieldBackground(QLineEdit* field) {
    // Only the role set here is the field's own; the others stay inherited.
    QPalette p = field->palette();
    p.setColor(QPalette::Base, Qt::transparent);
    field->setPalette(p);
}

}  // namespace kova
