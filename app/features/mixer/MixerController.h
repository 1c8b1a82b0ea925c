#pragma once

#include <array>
#include <optional>

#include "script/values/Value.h"

namespace kova {

class AppModel;

// What the mixer's strips read from and write to the engine, apart from the widgets: the
// strips lay out, forward clicks here and show what these reads return at each refresh.
class MixerController {
public:
    explicit MixerController(AppModel& model) : model_(model) {}

    // The crossfader side a deck's channel feeds (0 A, 1 B, 2 bypass); a deck without a stored
    // side takes its own (A for A and C, B for B and D).
    int side(int deck) const;
    // Written on the engine directly and without a pulse: the new side shows at the next
    // refresh, as the rest of the mixer's state does.
    void setSide(int deck, int side);
    bool cueOn(int deck) const;
    // The deck's low-mid band gain, when the engine has one.
    std::optional<Value> lowMid(int deck) const;
    // Which of the three curve pads shows as chosen.
    std::array<bool, 3> curvePads() const;
    bool limiterOn() const;

private:
    AppModel& model_;
};

}  // namespace kova
