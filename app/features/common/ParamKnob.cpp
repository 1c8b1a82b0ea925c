#include "features/common/ParamKnob.h"

#include "script/values/ScriptSchema.h"
#include "session/ControlTargets.h"
#include "shell/AppModel.h"

namespace kova {

std::optional<ContinuousControl::Units> parameterUnits(AppModel& model, const ParamAddress& address,
                                                       const ContinuousControl& control, double step) {
    const ParamDef* definition = ScriptSchema::definition(address);
    if (definition == nullptr || !(definition->min < definition->max)) return std::nullopt;
    const ParamDef def = *definition;
    const Value sample = ParamScale::value(def, 0);
    if (!sample.scalar() || !(sample.numberValue() || sample.gainValue() || sample.frequencyValue())) return std::nullopt;
    return ContinuousControl::Units{
        def.min, def.max, [&control, def] { return ParamScale::value(def, control.value()).scalar().value_or(0); },
        [&model, address, sample](double v) {
            model.set(address, sample.gainValue()        ? Value::gain(v)
                               : sample.frequencyValue() ? Value::frequency(v)
                                                         : Value::number(v));
        },
        step};
}

ParamKnob::ParamKnob(AppModel& model, const QString& label, ParamAddress address, KOVA::Color tint, bool bipolar,
                     double size, bool showsValue, QWidget* parent)
    : Knob(parent), model_(model), address_(std::move(address)) {
    setLabel(label);
    setTint(tint);
    setBipolar(bipolar);
    setDialSize(size);
    setShowsValue(showsValue);
    onChange = [this](double position) { model_.setPosition(address_, position); };
    onReset = [this] {
        if (const ParamDef* definition = ScriptSchema::definition(address_)) model_.set(address_, definition->defaultValue);
    };
    // Assistive technology reads and sets the parameter in its own unit, within its range.
    if (std::optional<Units> units = parameterUnits(model_, address_, *this)) setUnits(std::move(*units));
    connect(&model_, &AppModel::pulseChanged, this, &ParamKnob::refresh);
    refresh();
}

void ParamKnob::refresh() {
    const AppModel::ParamReading reading = model_.reading(address_);
    setValue(reading.position);
    setDisplay(QString::fromStdString(reading.display));
}

}  // namespace kova

#include "moc_ParamKnob.cpp"
