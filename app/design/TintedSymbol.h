#pragma once

#include <string>

#include "design/DesignTokens.h"

class QAbstractButton;
class QAction;
class QLabel;

namespace kova {

// A symbol shown by a label, or as a button's or a menu item's icon, tinted with a token now
// and again at every appearance switch: a pixmap tinted once keeps the colour of the appearance
// it was made in. The link ends with the label, button or item. Pixmaps are made at the given
// device pixel ratio.
void showTintedSymbol(QLabel* label, std::string symbol, double side, KOVA::Color tint, double ratio = 2.0);
void showTintedSymbol(QAbstractButton* button, std::string symbol, double side, KOVA::Color tint,
                      double ratio = 2.0);
void showTintedSymbol(QAction* item, std::string symbol, double side, KOVA::Color tint, double ratio = 2.0);

}  // namespace kova
