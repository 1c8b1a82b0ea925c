// DJEngine: effect racks, chains, the record tap and the status views.

#include <algorithm>
#include <cmath>

#include "dsp/EffectFactory.h"
#include "engine/DJEngine.h"

namespace kova {

// Keeps the effect racks and passes each change on to the render thread, then reports deck and
// rack state. Racks 0 to 3 belong to decks, and a missing rack number selects racks_[4]. Each edit
// updates the RackSlot list under lock_ and pushes events that repeat the same step on the render
// side, so slot numbers must mean the same in both. applyChain is built from the single edits, and
// set() in the parameter code calls them too. The status views copy data out and change nothing.
std::vector<DJEngine::RackSlot>* DJEngine::rackFor(std::optional<int> rack) {
    if (!rack) return &racks_[4];
    if (*rack < 0 || *rack >= deckCount) return nullptr;
    return &racks_[static_cast<std::size_t>(*rack)];
}

const std::vector<DJEngine::RackSlot>* DJEngine::rackFor(std::optional<int> rack) const {
    return const_cast<DJEngine*>(this)->rackFor(rack);
}

// Returns the slot index, or -1 for a bad rack or a full one. A kind already present is not added
// again and its existing slot is returned, so callers can use this as find-or-insert.
int DJEngine::insertEffect(EffectKind kind, std::optional<int> rack) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto* slots = rackFor(rack);
    if (!slots) return -1;
    for (std::size_t i = 0; i < slots->size(); ++i) {
        if ((*slots)[i].kind == kind) return static_cast<int>(i);
    }
    if (slots->size() >= static_cast<std::size_t>(RenderCore::rackSlotCount)) return -1;
    std::shared_ptr<EffectUnit> unit = EffectFactory::make(kind, coreLocked().sampleRate());
    // The unit is lent out before its address goes into the event, so that it stays owned while
    // the render thread may hold the raw pointer.
    void* address = generation_->retained.lend(unit);
    const EffectDescriptor& d = EffectCatalog::descriptor(kind);
    RackSlot slot;
    slot.kind = kind;
    slot.enabled = false;
    slot.mix = d.defaultMix;
    // Values follow the order of the descriptor's parameters, so one index serves both lists.
    for (const auto& p : d.params) slot.values.push_back(p.defaultValue);
    slots->push_back(std::move(slot));
    const int index = static_cast<int>(slots->size()) - 1;
    ControlEvent e = ControlEvent::make(EventKind::insertEffect, rackDeck(rack));
    e.index = index;
    e.pointer = address;
    // Pushed straight to the queue because the result matters here: a full queue means the loan
    // has to be taken back.
    if (!coreLocked().events().push(e)) {
        droppedEvents_ += 1;
        generation_->retained.cancelLend(address);  // never reached the render thread
    }
    return index;
}

void DJEngine::removeEffect(std::optional<int> rack, int slot) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto* slots = rackFor(rack);
    if (!slots || slot < 0 || slot >= static_cast<int>(slots->size())) return;
    const int n = static_cast<int>(slots->size());
    // Walks the slot to the end by neighbour steps, then clears the last place. Removing slot 1 of
    // 4 sends 1 to 2 and 2 to 3, then empties slot 3, which matches the erase below.
    for (int s = slot; s <= n - 2; ++s) {
        ControlEvent e = ControlEvent::make(EventKind::moveEffect, rackDeck(rack));
        // Two slot numbers share one field, the source in the low 8 bits and the target above: 1
        // and 2 give 513.
        e.index = s + 256 * (s + 1);
        push(e);
    }
    ControlEvent empty = ControlEvent::make(EventKind::insertEffect, rackDeck(rack));
    empty.index = n - 1;
    push(empty);
    slots->erase(slots->begin() + slot);
}

void DJEngine::moveEffect(std::optional<int> rack, int from, int to) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto* slots = rackFor(rack);
    const int n = slots ? static_cast<int>(slots->size()) : 0;
    if (!slots || from < 0 || from >= n || to < 0 || to >= n || from == to) return;
    // Moves one neighbour at a time, with an event for each step, so the effects in between keep
    // their order. Moving 0 to 2 in A, B, C gives B, A, C and then B, C, A.
    for (int i = from; i != to;) {
        const int j = i < to ? i + 1 : i - 1;
        ControlEvent e = ControlEvent::make(EventKind::moveEffect, rackDeck(rack));
        e.index = i + 256 * j;
        push(e);
        std::swap((*slots)[static_cast<std::size_t>(i)], (*slots)[static_cast<std::size_t>(j)]);
        i = j;
    }
}

void DJEngine::setEffectParameter(std::optional<int> rack, int slot, int index, float value, std::int64_t at,
                                  bool tracked) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto* slots = rackFor(rack);
    // Non-finite input is dropped here, as clamp would let NaN through into the model and the
    // event.
    if (!slots || slot < 0 || slot >= static_cast<int>(slots->size()) || !std::isfinite(value)) return;
    RackSlot& s = (*slots)[static_cast<std::size_t>(slot)];
    const auto& params = EffectCatalog::descriptor(s.kind).params;
    if (index < 0 || index >= static_cast<int>(params.size())) return;
    const auto& spec = params[static_cast<std::size_t>(index)];
    const float v = std::clamp(value, spec.min, spec.max);
    if (s.values.size() < params.size()) s.values.resize(params.size());
    s.values[static_cast<std::size_t>(index)] = v;
    ControlEvent e = ControlEvent::make(EventKind::effectParameter, rackDeck(rack), v, 0, at);
    // The slot sits in the low 8 bits and the parameter index above it: slot 2 with parameter 3
    // gives 770.
    e.index = slot + 256 * index;
    e.tracked = tracked;
    push(e);
}

void DJEngine::setEffectMix(std::optional<int> rack, int slot, float mix, std::int64_t at, bool tracked) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto* slots = rackFor(rack);
    if (!slots || slot < 0 || slot >= static_cast<int>(slots->size()) || !std::isfinite(mix)) return;
    const float v = std::min(std::max(mix, 0.0f), 1.0f);
    (*slots)[static_cast<std::size_t>(slot)].mix = v;
    ControlEvent e = ControlEvent::make(EventKind::effectMix, rackDeck(rack), v, 0, at);
    e.index = slot;
    e.tracked = tracked;
    push(e);
}

void DJEngine::setEffectEnabled(std::optional<int> rack, int slot, bool enabled, std::int64_t at, bool tracked) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto* slots = rackFor(rack);
    if (!slots || slot < 0 || slot >= static_cast<int>(slots->size())) return;
    (*slots)[static_cast<std::size_t>(slot)].enabled = enabled;
    ControlEvent e = ControlEvent::make(EventKind::effectEnabled, rackDeck(rack), enabled ? 1.0 : 0.0, 0, at);
    e.index = slot;
    e.tracked = tracked;
    push(e);
}

// Replaces the whole rack. Emptying from the last slot means no move events are needed, since
// nothing follows the removed one.
void DJEngine::applyChain(const EffectChain& chain, std::optional<int> rack) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto* slots = rackFor(rack);
    if (!slots) return;
    while (!slots->empty()) removeEffect(rack, static_cast<int>(slots->size()) - 1);
    // Slots beyond the rack's capacity are ignored.
    const std::size_t n = std::min<std::size_t>(chain.slots.size(), RenderCore::rackSlotCount);
    for (std::size_t i = 0; i < n; ++i) {
        const EffectSlotStatus& s = chain.slots[i];
        // If the chain names a kind twice, the second entry gets the first one's slot and
        // overwrites its settings.
        const int slot = insertEffect(s.kind, rack);
        if (slot < 0) continue;
        for (std::size_t p = 0; p < s.values.size(); ++p) setEffectParameter(rack, slot, static_cast<int>(p), s.values[p]);
        setEffectMix(rack, slot, s.mix);
        setEffectEnabled(rack, slot, s.enabled);
    }
}

// Clears only the enabled flags, so mix and parameter values survive. One event covers the change
// instead of one per slot.
void DJEngine::bypassAllEffects() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (auto& rack : racks_) {
        for (auto& s : rack) s.enabled = false;
    }
    push(ControlEvent::make(EventKind::bypassAllEffects, 0));
}

void DJEngine::setRecordTap(bool on) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Old audio is thrown away before the tap opens, so a recording does not begin with leftovers.
    // Closing the tap leaves the ring's contents in place.
    if (on) coreLocked().recordRing().discard();
    push(ControlEvent::make(EventKind::recordTap, 0, on ? 1.0 : 0.0));
}

// ---------------------------------------------------------------------------------------------
// Status views

DeckStatus DJEngine::deckStatus(int deck) const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    DeckStatus status(deck);
    // A bad deck number gives a status with nothing filled in but the deck.
    if (!validDeck(deck)) return status;
    const DeckModel& m = decks_[static_cast<std::size_t>(deck)];
    const DeckRenderState snapshot = coreLocked().deckStates().read()[static_cast<std::size_t>(deck)];
    const double sr = m.track ? m.track->sampleRate : coreLocked().sampleRate();
    status.track = m.track;
    status.playing = m.playing;
    const double live = livePosition(deck);
    status.position = live / sr;
    // While playing, the rendered rate is shown, and the BPM below is derived from it.
    status.rate = snapshot.playing ? snapshot.rate : m.rate;
    status.trackBPM = (m.track && m.track->grid) ? m.track->grid->bpm : 0.0;
    status.bpm = status.rate * status.trackBPM;
    if (m.track && m.track->grid && m.track->grid->bpm > 0) {
        status.beat = m.track->grid->bpm * (status.position - m.track->grid->firstBeatSeconds) / 60.0;
    }
    status.keylock = m.keylock;
    status.keyShift = m.keyShift;
    status.sync = m.sync;
    status.quantize = m.quantize;
    status.reverse = m.reverse;
    status.isMaster = masterDeck_ && *masterDeck_ == deck;
    // The model keeps frames and the status gives seconds: frame 88200 at 44100 Hz is 2 s. The
    // same division applies to hot cues and loop bounds.
    status.cuePoint = m.cueFrame / sr;
    for (std::size_t i = 0; i < 8; ++i) {
        if (m.hotcues[i]) status.hotcues[i] = *m.hotcues[i] / sr;
    }
    // A loop that has been left is still reported, with its active flag false, because reloop can
    // return to it.
    if (m.loop) status.loop = LoopRegion{m.loop->start / sr, m.loop->end / sr, m.loopActive};
    status.peak = snapshot.peak;
    status.rms = snapshot.rms;
    return status;
}

// Entries come in slot order, so a position in the result is the slot number the edit methods
// expect. A bad rack gives an empty list, the same as a rack without effects.
std::vector<EffectSlotStatus> DJEngine::rackStatus(std::optional<int> rack) const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::vector<EffectSlotStatus> out;
    const auto* slots = rackFor(rack);
    if (!slots) return out;
    for (const RackSlot& s : *slots) out.push_back(EffectSlotStatus{s.kind, s.enabled, s.mix, s.values});
    return out;
}

}  // namespace kova
