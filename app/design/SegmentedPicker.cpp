/*
 * Draws a row of exclusive choices from buttons that each carry an int value. A click travels from
 * the segment through the picker's lambda to onChoose and changes nothing on screen by itself; the
 * owner answers with setSelectedValue(), which updates the segments. The picker paints the shared
 * background and each segment paints its own mark and title over it.
 */
#include "design/SegmentedPicker.h"
#include "design/ControlAccessibility.h"

#include "design/DesignTokens.h"
#include "design/ShapeTokens.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>

#include <cmath>

namespace kova {

namespace {
QFont segmentFont(bool selected) { return KOVA::systemFont(11, selected ? QFont::DemiBold : QFont::Normal); }
}  // namespace

PickerSegment::PickerSegment(const QString& title, int value, QWidget* parent) : QAbstractButton(parent), value_(value) {
    setText(title);
    setAccessibleName(title);
    // Read as a choice from the start: the element that reads the selected state is the one a
    // screen reader meets first, not one made at the first selection in place of Qt's.
    setAccessibleSelected(*this, false);
    setCursor(Qt::PointingHandCursor);
}

void PickerSegment::setSelected(bool selected) {
    // An unchanged state returns early, so setting the same value again causes no repaint and no
    // accessibility update.
    if (selected == selected_) return;
    selected_ = selected;
    setAccessibleSelected(*this, selected);
    update();
}

QSize PickerSegment::sizeHint() const {
    // Measured in the bolder selected font whatever the state, so the row keeps its width when the
    // selection moves. The 20 leaves 10 on either side of the centred title: a title 41.3 wide
    // gives 61.3, rounded up to 62.
    const double w = QFontMetricsF(segmentFont(true)).horizontalAdvance(text()) + 20;
    return QSize(static_cast<int>(std::ceil(w)), 22);
}

void PickerSegment::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (selected_) {
        p.setPen(QPen(KOVA::Palette::hairline.current(), 1));
        p.setBrush(KOVA::Palette::surface.current());
        p.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), KOVA::Radius::inset,
                          KOVA::Radius::inset);
    }
    p.setPen(selected_ ? KOVA::Palette::textPrimary.current() : KOVA::Palette::textSecondary.current());
    p.setFont(segmentFont(selected_));
    p.drawText(rect(), Qt::AlignCenter, text());
}

SegmentedPicker::SegmentedPicker(const QString& identifier, const QString& label, std::vector<Option> options,
                                 QWidget* parent)
    : QWidget(parent) {
    setObjectName(identifier);
    setAccessibleName(label);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (const Option& option : options) {
        auto* segment = new PickerSegment(option.title, option.value, this);
        segment->setObjectName(identifier + "-" + option.id);
        const int value = option.value;
        connect(segment, &QAbstractButton::clicked, this, [this, value] {
            // onChoose is looked up at the time of the click, so the owner may set it after
            // construction; while it is empty, a click does nothing.
            if (onChoose) onChoose(value);
        });
        segments_.push_back(segment);
        row->addWidget(segment);
    }
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SegmentedPicker::setSelectedValue(int value) {
    // A value that no segment carries leaves the whole row unselected.
    for (PickerSegment* segment : segments_) segment->setSelected(segment->value() == value);
}

void SegmentedPicker::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(KOVA::Palette::surfaceRaised.current());
    p.drawRoundedRect(QRectF(rect()), KOVA::Radius::chip, KOVA::Radius::chip);
}

}  // namespace kova

#include "moc_SegmentedPicker.cpp"
