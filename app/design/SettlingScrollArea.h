#pragma once

#include <QScrollArea>

namespace kova {

// A scroll area whose resizable widget takes one size per change of the area. Qt's scroll area
// sizes its widget again whenever the widget is resized; a widget of wrapped text whose smallest
// height depends on its current width (a long path, a long warning) can then be given one size and
// the other in turn, each resize asking for the next, until the stack runs out. Here a resize made
// while the area is already placing its widget is left as it is.
class SettlingScrollArea : public QScrollArea {
public:
    explicit SettlingScrollArea(QWidget* parent = nullptr) : QScrollArea(parent) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool placing_ = false;
};

}  // namespace kova
