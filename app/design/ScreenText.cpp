/*
 * Formats numbers for the screens through fixedText, with Qt string variants beside the standard
 * ones.
 */
#include "design/ScreenText.h"

#include "design/FixedText.h"

namespace kova::ScreenText {

std::string fixed(double value, int decimals) { return fixedText(value, decimals); }

QString qfixed(double value, int decimals) { return QString::fromStdString(fixed(value, decimals)); }

// Negative zero compares equal to zero, so it is swapped for a positive one before formatting.
std::string reading(double value, int decimals) { return fixed(value == 0 ? 0.0 : value, decimals); }

QString qreading(double value, int decimals) { return QString::fromStdString(reading(value, decimals)); }

}  // namespace kova::ScreenText
