#pragma once

#include <QApplication>
#include <QImage>
#include <QMenu>

#include <algorithm>
#include <cstdlib>

#include "design/DesignTokens.h"

namespace kova::test {

// How many pixels of the rectangle (cut to the image) are the colour, within a small distance, so
// the solid core of antialiased glyphs counts and their blended edges do not.
inline int pixelsOf(const QImage& image, const QRect& rect, const QColor& colour) {
    int count = 0;
    for (int y = std::max(0, rect.top()); y <= std::min(image.height() - 1, rect.bottom()); ++y)
        for (int x = std::max(0, rect.left()); x <= std::min(image.width() - 1, rect.right()); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                    std::abs(c.blue() - colour.blue()) <
                30)
                ++count;
        }
    return count;
}

// How many pixels of the item are drawn in the danger colour of the current appearance (within
// a small distance, so the solid core of antialiased glyphs counts and their blended edges do
// not). A menu not open is opened, drawn and closed again.
inline int dangerPixels(QMenu& menu, QAction* item) {
    const bool wasOpen = menu.isVisible();
    if (!wasOpen) {
        menu.popup(QPoint(0, 0));
        QApplication::processEvents();
    }
    const QImage image = menu.grab().toImage();
    const QRect rect = menu.actionGeometry(item);
    if (!wasOpen) menu.close();
    return pixelsOf(image, rect, KOVA::Palette::danger.current());
}

// The items of the menu drawn in the danger colour, in light and in dark, by their titles.
inline std::vector<std::string> itemsDrawnInDanger(QMenu& menu) {
    std::vector<std::string> out;
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        KOVA::setCurrentAppearance(appearance);
        for (QAction* action : menu.actions())
            if (!action->isSeparator() && dangerPixels(menu, action) > 10)
                out.push_back((appearance == Appearance::light ? "light: " : "dark: ") + action->text().toStdString());
    }
    KOVA::setCurrentAppearance(Appearance::dark);
    return out;
}

}  // namespace kova::test
