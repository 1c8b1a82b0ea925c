#pragma once

#include <QScrollArea>

namespace kova {

// A scroll area whose resizable widget settles in a few passes. Qt's scroll area sizes its widget
// again whenever the widget is resized; a widget of wrapped text whose smallest height depends on
// its current width (a long path, a long warning) can then be given one size and the other in
// turn, each resize asking for the next, until the stack runs out. A widget that settles does so
// within a pass or two of placing it again; past a few, a resize is left as it is.
class SettlingScrollArea : public QScrollArea {
public:
    explicit SettlingScrollArea(QWidget* parent = nullptr) : QScrollArea(parent) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int placing_ = 0;  // passes of placing the widget under way, one inside the other
};

}  // namespace kova
