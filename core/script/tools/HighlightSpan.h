#pragma once

#include "script/syntax/TextPositions.h"

namespace kova {

// Colour classes of script text.
enum class TokenClass { keyword, identifier, number, string, comment, symbol, root };

// One coloured piece of script text, as UTF-16 offsets a text view applies directly.
struct HighlightSpan {
    Utf16Range range;
    TokenClass tokenClass = TokenClass::identifier;
    bool operator==(const HighlightSpan&) const = default;
};

}  // namespace kova
