/*
 * Translates between engine parameters and what the mixer strips show: reads fetch a value through
 * the model's session and leave its interpretation to static helpers of ChannelStrip and
 * CrossfaderRow, or compare it here. Nothing is cached, so each call asks the engine again.
 */
#include "features/mixer/MixerController.h"

#include "engine/DJEngine.h"
#include "features/mixer/ChannelStrip.h"
#include "features/mixer/CrossfaderRow.h"
#include "session/DJSession.h"
#include "shell/AppModel.h"

namespace kova {

int MixerController::side(int deck) const {
    return ui::ChannelStrip::currentSide(model_.session().engine().value(ParamAddress::deckParam(deck, "assign")),
                                         deck);
}

// The result of set() is dropped; side() tells afterwards what the engine holds.
void MixerController::setSide(int deck, int side) {
    (void)model_.session().engine().set(ParamAddress::deckParam(deck, "assign"), Value::number(side), 0, 0, false);
}

bool MixerController::cueOn(int deck) const {
    const std::optional<Value> cue = model_.session().engine().value(ParamAddress::deckParam(deck, "cue"));
    // A missing value counts as off.
    return cue && cue->boolValue() == true;
}

std::optional<Value> MixerController::lowMid(int deck) const {
    return model_.session().engine().value(ParamAddress::deckParam(deck, "eq.lowMid"));
}

std::array<bool, 3> MixerController::curvePads() const {
    return CrossfaderRow::filledPads(model_.session().engine().value(ParamAddress::mixer("curve")));
}

bool MixerController::limiterOn() const {
    const std::optional<Value> limiter = model_.session().engine().value(ParamAddress::mixer("master.limiter"));
    return limiter && limiter->boolValue() == true;
}

}  // namespace kova
