/*
 * Binds a continuous control to one engine parameter in both directions: a turn writes a position
 * to the model, and each model pulse brings position and display text back. ParamScale converts
 * positions to values wherever a unit is needed. The free functions look the parameter up in
 * ScriptSchema and give no units, no scale or a step of 0 when it has no definition.
 */
#include "features/common/ParamKnob.h"

#include "script/values/ScriptSchema.h"
#include "session/ControlTargets.h"
#include "shell/AppModel.h"

namespace kova {

// The returned closures hold the model and the control by reference, so both must outlive them;
// the definition and the address are copied in.
std::optional<ContinuousControl::Units> parameterUnits(AppModel& model, const ParamAddress& address,
                                                       const ContinuousControl& control, double step) {
    const ParamDef* definition = ScriptSchema::definition(address);
    // Written as a negated comparison, the test turns away an empty or reversed range and also one
    // with a NaN bound.
    if (definition == nullptr || !(definition->min < definition->max)) return std::nullopt;
    const ParamDef def = *definition;
    // The value at position 0 serves only to tell the parameter's kind: whichever accessor answers
    // decides the unit.
    const Value sample = ParamScale::value(def, 0);
    // A time reads in the unit its range is given in: milliseconds, or beats.
    if (sample.durationValue()) {
        // One factor serves both ways: in a millisecond range 0.25 s reads as 250, and 250 written
        // back becomes 0.25 s. Beats pass through unscaled.
        const double scale = def.durationUnit == DurationUnit::milliseconds ? 1000.0 : 1.0;
        return ContinuousControl::Units{
            def.min, def.max,
            [&control, def, scale] {
                const std::optional<TimeSpan> now = ParamScale::value(def, control.value()).durationValue();
                return now ? now->magnitude() * (now->isSeconds() ? scale : 1.0) : 0.0;
            },
            [&model, address, def, scale](double v) {
                model.set(address, def.durationUnit == DurationUnit::beats ? Value::beats(v) : Value::seconds(v / scale));
            },
            step};
    }
    if (!sample.scalar() || !(sample.numberValue() || sample.gainValue() || sample.frequencyValue())) return std::nullopt;
    return ContinuousControl::Units{
        def.min, def.max, [&control, def] { return ParamScale::value(def, control.value()).scalar().value_or(0); },
        [&model, address, sample](double v) {
            // The value is rebuilt in the sample's kind, so a gain or a frequency does not reach
            // the model as a bare number.
            model.set(address, sample.gainValue()        ? Value::gain(v)
                               : sample.frequencyValue() ? Value::frequency(v)
                                                         : Value::number(v));
        },
        step};
}

void followParameterScale(ContinuousControl& control, const ParamAddress& address) {
    const ParamDef* definition = ScriptSchema::definition(address);
    if (definition == nullptr) return;
    control.shownPosition = [def = *definition](double position) { return ParamScale::shownPosition(def, position); };
}

double displayedStep(const ParamAddress& address) {
    const ParamDef* definition = ScriptSchema::definition(address);
    if (definition == nullptr) return 0;
    const Value sample = ParamScale::value(*definition, 0);
    // The step is in the unit of the range, not of the stored value: 1.0 is one millisecond here,
    // not one second.
    if (sample.durationValue()) return definition->durationUnit == DurationUnit::milliseconds ? 1.0 : 0.0;
    if (sample.gainValue()) return 0.1;
    if (sample.numberValue()) return 0.001;
    return 0;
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
    if (std::optional<Units> units = parameterUnits(model_, address_, *this, displayedStep(address_)))
        setUnits(std::move(*units));
    followParameterScale(*this, address_);
    connect(&model_, &AppModel::pulseChanged, this, &ParamKnob::refresh);
    // Shows the current value at once; otherwise the knob would stay at its defaults until the
    // next pulse.
    refresh();
}

void ParamKnob::refresh() {
    // Position and text come from a single reading, so the dial and its caption describe the same
    // value.
    const AppModel::ParamReading reading = model_.reading(address_);
    setValue(reading.position);
    setDisplay(QString::fromStdString(reading.display));
}

}  // namespace kova

#include "moc_ParamKnob.cpp"
