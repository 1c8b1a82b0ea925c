/*
 * Turns MIDI controls, messages and profile problems into the words shown on screen. The functions
 * keep no state and mostly switch on a kind, building on note() and channelText() so that note
 * names and channel numbers read the same wherever they appear. A kind outside the enumerators
 * falls past the switch and gives an empty result.
 */
#include "features/midi/MIDIText.h"

#include <array>

namespace kova::MIDIText {

namespace {

// Indexed by semitone above C, so the order matters.
constexpr std::array<const char*, 12> noteNames{"C",       "C\u266F", "D", "D\u266F", "E",       "F",
                                                "F\u266F", "G",       "G\u266F", "A", "A\u266F", "B"};
constexpr const char* enDash = "\u2013";

// Widened to int before adding one, so the number is printed as digits and 255 cannot wrap to 0.
std::string channelText(std::uint8_t channel) { return std::to_string(static_cast<int>(channel) + 1); }

}  // namespace

// Twelve notes to an octave, with numbers 0 to 11 in octave -2. For 70, 70 % 12 = 10 picks A♯ and
// 70 / 12 - 2 = 3 gives the octave: "A♯3". The remainder keeps the index inside the table for any
// byte.
std::string note(std::uint8_t number) {
    return std::string(noteNames[number % 12]) + std::to_string(static_cast<int>(number / 12) - 2);
}

std::string control(const MIDIControlID& control) {
    switch (control.kind) {
    case MIDIControlID::Kind::note: return "Note " + note(control.number) + " ch " + channelText(control.channel);
    case MIDIControlID::Kind::controlChange:
        return "CC " + std::to_string(control.number) + " ch " + channelText(control.channel);
    case MIDIControlID::Kind::pitchBend: return "Pitch bend ch " + channelText(control.channel);
    }
    return {};
}

std::string type(const MIDIMessage& message) {
    switch (message.kind) {
    case MIDIMessage::Kind::noteOn: return "Note on";
    case MIDIMessage::Kind::noteOff: return "Note off";
    case MIDIMessage::Kind::controlChange: return "Control change";
    case MIDIMessage::Kind::pitchBend: return "Pitch bend";
    case MIDIMessage::Kind::programChange: return "Program change";
    }
    return {};
}

std::string number(const MIDIMessage& message) {
    switch (message.kind) {
    case MIDIMessage::Kind::noteOn:
    case MIDIMessage::Kind::noteOff:
        // Name and raw number together, as in "C3 (60)".
        return note(message.note()) + " (" + std::to_string(message.note()) + ")";
    case MIDIMessage::Kind::controlChange: return std::to_string(message.controller());
    case MIDIMessage::Kind::pitchBend: return enDash;
    case MIDIMessage::Kind::programChange: return std::to_string(message.program());
    }
    return {};
}

std::string value(const MIDIMessage& message) {
    switch (message.kind) {
    case MIDIMessage::Kind::noteOn:
    case MIDIMessage::Kind::noteOff: return std::to_string(message.velocity());
    // Keeps the low seven bits, the range of a controller value: 0 to 127.
    case MIDIMessage::Kind::controlChange: return std::to_string(message.value & 0x7F);
    // Fourteen bits with the rest position in the middle, shown as a signed offset: 8192 gives 0,
    // 0 gives -8192 and 16383 gives 8191.
    case MIDIMessage::Kind::pitchBend: return std::to_string(static_cast<int>(message.value & 0x3FFF) - 8192);
    case MIDIMessage::Kind::programChange: return enDash;
    }
    return {};
}

IssueText issue(const MIDIMappingProfileIssue& issue) {
    using Kind = MIDIMappingProfileIssue::Kind;
    // Most problems concern a single mapping. A duplicate control lists all the mappings involved
    // instead, and an unsupported format version lists none because it concerns the whole profile.
    const std::vector<UUID> one{issue.mappingID};
    switch (issue.kind) {
    case Kind::duplicateControl:
        return {issue.mappingIDs, control(issue.control) + " is used by " + std::to_string(issue.mappingIDs.size()) +
                                      " mappings: all of them fire together."};
    case Kind::duplicateMappingID: return {one, "Two mappings share the same identifier."};
    case Kind::emptyTarget: return {one, "No target chosen."};
    case Kind::invalidControl: return {one, "The channel or number is out of range: no message can match."};
    case Kind::invalidRange: return {one, "Minimum and maximum must be between 0 and 100 %."};
    case Kind::invalidSensitivity: return {one, "The sensitivity of a relative encoder cannot be zero."};
    case Kind::incompatibleMode:
        return {one,
                "This mode cannot work with this kind of control (relative needs a CC; buttons cannot use pitch "
                "bend)."};
    case Kind::unsupportedFormatVersion:
        return {{},
                "The profile uses format version " + std::to_string(issue.formatVersion) +
                    ", which this version does not support."};
    }
    return {};
}

}  // namespace kova::MIDIText
