#pragma once

// The stored form of a block graph: compact JSON with the keys of every object in byte order,
// the solidus escaped, numbers in their shortest round-trip form and absent optionals left out.
// The writer is deterministic (the same graph always gives the same bytes), because unsaved
// changes are told by comparing its texts. The reader is strict and whole-or-nothing.

#include <stdexcept>
#include <string>
#include <string_view>

#include "features/automation/builder/VBModel.h"

namespace kova {

// Why a stored graph could not be read.
class VBJSONError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace VBJSON {

// The text of a graph or of one of its parts, or nothing when it holds a number that is not
// finite (JSON has no form for one).
std::optional<std::string> write(const VBGraph& graph);
std::optional<std::string> write(const VBBlock& block);
std::optional<std::string> write(const VBKind& kind);
std::optional<std::string> write(const VBValue& value);

// Reads text within the library's caps on size and nesting. Throws VBJSONError for anything
// that is not exactly a graph (or part) of the stored form; unknown keys are ignored, decks,
// triggers, counts and names are taken as stored. Duplicate block or ramp ids are refused.
VBGraph readGraph(std::string_view text);
VBBlock readBlock(std::string_view text);
VBKind readKind(std::string_view text);
VBValue readValue(std::string_view text);

// Whether the library takes the text, and so gives it back: within its size and nesting caps.
bool fitsLibrary(std::string_view json);

}  // namespace VBJSON

}  // namespace kova
