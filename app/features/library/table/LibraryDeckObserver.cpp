/*
 * Feeds the library controller the deck that tracks are compared against and the flags of the
 * playing decks. Both are worked out afresh from the model's four decks, once at construction and
 * again on each deck change.
 */
#include "features/library/table/LibraryDeckObserver.h"

#include <cmath>

#include "analysis/KeyEstimate.h"
#include "features/library/LibraryController.h"
#include "shell/AppModel.h"

namespace kova {

LibraryDeckObserver::LibraryDeckObserver(AppModel& model, LibraryController& controller, QObject* parent)
    : QObject(parent), model_(model), controller_(controller) {
    // The signal's argument is ignored because a change on one deck can alter which of the four is
    // the reference.
    connect(&model, &AppModel::deckChanged, this, [this](int) { update(); });
    update();
}

std::optional<HarmonicReference> LibraryDeckObserver::reference(const std::array<DeckStatus, 4>& decks) {
    const DeckStatus* chosen = nullptr;
    // The first playing deck is held only until a playing master turns up: with decks 0 and 2
    // playing and 2 the master, 2 wins. A stopped master is passed over.
    for (const auto& deck : decks) {
        if (!deck.playing) continue;
        if (deck.isMaster) {
            chosen = &deck;
            break;
        }
        if (!chosen) chosen = &deck;
    }
    if (!chosen || !chosen->track) return std::nullopt;
    HarmonicReference out;
    out.deck = chosen->index;
    if (const auto& key = chosen->track->key) {
        // std::round rounds halves away from zero; the shift is bounded by the engine, but a
        // non-finite value must not reach the integer cast.
        const double shift = std::isfinite(chosen->keyShift) ? std::round(chosen->keyShift) : 0.0;
        // fmod keeps the shift within ±12 before the cast. Tonic 2 shifted by -3 gives -1, which %
        // leaves negative, so 12 is added to reach 11.
        const long long shifted = static_cast<long long>(key->tonic) + static_cast<long long>(std::fmod(shift, 12.0));
        int tonic = static_cast<int>(shifted % 12);
        if (tonic < 0) tonic += 12;
        out.camelot = KeyEstimate(tonic, key->mode, key->confidence).camelot();
    }
    out.bpm = std::isfinite(chosen->bpm) ? std::round(chosen->bpm * 10.0) / 10.0 : 0.0;
    return out;
}

std::array<bool, 4> LibraryDeckObserver::playing(const std::array<DeckStatus, 4>& decks) {
    return {decks[0].playing, decks[1].playing, decks[2].playing, decks[3].playing};
}

void LibraryDeckObserver::update() {
    controller_.setReference(reference(model_.decks()));
    controller_.setPlayingDecks(playing(model_.decks()));
}

}  // namespace kova

#include "moc_LibraryDeckObserver.cpp"
