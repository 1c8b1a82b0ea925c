#pragma once

#include "design/Knob.h"
#include "script/values/ParamAddress.h"

#include <optional>

namespace kova {

class AppModel;

// The value of a control bound to `address` in the parameter's own unit (decibels, hertz, a
// number), read from the control's position and set through the model as a drag's value would
// be; none when the parameter has no numeric range.
std::optional<ContinuousControl::Units> parameterUnits(AppModel& model, const ParamAddress& address,
                                                       const ContinuousControl& control, double step = 0);
// Has the control's keys and assistive technology's steps follow the parameter's scale: a step
// from a position the scale holds on one value (-inf dB, a snapped beat length) goes on to the next
// position that shows a change. Nothing for an address without a schema definition.
void followParameterScale(ContinuousControl& control, const ParamAddress& address);
// The smallest change the parameter's value text shows, where one step holds across the range:
// a tenth of a decibel, a thousandth of a number, a millisecond; 0 for hertz and beats, which a
// knob turns on a log or musical scale.
double displayedStep(const ParamAddress& address);

// A knob bound to one engine parameter through the model: it shows the parameter's position
// and display text, sets the position on every change and, on reset, the schema's default. An
// address without a schema definition resets nothing. It re-reads the model on every pulse.
class ParamKnob : public Knob {
    Q_OBJECT
public:
    ParamKnob(AppModel& model, const QString& label, ParamAddress address, KOVA::Color tint, bool bipolar, double size,
              bool showsValue, QWidget* parent = nullptr);
    const ParamAddress& address() const { return address_; }
    void refresh();

private:
    AppModel& model_;
    ParamAddress address_;
};

}  // namespace kova
