#pragma once

#include "midi/MIDIControlID.h"
#include "midi/MIDIMappingProfile.h"
#include "midi/MIDIMessage.h"
#include "midi/UUID.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kova {

// The MIDI screen's texts for notes, controls, monitor columns and profile problems; pure
// functions of plain values, so every view and test words them alike.
namespace MIDIText {

// "C-2" for 0, "C3" for 60, "C♯3" for 61, "G8" for 127 (the sharp is U+266F).
std::string note(std::uint8_t number);
// "Note C3 ch 1", "CC 7 ch 10", "Pitch bend ch 3"; channels counted from 1.
std::string control(const MIDIControlID& control);

// Monitor columns.
std::string type(const MIDIMessage& message);
std::string number(const MIDIMessage& message);
std::string value(const MIDIMessage& message);

// A profile problem: the mappings it concerns (none for the format version) and its sentence.
struct IssueText {
    std::vector<UUID> mapping;
    std::string text;
    bool operator==(const IssueText&) const = default;
};
IssueText issue(const MIDIMappingProfileIssue& issue);

}  // namespace MIDIText

}  // namespace kova
