/*
 * Turns one MIDI message into target events according to a profile. The constructor indexes the
 * mappings by control; `candidates` looks up the positions for a message, and `processOne`
 * evaluates one of them. A position selects the mapping and also its entry in `states_` and
 * `events_`, so these must stay the same length. State carries over between messages, so they must
 * arrive in order and one at a time; `MIDIManager` holds a lock around each call.
 */
#include "midi/MIDIMappingEngine.h"

#include <algorithm>
#include <cmath>

namespace kova {

MIDIMappingEngine::MIDIMappingEngine(std::optional<MIDIMappingProfile> profile) : profile_(std::move(profile)) {
    if (!profile_) return;
    const auto& mappings = profile_->mappings;
    states_.assign(mappings.size(), State{});
    events_.reserve(mappings.size());
    // Each event is made once with its target text. `processOne` later overwrites only kind, value
    // and pressed state, so no string is copied per message.
    for (const auto& m : mappings) events_.push_back(MIDITargetEvent::makeTrigger(m.target));
    // Several mappings may share a control; their positions are listed in profile order.
    for (std::size_t i = 0; i < mappings.size(); ++i) index_[mappings[i].control].push_back(static_cast<int>(i));
}

double MIDIMappingEngine::normalize7(std::uint8_t value) noexcept {
    // The top bit is ignored. 32 gives 0.25, 64 gives 0.5 and 127 gives 63 / 126 + 0.5 = 1.
    const int v = value & 0x7F;
    // Two step sizes so that 64 lands exactly on the centre and 127 exactly on 1.
    return v <= 64 ? v / 128.0 : (v - 64) / 126.0 + 0.5;
}

double MIDIMappingEngine::normalize14(std::uint16_t value) noexcept {
    const int b = value & 0x3FFF;
    // Same split as for 7 bits: 8192 gives 0.5 and 16383 gives 8191 / 16382 + 0.5 = 1.
    return b <= 8192 ? b / 16384.0 : (b - 8192) / 16382.0 + 0.5;
}

// Null means that nothing is mapped. Otherwise the pointer refers into `index_` and lives no
// longer than the engine.
const std::vector<int>* MIDIMappingEngine::candidates(const MIDIMessage& message) const {
    if (!profile_) return nullptr;
    const auto control = MIDIControlID::fromMessage(message);
    if (!control) return nullptr;
    auto it = index_.find(*control);
    return it == index_.end() ? nullptr : &it->second;
}

std::vector<MIDITargetEvent> MIDIMappingEngine::process(const MIDIMessage& message,
                                                        std::optional<std::int32_t> deviceUniqueID,
                                                        const CurrentValue& currentValue) {
    std::vector<MIDITargetEvent> events;
    // Copies each event, because the reference points to a slot that later messages overwrite.
    process(message, deviceUniqueID, currentValue, [&](const MIDITargetEvent& e) { events.push_back(e); });
    return events;
}

// Returns null for no event, or a pointer to the mapping's own slot in `events_`, valid until the
// same position is processed again. Needs a profile and a position within it.
const MIDITargetEvent* MIDIMappingEngine::processOne(int position, const MIDIMessage& message,
                                                             std::optional<std::int32_t> deviceUniqueID,
                                                             const CurrentValue& currentValue) {
    using MK = MIDIMessage::Kind;
    const MIDIMapping& m = profile_->mappings[static_cast<std::size_t>(position)];
    State& st = states_[static_cast<std::size_t>(position)];
    MIDITargetEvent& ev = events_[static_cast<std::size_t>(position)];
    auto produce = [&ev](MIDITargetEvent::Kind kind, double normalized, bool pressed) {
        ev.kind = kind;
        ev.normalized = normalized;
        ev.pressed = pressed;
        return &ev;
    };

    // A mapping tied to a device also rejects a message that comes without a device id.
    if (m.deviceUniqueID && deviceUniqueID != m.deviceUniqueID) return nullptr;

    auto readCurrent = [&]() -> std::optional<double> {
        if (!currentValue) return std::nullopt;
        return currentValue(m.target);
    };
    const bool isNote = message.kind == MK::noteOn || message.kind == MK::noteOff;

    switch (m.mode) {
    case MIDIMappingMode::absolute: {
        double u = 0.0;
        switch (message.kind) {
        case MK::noteOn: u = normalize7(message.velocity()); break;
        case MK::noteOff: u = 0.0; break;
        case MK::controlChange: u = normalize7(static_cast<std::uint8_t>(message.value)); break;
        case MK::pitchBend: u = normalize14(message.value); break;
        case MK::programChange: return nullptr;
        }
        if (m.invert) u = 1.0 - u;
        // Inversion happens before scaling, so it mirrors within the range. With limits 0.2 and
        // 0.8, controller value 127 gives 0.8, or 0.2 when inverted.
        const double value = m.minValue + u * (m.maxValue - m.minValue);
        if (!std::isfinite(value)) return nullptr;
        // Holds a control back until it meets the target's value, to avoid a jump. Notes bypass
        // this, and once picked up a control stays so until `resetSoftTakeover`.
        if (m.softTakeover && !isNote && !st.pickedUp) {
            // Stays true when no finite current value can be read, as there is nothing to meet.
            bool pickUp = true;
            const auto c0 = readCurrent();
            if (c0 && std::isfinite(*c0)) {
                const double lo = std::min(m.minValue, m.maxValue);
                const double hi = std::max(m.minValue, m.maxValue);
                // A target value outside the range is pulled to its edge, or the control could
                // never reach it.
                const double c = std::clamp(*c0, lo, hi);
                // Two controller steps: about 0.0157 for a range of 0 to 1. The floor below covers
                // a range of zero width.
                double threshold = 2.0 * (hi - lo) / 127.0;
                if (!(threshold > 1e-9)) threshold = 1e-9;
                const bool near = std::abs(value - c) <= threshold;
                // Reaching or jumping across the target's value since the previous message.
                const bool crossed = !std::isnan(st.lastHardware) && (value - c) * (st.lastHardware - c) <= 0.0;
                // With the target at 0.5, a move from 0.3 to 0.6 gives 0.1 * -0.2, which is
                // negative, so a fast jump across it also picks up.
                pickUp = near || crossed;
            }
            if (!pickUp) {
                // Kept even though nothing is sent, since the next crossing test starts from here.
                st.lastHardware = value;
                return nullptr;
            }
            st.pickedUp = true;
        }
        st.lastHardware = value;
        return produce(MIDITargetEvent::Kind::value, value, false);
    }
    case MIDIMappingMode::relative: {
        if (message.kind != MK::controlChange) return nullptr;
        int step = delta(m.relativeEncoding, static_cast<std::uint8_t>(message.value));
        if (m.invert) step = -step;
        if (step == 0) return nullptr;
        const double lo = std::min(m.minValue, m.maxValue);
        const double hi = std::max(m.minValue, m.maxValue);
        if (!std::isfinite(m.sensitivity) || !std::isfinite(lo) || !std::isfinite(hi)) return nullptr;
        // The base is the target's current value, else the last result, else the minimum.
        double base = m.minValue;
        const auto c = readCurrent();
        if (c && std::isfinite(*c)) base = *c;
        else if (!std::isnan(st.accumulator)) base = st.accumulator;
        // The step is in target units, not scaled to the range. With sensitivity 1 and two's
        // complement, value 3 adds 3 / 127 and value 127 subtracts 1 / 127. An event is sent even
        // when the result stays at a limit.
        double next = base + m.sensitivity * step / 127.0;
        next = std::max(next, lo);
        next = std::min(next, hi);
        st.accumulator = next;
        return produce(MIDITargetEvent::Kind::value, next, false);
    }
    case MIDIMappingMode::toggle:
    case MIDIMappingMode::trigger:
    case MIDIMappingMode::momentary: {
        bool p = false;
        switch (message.kind) {
        case MK::noteOn: p = !m.invert; break;
        case MK::noteOff: p = m.invert; break;
        // Any nonzero value counts as pressed. After a release, 64, 100, 0 gives a press, nothing,
        // then a release.
        case MK::controlChange: p = (message.value != 0) != m.invert; break;
        case MK::pitchBend:
        case MK::programChange: return nullptr;
        }
        // A control change counts only when the pressed state changes; notes always count.
        if (message.kind == MK::controlChange && p == st.pressed) return nullptr;
        // Stored before the mode is considered: toggle and trigger send nothing on release, but
        // must remember it or the next controller press would be ignored.
        st.pressed = p;
        switch (m.mode) {
        case MIDIMappingMode::toggle: return p ? produce(MIDITargetEvent::Kind::toggle, 0.0, false) : nullptr;
        case MIDIMappingMode::trigger: return p ? produce(MIDITargetEvent::Kind::trigger, 0.0, false) : nullptr;
        case MIDIMappingMode::momentary: return produce(MIDITargetEvent::Kind::momentary, 0.0, p);
        case MIDIMappingMode::absolute:
        case MIDIMappingMode::relative: break;
        }
        return nullptr;
    }
    }
    return nullptr;
}

void MIDIMappingEngine::resetSoftTakeover(const std::optional<std::string>& target) {
    if (!profile_) return;
    for (std::size_t i = 0; i < states_.size(); ++i) {
        if (target && profile_->mappings[i].target != *target) continue;
        states_[i].pickedUp = false;
        // NaN marks the previous position as unknown, so an old one cannot fake a crossing. The
        // relative accumulator and pressed state are kept.
        states_[i].lastHardware = std::numeric_limits<double>::quiet_NaN();
    }
}

}  // namespace kova
