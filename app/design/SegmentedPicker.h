#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <vector>

namespace kova {

// One segment of a SegmentedPicker.
class PickerSegment : public QAbstractButton {
    Q_OBJECT
public:
    PickerSegment(const QString& title, int value, QWidget* parent = nullptr);
    int value() const { return value_; }
    void setSelected(bool selected);
    bool selected() const { return selected_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int value_;
    bool selected_ = false;
};

// A row of segments of which one is selected, in the small control size. It does not select on
// its own: a press reports the segment's value and the owner sets the selection.
class SegmentedPicker : public QWidget {
    Q_OBJECT
public:
    struct Option {
        QString title;
        int value;
        QString id;  // appended to the picker's identifier for the segment's identifier
    };
    SegmentedPicker(const QString& identifier, const QString& label, std::vector<Option> options,
                    QWidget* parent = nullptr);
    void setSelectedValue(int value);
    const std::vector<PickerSegment*>& segments() const { return segments_; }
    std::function<void(int)> onChoose;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<PickerSegment*> segments_;
};

}  // namespace kova
