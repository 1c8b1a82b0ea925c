/*
 * Turns a deck panel gesture into engine calls for one deck. Choices such as pause or play are
 * taken from the model's mirrored status, the command then goes to the engine, and an error text
 * that comes back passes through report to a notice. Edits to cue points are followed by a session
 * call that persists them, while grid changes go to the session instead of the engine. The
 * controller keeps no deck state, only a model reference and an index, so the model must outlive
 * it.
 */
#include "features/decks/DeckController.h"

#include <algorithm>
#include <cmath>

#include "engine/DJEngine.h"
#include "features/decks/DeckRules.h"
#include "session/DJSession.h"
#include "shell/AppModel.h"

namespace kova {

// The index is not range-checked here, so deck_ must name a deck the model holds.
const DeckStatus& DeckController::status() const { return model_.decks()[static_cast<std::size_t>(deck_)]; }

void DeckController::report(const std::optional<std::string>& error) {
    if (error) model_.showNotice(*error);
}

void DeckController::cue() { model_.session().engine().cue(deck_, 0); }

void DeckController::setCuePoint() {
    model_.session().engine().setCue(deck_);
    model_.session().persistCues(deck_);
}

void DeckController::togglePlay() {
    DJEngine& engine = model_.session().engine();
    if (status().playing)
        engine.pause(deck_, 0, false);
    else
        report(engine.play(deck_, 0, false));
}

// Passing no deck gives the master role up; passing this deck's index claims it.
void DeckController::toggleMaster() {
    model_.session().engine().setMasterDeck(status().isMaster ? std::nullopt : std::optional<int>(deck_));
}

void DeckController::toggle(const std::string& key) { model_.toggle(ParamAddress::deckParam(deck_, key)); }

void DeckController::brake() {
    model_.session().engine().brake(deck_, DeckRules::brakeSeconds(model_.clock().bpm), 0);
}

// Clearing is tested first, so an Alt click on an empty pad never stores a cue there.
void DeckController::pressHotcue(int index, bool clearing) {
    DJEngine& engine = model_.session().engine();
    if (clearing)
        engine.clearHotcue(deck_, index);
    else if (status().hotcues[static_cast<std::size_t>(index)]) {
        // The deck moves where the focus is not (the waveform, the time): a reader hears it.
        if (const std::optional<std::string> error = engine.hotcue(deck_, index, 0, false))
            report(error);
        else
            model_.announce(DeckRules::hotcueJumpText(deck_, index));
    } else
        engine.setHotcue(deck_, index);
    // Shared by all three branches, so a cleared or newly set cue is persisted from one place.
    model_.session().persistCues(deck_);
}

void DeckController::storeHotcue(int index) {
    model_.session().engine().setHotcue(deck_, index);
    model_.session().persistCues(deck_);
}

void DeckController::clearHotcue(int index) {
    model_.session().engine().clearHotcue(deck_, index);
    model_.session().persistCues(deck_);
}

void DeckController::loopIn() { model_.session().engine().loopIn(deck_); }

void DeckController::loopOut() { report(model_.session().engine().loopOut(deck_, 0)); }

// The test is the one that decides whether a pad is selected, so a click on a selected pad leaves
// the loop and a click on another length starts that loop.
void DeckController::loopPad(double beats) {
    DJEngine& engine = model_.session().engine();
    if (DeckRules::loopPadSelected(status(), beats))
        engine.loopExit(deck_, 0);
    else
        report(engine.loop(deck_, beats, 0, false));
}

void DeckController::scaleLoop(double factor) { model_.session().engine().scaleLoop(deck_, factor, 0); }

void DeckController::exitOrReloop() {
    DJEngine& engine = model_.session().engine();
    if (status().loop && status().loop->active)
        engine.loopExit(deck_, 0);
    else
        report(engine.reloop(deck_, 0));
}

void DeckController::jump(int beats) { model_.session().engine().jump(deck_, beats, 0, false); }

// The callback gets the track's present grid and the mirrored position, and only a grid it returns
// reaches the session.
void DeckController::changeGrid(const std::function<std::optional<BeatGrid>(const BeatGrid&, double)>& change) {
    const DeckStatus& deck = status();
    if (!deck.track || !deck.track->grid) return;
    if (const std::optional<BeatGrid> changed = change(*deck.track->grid, deck.position))
        model_.session().setGrid(deck_, *changed);
}

void DeckController::setTappedGrid(double bpm) {
    const DeckStatus& deck = status();
    if (const std::optional<BeatGrid> grid = DeckRules::tappedGrid(bpm, deck.rate, deck.position))
        model_.session().setGrid(deck_, *grid);
}

void DeckController::seekBy(double seconds) {
    // The NaN test is needed because std::max with NaN as its first argument returns NaN. At 3 s,
    // a step of -5 gives -2 and seeks to 0.
    const double target = status().position + seconds;
    model_.session().engine().seek(deck_, std::isnan(target) ? 0.0 : std::max(target, 0.0), 0, false);
}

void DeckController::platterMoved(double fromAngle, double toAngle) {
    if (!status().track) return;
    DJEngine& engine = model_.session().engine();
    // The position is asked of the engine rather than taken from the mirror, so each drag step
    // adds to where the engine has the deck at that moment.
    engine.seek(deck_, DeckRules::platterTarget(fromAngle, toAngle, engine.deckStatus(deck_).position), 0, false);
}

}  // namespace kova
