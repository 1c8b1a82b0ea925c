#pragma once

#include <QImage>
#include <QWidget>

#include <string>

namespace kova::test {

// What the button's own picture shows about its menu arrow, read from the pixels it paints (no
// background): the rightmost run of inked columns is taken for the arrow. Empty when the arrow
// stands clear of the label, level with the middle of the button; otherwise why not.
inline std::string menuArrowFault(QWidget& button) {
    QImage image(button.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    button.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    const auto inked = [&](int x, int y) { return qAlpha(image.pixel(x, y)) > 60; };
    const auto columnInked = [&](int x) {
        for (int y = 0; y < image.height(); ++y)
            if (inked(x, y)) return true;
        return false;
    };
    int right = image.width() - 1;
    while (right >= 0 && !columnInked(right)) --right;
    if (right < 0) return "nothing drawn";
    int left = right;
    while (left > 0 && columnInked(left - 1)) --left;
    int gap = 0;
    while (left - 1 - gap >= 0 && !columnInked(left - 1 - gap)) ++gap;
    if (left - gap <= 0) return "no label beside the arrow";
    if (gap < 2) return "the arrow touches the label (" + std::to_string(gap) + " px apart)";
    int top = image.height();
    int bottom = -1;
    for (int x = left; x <= right; ++x)
        for (int y = 0; y < image.height(); ++y)
            if (inked(x, y)) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    const double middle = (top + bottom) / 2.0;
    if (std::abs(middle - (image.height() - 1) / 2.0) > 2.5)
        return "the arrow sits off the middle (rows " + std::to_string(top) + "–" + std::to_string(bottom) + " of " +
               std::to_string(image.height()) + ")";
    if (right - left + 1 > 14) return "the arrow is not alone at the right end (" + std::to_string(right - left + 1) + " px wide)";
    return {};
}

}  // namespace kova::test
