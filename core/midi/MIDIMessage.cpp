/*
 * Converts a message between its in-memory value and its outside forms: status and data bytes,
 * packet words, byte streams and JSON. Incoming words are unpacked and handed to `fromStatus`,
 * while both binary encoders build on `statusAndData`, so seven-bit masking sits in those two
 * functions. JSON bypasses them and carries the stored fields unmasked, so an odd value survives
 * saving and is cut down only when sent.
 */
#include "midi/MIDIMessage.h"

#include "midi/MIDIJSON.h"
#include "midi/MIDIParser.h"

namespace kova {

std::optional<MIDIMessage> MIDIMessage::fromStatus(std::uint8_t status, std::uint8_t data1,
                                                   std::uint8_t data2) noexcept {
    const std::uint8_t c = status & 0x0F;
    const std::uint8_t d1 = data1 & 0x7F;
    const std::uint8_t d2 = data2 & 0x7F;
    switch (status & 0xF0) {
    case 0x80: return noteOff(c, d1, d2);
    case 0x90: return d2 != 0 ? noteOn(c, d1, d2) : noteOff(c, d1, 0);
    case 0xB0: return controlChange(c, d1, d2);
    case 0xC0: return programChange(c, d1);
    // The low seven bits arrive first: data bytes 0 and 64 give 0 + 128 * 64 = 8192, the middle of
    // the 0-16383 range.
    case 0xE0: return pitchBend(c, static_cast<std::uint16_t>(d1 + 128 * d2));
    default: return std::nullopt;  // data bytes, pressure messages, system messages
    }
}

std::optional<MIDIMessage> MIDIMessage::fromUMPWord(std::uint32_t word) noexcept {
    // The top four bits hold the message type. The group in the next four is dropped by the
    // narrowing cast below, so 0x20903C64 and 0x25903C64 both decode to note on, channel 0, note
    // 60, velocity 100.
    if ((word >> 28) != 2) return std::nullopt;
    return fromStatus(static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 8),
                      static_cast<std::uint8_t>(word));
}

// `channel()` is at most 15, so adding it to a status base cannot spill into the next message
// kind. A stored velocity of 200 goes out as 72.
MIDIMessage::StatusAndData MIDIMessage::statusAndData() const noexcept {
    const auto c = channel();
    const auto n = static_cast<std::uint8_t>(number & 0x7F);
    const auto v = static_cast<std::uint8_t>(value & 0x7F);
    switch (kind) {
    case Kind::noteOn: return {static_cast<std::uint8_t>(0x90 + c), n, v};
    case Kind::noteOff: return {static_cast<std::uint8_t>(0x80 + c), n, v};
    case Kind::controlChange: return {static_cast<std::uint8_t>(0xB0 + c), n, v};
    case Kind::pitchBend:
        // Splits the value low half first, mirroring `fromStatus`: 8192 becomes 0 and 64.
        return {static_cast<std::uint8_t>(0xE0 + c), static_cast<std::uint8_t>(value & 0x7F),
                static_cast<std::uint8_t>((value >> 7) & 0x7F)};
    case Kind::programChange: return {static_cast<std::uint8_t>(0xC0 + c), n, 0};
    }
    return {0, 0, 0};
}

std::vector<std::uint8_t> MIDIMessage::bytes() const {
    const auto s = statusAndData();
    // A third byte would be taken as data under running status, and a parser would report a second
    // program change.
    if (kind == Kind::programChange) return {s.status, s.data1};
    return {s.status, s.data1, s.data2};
}

std::uint32_t MIDIMessage::umpWord() const noexcept {
    const auto s = statusAndData();
    return (2u << 28) | (std::uint32_t{s.status} << 16) | (std::uint32_t{s.data1} << 8) | s.data2;
}

// The parser lives for one call, so running status does not carry over and a message cut off at
// the end of `bytes` is dropped.
std::vector<MIDIMessage> MIDIMessage::parse(std::span<const std::uint8_t> bytes) {
    std::vector<MIDIMessage> out;
    MIDIParser parser;
    parser.parse(bytes, [&](const MIDIMessage& m) { out.push_back(m); });
    return out;
}

namespace {

// Indexed by `Kind` when writing and cast back to `Kind` when reading, so the order must match the
// enum.
constexpr const char* kCaseKeys[] = {"noteOn", "noteOff", "controlChange", "pitchBend", "programChange"};

}  // namespace

void to_json(nlohmann::json& j, const MIDIMessage& m) {
    using K = MIDIMessage::Kind;
    nlohmann::json inner = nlohmann::json::object();
    // The raw channel, not `channel()`, so that reading the JSON back gives an equal message.
    inner["channel"] = m.rawChannel;
    switch (m.kind) {
    case K::noteOn:
    case K::noteOff:
        inner["note"] = m.number;
        inner["velocity"] = m.value;
        break;
    case K::controlChange:
        inner["controller"] = m.number;
        inner["value"] = m.value;
        break;
    case K::pitchBend: inner["value"] = m.value; break;
    case K::programChange: inner["program"] = m.number; break;
    }
    j = nlohmann::json::object();
    j[kCaseKeys[static_cast<int>(m.kind)]] = std::move(inner);
}

void from_json(const nlohmann::json& j, MIDIMessage& m) {
    namespace mj = midijson;
    mj::object(j, "a MIDI message");
    int found = -1;
    int count = 0;
    // The bound must grow with `kCaseKeys`, or a new kind could be written but not read.
    for (int k = 0; k < 5; ++k)
        if (j.contains(kCaseKeys[k])) {
            found = k;
            ++count;
        }
    // Keys other than the five case names are not counted.
    if (count != 1) throw MIDIDecodingError("Invalid number of keys found, expected one.");
    const auto& inner = mj::object(j.at(kCaseKeys[found]), kCaseKeys[found]);
    // Fields are read before `m` is assigned, so a throw leaves the caller's message as it was.
    const auto ch = mj::requiredInteger<std::uint8_t>(inner, "channel");
    switch (static_cast<MIDIMessage::Kind>(found)) {
    case MIDIMessage::Kind::noteOn:
        m = MIDIMessage::noteOn(ch, mj::requiredInteger<std::uint8_t>(inner, "note"),
                                mj::requiredInteger<std::uint8_t>(inner, "velocity"));
        break;
    case MIDIMessage::Kind::noteOff:
        m = MIDIMessage::noteOff(ch, mj::requiredInteger<std::uint8_t>(inner, "note"),
                                 mj::requiredInteger<std::uint8_t>(inner, "velocity"));
        break;
    case MIDIMessage::Kind::controlChange:
        m = MIDIMessage::controlChange(ch, mj::requiredInteger<std::uint8_t>(inner, "controller"),
                                       mj::requiredInteger<std::uint8_t>(inner, "value"));
        break;
    case MIDIMessage::Kind::pitchBend:
        // Read as 16 bits, so a value above 16383 can be stored; 16384 would be sent as data bytes
        // 0 and 0.
        m = MIDIMessage::pitchBend(ch, mj::requiredInteger<std::uint16_t>(inner, "value"));
        break;
    case MIDIMessage::Kind::programChange:
        m = MIDIMessage::programChange(ch, mj::requiredInteger<std::uint8_t>(inner, "program"));
        break;
    }
}

}  // namespace kova
