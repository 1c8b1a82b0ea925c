#pragma once

// Writes a block graph as the source of one script automation. Deterministic, never refuses:
// checking is the compiler's job. No stored text becomes code of its own: a name the graph
// holds (action, event, parameter or effect key, curve, comparison) is written as it stands
// only when it is a single token of its kind, and otherwise as a quoted script string in the
// same place, which the compiler then reports on that block's line.

#include <string>
#include <string_view>
#include <vector>

#include "features/automation/builder/VBModel.h"

namespace kova::VBCodegen {

// The whole script, LF line endings and a final LF.
std::string source(const VBGraph& graph);

// Appends the lines of `blocks` at `depth` (4 spaces each) to `lines`.
void emit(const std::vector<VBBlock>& blocks, int depth, std::vector<std::string>& lines);

// The automation's name as written: line breaks become spaces, spaces and tabs are trimmed
// from both ends, "Untitled" when nothing is left.
std::string scriptName(std::string_view name);

// Whether a text is one identifier token, or identifiers joined by single dots.
bool isIdentifier(std::string_view text);
bool isDottedIdentifier(std::string_view text);

}  // namespace kova::VBCodegen
