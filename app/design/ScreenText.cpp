#include "design/ScreenText.h"

#include "design/FixedText.h"

namespace kova::ScreenText {

std::string fixed(double value, int decimals) { return fixedText(value, decimals); }

QString qfixed(double value, int decimals) { return QString::fromStdString(fixed(value, decimals)); }

}  // namespace kova::ScreenText
