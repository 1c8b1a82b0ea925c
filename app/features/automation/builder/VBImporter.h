#pragma once

// Reads a script back into a block graph when it uses only what the builder can show as
// blocks. Anything else is refused as a whole, naming the first construct the builder lacks and
// the line it stands on; no partial graph is ever returned. Works on the parser's syntax tree
// and never compiles.

#include <string>
#include <string_view>
#include <variant>

#include "features/automation/builder/VBModel.h"

namespace kova {

struct VBImportFailure {
    std::string construct;  // a noun phrase: "A 'while' loop"
    int line = 0;           // 1-based; 0 when no line applies

    // "Line 4: A 'while' loop is not supported by the Visual Builder." (no prefix for line 0)
    std::string message() const;

    bool operator==(const VBImportFailure&) const = default;
};

namespace VBImporter {

// The graph of a script with exactly one automation, or the failure that refuses it.
std::variant<VBGraph, VBImportFailure> graph(std::string_view source);

}  // namespace VBImporter

}  // namespace kova
