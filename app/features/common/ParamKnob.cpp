#include "features/common/ParamKnob.h"

#include "script/values/ScriptSchema.h"
#include "shell/AppModel.h"

namespace kova {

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
