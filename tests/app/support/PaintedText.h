#pragma once

#include <QString>
#include <QWidget>

#include <vector>

namespace kova::test {

// One run of text as a widget painted it: the characters in the order they are stored, and
// whether the run was laid out right to left.
struct PaintedRun {
    QString text;
    bool rightToLeft = false;
};

// Every run of text the widget paints (with its children when the flags say so), found by
// painting it into a device that draws nothing and keeps each run it is given.
std::vector<PaintedRun> paintedRuns(const QWidget& widget,
                                    QWidget::RenderFlags flags = QWidget::RenderFlag::DrawChildren);

}  // namespace kova::test
