#pragma once

#include <QColor>
#include <QPixmap>
#include <QRectF>

#include <string_view>

class QPainter;

namespace kova::Symbols {

// The symbol names the screens use map to our own SVG icons (resources/icons), drawn through
// Qt SVG and tinted with one colour. A name without an icon draws a visible placeholder (a
// dashed square with a question mark) so a missing icon is seen, never silently blank.
bool has(std::string_view name);
void draw(QPainter& painter, const QRectF& rect, std::string_view name, const QColor& color);
// The symbol as a square pixmap of side points at the given device pixel ratio.
QPixmap pixmap(std::string_view name, double side, const QColor& color, double devicePixelRatio = 1.0);

}  // namespace kova::Symbols
