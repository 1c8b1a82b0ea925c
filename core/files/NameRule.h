#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kova::NameRule {

// A name (of a crate, a playlist, a smart crate, a script, a MIDI profile, an effect chain, a
// graph, a file to write) holds no NUL. The file system reads a path up to its first NUL, so a
// name holding one would be written as the name before it: another file's. Refused wherever a
// name enters, in these words; a store or a file call given one anyway refuses it too, never cuts
// it.
inline constexpr std::string_view nulRefusal = "A name cannot hold a NUL character.";
// The same words begun in lower case, to follow a colon: "Not pasted: a name cannot hold …".
std::string nulRefusalAfterColon();

inline bool hasNul(std::string_view name) { return name.find('\0') != std::string_view::npos; }

// How many names a search for a free one tries: the name itself and its numbered forms up to
// "<name> 10000". Past that the search gives up with an error instead of asking for ever.
inline constexpr int maxCandidates = 10000;

// `base` when `isTaken` does not claim it, else the first of "<base> 2", "<base> 3", … it does not
// claim; nothing once maxCandidates names were all taken, whatever `isTaken` answers.
std::optional<std::string> firstFree(std::string_view base, const std::function<bool(const std::string&)>& isTaken);

// The error text of a search that gave up, quoting the name as given.
std::string noFreeName(std::string_view base);

// A name a user or a file gave, as a message of the core quotes it (a console answer naming a
// track): its explicit direction controls dropped, and wrapped in a direction isolate where it
// holds right-to-left letters or such controls, so that it never reorders the words around it.
// The interface's own names go through UserText::name, which does the same with Qt's tables.
std::string quoted(std::string_view name);

}  // namespace kova::NameRule
