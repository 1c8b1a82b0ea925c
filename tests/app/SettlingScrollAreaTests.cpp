// A scroll area's resizable widget whose smallest size follows its current one (wrapped text, a
// long path in the library's inspector) is placed once per change of the area: Qt's own area sized
// it again on every resize it made itself, one size and the other in turn, until the stack ran out.
#include <QApplication>
#include <QScrollBar>

#include <gtest/gtest.h>

#include "design/SettlingScrollArea.h"

namespace kova {
namespace {

// Each width it is given asks for the other one.
class Restless final : public QWidget {
public:
    QSize minimumSizeHint() const override { return {width() == 300 ? 400 : 300, 200}; }
    QSize sizeHint() const override { return minimumSizeHint(); }
};

TEST(SettlingScrollArea, placesAWidgetWhoseSmallestSizeFollowsItsOwnOnceAndScrollsOverIt) {
    SettlingScrollArea area;
    area.setWidgetResizable(true);
    auto* restless = new Restless;
    area.setWidget(restless);
    area.resize(200, 150);
    area.show();
    QApplication::processEvents();
    for (const QSize size : {QSize(250, 150), QSize(180, 400), QSize(500, 500), QSize(200, 150)}) {
        area.resize(size);
        QApplication::processEvents();
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        EXPECT_TRUE(restless->width() == 300 || restless->width() == 400 || restless->width() == area.viewport()->width())
            << restless->width();
        // What the scroll bars cover is the widget as placed.
        EXPECT_EQ(area.horizontalScrollBar()->maximum(), std::max(0, restless->width() - area.viewport()->width()));
        EXPECT_EQ(area.verticalScrollBar()->maximum(), std::max(0, restless->height() - area.viewport()->height()));
    }
}

}  // namespace
}  // namespace kova
