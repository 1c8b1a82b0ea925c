#pragma once

#include <QFont>
#include <QLabel>
#include <QString>

#include "design/DesignTokens.h"

namespace kova {

// A label in a token colour that follows the appearance: a palette set on the label is not
// replaced by the application's, so it is set again on every appearance change.
QLabel* tintedLabel(const QString& text, const QFont& font, KOVA::Color color, QWidget* parent,
                    bool wrap = false);

}  // namespace kova
