/*
 * Fills a line one pixel thick along its orientation, resolving the colour at each paint. The
 * constructor fixes the thickness and lets the length grow with the layout, until setLength fixes
 * that too.
 */
#include "design/Divider.h"

#include <QPainter>

#include "design/DesignTokens.h"

namespace kova {

Divider::Divider(Qt::Orientation orientation, QWidget* parent) : QWidget(parent), orientation_(orientation) {
    // Clicks on the line go to the widget beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (orientation_ == Qt::Horizontal) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        setFixedWidth(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
}

void Divider::setLeadingInset(int inset) {
    inset_ = inset;
    update();
}

void Divider::setLength(int length) {
    length_ = length;
    if (orientation_ == Qt::Horizontal) {
        setFixedWidth(length);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    } else {
        setFixedHeight(length);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
}

QSize Divider::sizeHint() const {
    // The length is 0 until setLength, so the hint asks for no room along the line.
    return orientation_ == Qt::Horizontal ? QSize(length_, 1) : QSize(1, length_);
}

void Divider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The inset comes off the left or top only: 300 wide with an inset of 16 fills 16 to 300.
    const QRect line = orientation_ == Qt::Horizontal ? QRect(inset_, 0, width() - inset_, 1)
                                                      : QRect(0, inset_, 1, height() - inset_);
    p.fillRect(line, KOVA::Palette::hairline.current());
}

}  // namespace kova

#include "moc_Divider.cpp"
