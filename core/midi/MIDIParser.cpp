#include "midi/MIDIParser.h"

namespace kova {

std::optional<MIDIMessage> MIDIParser::feed(std::uint8_t byte) noexcept {
    // Real-time bytes may fall anywhere, even between data bytes or inside system exclusive.
    if (byte >= 0xF8) return std::nullopt;

    if (byte >= 0x80) {
        inSysEx = false;
        haveData1 = false;
        if (byte == 0xF0) {
            status = 0;
            needed = 0;
            inSysEx = true;
        } else if (byte == 0xF1 || byte == 0xF3) {
            status = byte;
            needed = 1;
        } else if (byte == 0xF2) {
            status = byte;
            needed = 2;
        } else if (byte >= 0xF4) {
            status = 0;
            needed = 0;
        } else {
            status = byte;
            needed = (byte & 0xE0) == 0xC0 ? 1 : 2;
        }
        return std::nullopt;
    }

    if (inSysEx || status == 0) return std::nullopt;
    if (needed == 2 && !haveData1) {
        data1 = byte;
        haveData1 = true;
        return std::nullopt;
    }
    const std::uint8_t first = needed == 2 ? data1 : byte;
    const std::uint8_t second = needed == 2 ? byte : 0;
    haveData1 = false;
    if (status >= 0xF0) {
        // A complete system common message: consumed, and running status ends with it.
        status = 0;
        return std::nullopt;
    }
    return MIDIMessage::fromStatus(status, first, second);
}

}  // namespace kova
