#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace kova {

// One MIDI 1.0 channel voice message of the five kinds controllers send and mappings read.
// A plain value: building, copying, comparing, hashing and the word conversions allocate
// nothing, so they run on the MIDI receive thread.
//
// The payload is held in two fields shared by the kinds: `number` is the note, controller or
// program; `value` is the velocity, the control value or the 14-bit pitch-bend value. Fields a
// kind does not use stay 0, so plain member equality is the equality of the case and its values.
// Values decoded from JSON are kept as they are; every conversion masks them.
struct MIDIMessage {
    enum class Kind : std::uint8_t { noteOn, noteOff, controlChange, pitchBend, programChange };

    Kind kind = Kind::noteOff;
    std::uint8_t rawChannel = 0;
    std::uint8_t number = 0;
    std::uint16_t value = 0;

    static constexpr MIDIMessage noteOn(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) {
        return {Kind::noteOn, channel, note, velocity};
    }
    static constexpr MIDIMessage noteOff(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) {
        return {Kind::noteOff, channel, note, velocity};
    }
    static constexpr MIDIMessage controlChange(std::uint8_t channel, std::uint8_t controller, std::uint8_t value) {
        return {Kind::controlChange, channel, controller, value};
    }
    static constexpr MIDIMessage pitchBend(std::uint8_t channel, std::uint16_t value) {
        return {Kind::pitchBend, channel, 0, value};
    }
    static constexpr MIDIMessage programChange(std::uint8_t channel, std::uint8_t program) {
        return {Kind::programChange, channel, program, 0};
    }

    // Decodes a status byte and two data bytes (the second is ignored by program change).
    // A note on with velocity 0 becomes a note off with velocity 0. Nothing for every other status.
    static std::optional<MIDIMessage> fromStatus(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) noexcept;
    // Decodes one Universal MIDI Packet word of message type 2 (any group); nothing otherwise.
    static std::optional<MIDIMessage> fromUMPWord(std::uint32_t word) noexcept;

    // The channel, masked to 0-15.
    std::uint8_t channel() const noexcept { return rawChannel & 0x0F; }
    std::uint8_t note() const noexcept { return number; }
    std::uint8_t velocity() const noexcept { return static_cast<std::uint8_t>(value); }
    std::uint8_t controller() const noexcept { return number; }
    std::uint8_t program() const noexcept { return number; }

    struct StatusAndData {
        std::uint8_t status;
        std::uint8_t data1;
        std::uint8_t data2;
        bool operator==(const StatusAndData&) const = default;
    };
    StatusAndData statusAndData() const noexcept;
    // MIDI 1.0 bytes: three, or two for program change. Allocates its result.
    std::vector<std::uint8_t> bytes() const;
    // Message type 2, group 0.
    std::uint32_t umpWord() const noexcept;

    // Runs a fresh parser over the bytes. Allocates its result.
    static std::vector<MIDIMessage> parse(std::span<const std::uint8_t> bytes);

    bool operator==(const MIDIMessage&) const = default;
};

// {"noteOn": {"channel": 0, "note": 60, "velocity": 100}}; reading throws MIDIDecodingError,
// with "Invalid number of keys found, expected one." when the case key is absent or ambiguous.
void to_json(nlohmann::json& j, const MIDIMessage& message);
void from_json(const nlohmann::json& j, MIDIMessage& message);

}  // namespace kova

template <>
struct std::hash<kova::MIDIMessage> {
    std::size_t operator()(const kova::MIDIMessage& m) const noexcept {
        return (static_cast<std::size_t>(m.kind) << 40) | (static_cast<std::size_t>(m.rawChannel) << 32) |
               (static_cast<std::size_t>(m.number) << 16) | m.value;
    }
};
