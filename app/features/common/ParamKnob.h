#pragma once

#include "design/Knob.h"
#include "script/values/ParamAddress.h"

namespace kova {

class AppModel;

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
