#pragma once

#include <QWidget>

namespace kova {

// A line one point thick in the hairline colour between the parts of a screen: horizontal
// across the width it is given or vertical along the height, or of a fixed length (a short
// separator between toolbar groups). It paints the colour of the appearance on screen, so an
// appearance switch needs nothing from its screen.
class Divider : public QWidget {
    Q_OBJECT
public:
    explicit Divider(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

    Qt::Orientation orientation() const { return orientation_; }
    // Keeps the first `inset` points at the leading end clear: a row separator that starts under
    // the row's text rather than at the card's edge.
    void setLeadingInset(int inset);
    int leadingInset() const { return inset_; }
    // Fixes the length along the line instead of taking what the layout gives.
    void setLength(int length);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::Orientation orientation_;
    int inset_ = 0;
    int length_ = 0;
};

}  // namespace kova
