#pragma once

#include <QApplication>
#include <QImage>
#include <QMenu>

#include <cstdlib>

#include "design/DesignTokens.h"

namespace kova::test {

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
    const QColor danger = KOVA::Palette::danger.current();
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - danger.red()) + std::abs(c.green() - danger.green()) +
                    std::abs(c.blue() - danger.blue()) <
                30)
                ++count;
        }
    return count;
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
