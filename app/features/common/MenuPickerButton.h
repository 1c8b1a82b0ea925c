#pragma once

#include <QToolButton>

namespace kova {

// A borderless menu button at its natural size: the label, then the style's own drop-down
// indicator beside it with a margin of its own. A stock instant-popup tool button tucks a small
// arrow into its bottom-right corner, over the end of the label; here the indicator has room that
// the size hint counts, and when the button is given less than it asks for the label is shortened
// with an ellipsis while the indicator keeps its place.
class MenuPickerButton : public QToolButton {
    Q_OBJECT
public:
    explicit MenuPickerButton(QWidget* parent = nullptr);
    // QToolButton's, and the menu reads as the button's child while it is open (hides the base's).
    void setMenu(QMenu* menu);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // Where the label and the indicator are drawn in the button's own coordinates.
    QRect labelRect() const;
    QRect indicatorRect() const;
    // The label as drawn: the text, or the text shortened to the room the label has.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int indicatorSize() const;
};

}  // namespace kova
