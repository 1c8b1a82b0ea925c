/*
 * Turns control ids, whether from MIDI events or from other callers, into calls on the engine and
 * the automation host. apply() chooses between setNormalized(), toggle() and trigger() by the
 * event's kind and the target's own kind, and each of these resolves the id again for itself.
 * Positions run from 0 to 1; tempo faders are handled apart, since they map to a deck's rate
 * through tempoRange and not through the parameter's schema definition. An id that resolves to
 * nothing is ignored without a message.
 */
#include "session/ControlSurface.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "engine/DJEngine.h"
#include "script/values/ScriptLanguage.h"
#include "script/values/ScriptSchema.h"
#include "session/AutomationHost.h"
#include "session/ControlTargets.h"

namespace kova {

namespace {

std::optional<int> deckIndexOfLetter(const std::string& letter) {
    for (std::size_t i = 0; i < deckLetters.size(); ++i)
        if (deckLetters[i] == letter) return static_cast<int>(i);
    return std::nullopt;
}

// The deck of a tempo fader id ("deck", a deck letter, "tempo"), else nothing.
std::optional<int> tempoDeck(const std::vector<std::string>& parts) {
    if (parts.size() != 3 || parts[0] != "deck" || parts[2] != "tempo") return std::nullopt;
    return deckIndexOfLetter(parts[1]);
}

std::optional<double> parseNumber(const std::string& text) {
    double n = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, n);
    // The whole text has to be the number: "4x" stops before the end and is refused, as are an
    // empty text and a leading plus sign.
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return std::optional<double>(n);
}

std::optional<int> parseInteger(const std::string& text) {
    int n = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, n);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return n;
}

}  // namespace

std::optional<double> ControlSurface::normalizedValue(const std::string& id) const {
    const auto parts = ControlTargets::pieces(id);
    if (const auto deck = tempoDeck(parts)) {
        const auto rate = engine_.value(ParamAddress::deckParam(*deck, "rate"));
        const auto r = rate ? rate->numberValue() : std::nullopt;
        // Without a usable rate the fader shows its middle, the place of rate 1.0. NaN needs its
        // own test because std::clamp would let it through.
        if (!r || std::isnan(*r)) return 0.5;
        return std::clamp((*r - 1.0) / (2 * ControlTargets::tempoRange) + 0.5, 0.0, 1.0);
    }
    const auto address = ControlTargets::address(id);
    if (!address) return std::nullopt;
    const ParamDef* def = ScriptSchema::definition(*address);
    if (!def) return std::nullopt;
    const auto value = engine_.value(*address);
    if (!value) return std::nullopt;
    return ParamScale::normalized(*def, *value);
}

void ControlSurface::setNormalized(const std::string& id, double position) {
    const auto parts = ControlTargets::pieces(id);
    if (const auto deck = tempoDeck(parts)) {
        // Moving the tempo fader takes the deck off sync.
        engine_.set(ParamAddress::deckParam(*deck, "sync"), Value::boolean(false));
        const double p = position >= 0 ? std::min(position, 1.0) : 0.0;  // NaN fails the test too
        // The inverse of normalizedValue(): with a tempoRange of 0.08, position 0.75 gives 1 +
        // 0.25 * 0.16 = 1.04, which reads back as 0.04 / 0.16 + 0.5 = 0.75.
        engine_.set(ParamAddress::deckParam(*deck, "rate"),
                    Value::number(1.0 + (p - 0.5) * 2 * ControlTargets::tempoRange));
        return;
    }
    const auto address = ControlTargets::address(id);
    if (!address) return;
    const ParamDef* def = ScriptSchema::definition(*address);
    if (!def) return;
    engine_.set(*address, ParamScale::value(*def, position));
}

void ControlSurface::toggle(const std::string& id) {
    const auto address = ControlTargets::address(id);
    if (!address) return;
    const auto current = engine_.value(*address);
    const auto b = current ? current->boolValue() : std::nullopt;
    // With no boolean to flip, the parameter stays as it is; the effect toggle in
    // AutomationHost::perform() switches on in that case.
    if (!b) return;
    engine_.set(*address, Value::boolean(!*b));
}

void ControlSurface::trigger(const std::string& id) {
    const auto parts = ControlTargets::pieces(id);
    if (parts.size() == 3 && parts[0] == "automation" && parts[1] == "trigger") {
        if (const auto n = parseInteger(parts[2])) host_.fire(*n);
        return;
    }
    if (id == "automation.panic") {
        host_.emergencyStop();
        return;
    }
    if (parts.size() < 3 || parts[0] != "deck") return;
    const auto deckOpt = deckIndexOfLetter(parts[1]);
    if (!deckOpt) return;
    const int deck = *deckOpt;
    std::optional<double> n;
    // Only loop, jump and hotcue use this number, and they do nothing without it; the other
    // actions ignore a fourth piece.
    if (parts.size() >= 4) n = parseNumber(parts[3]);
    const std::string& action = parts[2];
    if (action == "play") {
        engine_.togglePlay(deck);
    } else if (action == "cue") {
        engine_.cue(deck);
    } else if (action == "setCue") {
        engine_.setCue(deck);
    } else if (action == "loopExit") {
        engine_.loopExit(deck);
    } else if (action == "loopHalve") {
        engine_.scaleLoop(deck, 0.5);
    } else if (action == "loopDouble") {
        engine_.scaleLoop(deck, 2);
    } else if (action == "brake") {
        // One beat of the master clock, at most one second.
        const double bpm = engine_.clock().bpm;
        // 120 BPM gives 0.5 seconds, while 40 BPM is raised to 60 and gives 1. NaN is replaced
        // first because std::max would return it when it is the first argument.
        engine_.brake(deck, 60.0 / std::max(std::isnan(bpm) ? 0.0 : bpm, 60.0));
    } else if (action == "loop") {
        if (n) engine_.loop(deck, *n);
    } else if (action == "jump") {
        if (n) engine_.jump(deck, *n);
    } else if (action == "hotcue") {
        // Numbers beyond any slot (or not finite) address nothing.
        if (!n || !std::isfinite(*n) || std::abs(*n) > 1e6) return;
        // The limit tested above keeps this cast within int. 2.7 is cut to 2 and becomes index 1.
        const int index = static_cast<int>(std::trunc(*n)) - 1;
        const DeckStatus status = engine_.deckStatus(deck);
        // An empty slot is set and a filled one goes to hotcue(). An index outside the slots, such
        // as -1 from number 0, also goes to hotcue(), so setHotcue() is reached only with an index
        // that exists.
        if (index >= 0 && index < static_cast<int>(status.hotcues.size()) &&
            !status.hotcues[static_cast<std::size_t>(index)]) {
            engine_.setHotcue(deck, index);
        } else {
            engine_.hotcue(deck, index);
        }
    }
}

void ControlSurface::apply(const MIDITargetEvent& event) {
    const ControlTarget* target = ControlTargets::target(event.target);
    // Stays empty for an id without a target entry. An empty optional equals no kind, so the
    // event's own kind then decides below.
    const std::optional<ControlTargetKind> kind = target ? std::optional(target->kind) : std::nullopt;
    switch (event.kind) {
        case MIDITargetEvent::Kind::value:
            setNormalized(event.target, event.normalized);
            return;
        case MIDITargetEvent::Kind::trigger:
            // The target's kind outweighs the event's: a trigger event flips a toggle target, and
            // a toggle event fires a trigger target.
            if (kind == ControlTargetKind::toggle) toggle(event.target);
            else trigger(event.target);
            return;
        case MIDITargetEvent::Kind::toggle:
            if (kind == ControlTargetKind::trigger) trigger(event.target);
            else toggle(event.target);
            return;
        case MIDITargetEvent::Kind::momentary:
            // A trigger target acts on the press alone, or the release would fire it a second
            // time. Other targets are true while the button is held and false once it is released.
            if (kind == ControlTargetKind::trigger) {
                if (event.pressed) trigger(event.target);
                return;
            }
            if (const auto address = ControlTargets::address(event.target))
                engine_.set(*address, Value::boolean(event.pressed));
            return;
    }
}

}  // namespace kova
