#pragma once

#include "midi/MIDIMessage.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace kova {

// Which physical control a message comes from. Note on and note off of one key are one control.
// The type does not restrict channel or number; a profile's validation reports values above
// 15 and 127.
struct MIDIControlID {
    enum class Kind : std::uint8_t { note, controlChange, pitchBend };

    Kind kind = Kind::note;
    std::uint8_t channel = 0;
    std::uint8_t number = 0;  // always 0 for pitch bend

    constexpr MIDIControlID() = default;
    constexpr MIDIControlID(Kind k, std::uint8_t ch, std::uint8_t n)
        : kind(k), channel(ch), number(k == Kind::pitchBend ? 0 : n) {}

    static constexpr MIDIControlID note(std::uint8_t channel, std::uint8_t note) { return {Kind::note, channel, note}; }
    static constexpr MIDIControlID cc(std::uint8_t channel, std::uint8_t controller) {
        return {Kind::controlChange, channel, controller};
    }
    static constexpr MIDIControlID pitchBend(std::uint8_t channel) { return {Kind::pitchBend, channel, 0}; }

    // Program changes cannot be mapped and give nothing.
    static constexpr std::optional<MIDIControlID> fromMessage(const MIDIMessage& m) noexcept {
        switch (m.kind) {
        case MIDIMessage::Kind::noteOn:
        case MIDIMessage::Kind::noteOff: return note(m.channel(), m.note());
        case MIDIMessage::Kind::controlChange: return cc(m.channel(), m.controller());
        case MIDIMessage::Kind::pitchBend: return pitchBend(m.channel());
        case MIDIMessage::Kind::programChange: return std::nullopt;
        }
        return std::nullopt;
    }

    bool operator==(const MIDIControlID&) const = default;
};

// Raw texts "note", "cc", "pitchBend".
std::string_view toString(MIDIControlID::Kind kind);
std::optional<MIDIControlID::Kind> controlKindFromString(std::string_view text);

void to_json(nlohmann::json& j, const MIDIControlID& control);
void from_json(const nlohmann::json& j, MIDIControlID& control);

}  // namespace kova

template <>
struct std::hash<kova::MIDIControlID> {
    std::size_t operator()(const kova::MIDIControlID& c) const noexcept {
        return (static_cast<std::size_t>(c.kind) << 16) | (static_cast<std::size_t>(c.channel) << 8) | c.number;
    }
};
