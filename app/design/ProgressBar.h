#pragma once

#include <QProgressBar>

namespace kova {

// A progress bar that tells a new figure as every other readout here tells one: as a new
// description, once the text it reads changes. Qt's own bar tells each step as a value change,
// which the bridge to Linux screen readers passes on only for an element that offers a number to
// set; a bar's number is only read, so each step reached nobody and was logged as a fault. The
// step shown is held here and drawn through the style as Qt's bar draws its own; the range and
// the format are Qt's.
class ProgressBar : public QProgressBar {
    Q_OBJECT
public:
    using QProgressBar::QProgressBar;

    // As QProgressBar::setValue: a step outside the range is ignored, unless the bar is busy
    // (a range of 0 to 0).
    void setValue(int value);
    // The step shown; below the range when none is (before the first step, or once the range
    // has moved past it).
    int value() const;
    QString text() const override;

protected:
    void initStyleOption(QStyleOptionProgressBar* option) const override;

private:
    int value_ = -1;
    bool set_ = false;
};

}  // namespace kova
