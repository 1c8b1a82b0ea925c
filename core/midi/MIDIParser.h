#pragma once

#include "midi/MIDIMessage.h"

#include <cstdint>
#include <optional>
#include <span>

namespace kova {

// The parse state of one MIDI 1.0 byte stream: running status, real-time bytes passed over
// wherever they fall, system exclusive skipped, system common messages consumed (they end
// running status). A plain value; `feed` allocates nothing and never fails.
struct MIDIParser {
    std::uint8_t status = 0;  // status in force; 0 = none
    std::uint8_t data1 = 0;
    bool haveData1 = false;
    std::uint8_t needed = 0;  // data bytes the current status takes: 0, 1 or 2
    bool inSysEx = false;

    // Takes one byte; returns the message it completes, if any.
    std::optional<MIDIMessage> feed(std::uint8_t byte) noexcept;

    // Feeds every byte in order and calls `body` for each completed message; the state carries
    // over between calls, so a message may straddle two of them.
    template <class Body>
    void parse(std::span<const std::uint8_t> bytes, Body&& body) {
        for (std::uint8_t b : bytes)
            if (auto m = feed(b)) body(*m);
    }

    void reset() noexcept { *this = MIDIParser{}; }
};

}  // namespace kova
