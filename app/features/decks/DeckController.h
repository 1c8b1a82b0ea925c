#pragma once

#include <functional>
#include <optional>
#include <string>

#include "analysis/BeatGrid.h"

namespace kova {

class AppModel;
struct DeckStatus;

// What the deck panel's controls do to one deck, apart from the widgets: each action reads the
// deck's mirrored status, calls the engine or the session, stores cues after a change and shows
// an engine refusal as one notice. The panel's rows only forward clicks here.
class DeckController {
public:
    DeckController(AppModel& model, int deck) : model_(model), deck_(deck) {}

    int deck() const { return deck_; }
    const DeckStatus& status() const;

    // ---- Transport
    // Back to the cue point and pause.
    void cue();
    // Stores the current position as the cue point.
    void setCuePoint();
    // Pauses a playing deck, else starts it (a refusal is a notice).
    void togglePlay();
    // This deck becomes the master clock, or gives it up when it holds it.
    void toggleMaster();
    // Flips one of the deck's switches ("sync", "quantize", "reverse", "keylock").
    void toggle(const std::string& key);
    // A tape stop over one master beat.
    void brake();

    // ---- Hot cues
    // A click on pad `index`: with `clearing` (Alt) the cue is removed; a set cue is jumped to;
    // an empty pad stores the current position.
    void pressHotcue(int index, bool clearing);
    void storeHotcue(int index);
    void clearHotcue(int index);

    // ---- Loops and jumps
    void loopIn();
    void loopOut();
    // A loop pad: leaves the loop it shows as running, else starts a loop of `beats`.
    void loopPad(double beats);
    void scaleLoop(double factor);
    // Leaves an active loop, else re-enters the last one.
    void exitOrReloop();
    void jump(int beats);

    // ---- Grid and platter
    // Replaces the loaded track's grid with `change(grid, position)`; nothing without a grid.
    // A change that answers no grid leaves the grid as it is.
    void changeGrid(const std::function<std::optional<BeatGrid>(const BeatGrid&, double)>& change);
    // Sets the grid a tapped tempo gives, when it gives one.
    void setTappedGrid(double bpm);
    // Moves the play position by `seconds`, never before the start.
    void seekBy(double seconds);
    // A platter drag from one angle to the next (radians).
    void platterMoved(double fromAngle, double toAngle);

private:
    void report(const std::optional<std::string>& error);

    AppModel& model_;
    int deck_;
};

}  // namespace kova
