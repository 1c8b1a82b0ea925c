#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace kova {

// Re-indents script source: four spaces per level of brace nesting, surrounding white space
// trimmed, runs of blank lines shrunk to one, exactly one final line feed. Nothing inside a
// line changes and no line is split or joined. Braces are found with the script lexer, so
// braces in strings and comments do not count. Stateless and total: text that does not lex or
// parse cleanly is formatted all the same. Callable from any thread.
//
// Indentation grows with the depth, so n nested lines give about 2n² bytes: a few kilobytes of
// "{" lines format to gigabytes. The bounded form measures the result from the brace census
// first (one pass over the lines, nothing built) and builds it only when it keeps the limits,
// so its cost follows what it produces, never what a refused text would have produced.
namespace ScriptFormatter {

struct Limits {
    std::size_t maxBytes = std::numeric_limits<std::size_t>::max();  // UTF-8 bytes of the whole result
    // The longest line in UTF-16 units (an invalid byte counts one); U+2028 and U+2029 end a line
    // here as they do in the editor.
    std::size_t maxLineUnits = std::numeric_limits<std::size_t>::max();
};

struct Outcome {
    // Why nothing was built: the result would pass the byte limit (this is told first), or one
    // of its lines would pass the line limit.
    enum class Refusal { none, tooLarge, lineTooLong };
    Refusal refusal = Refusal::none;
    std::string text;  // the formatted text; empty when refused
};

std::string format(std::string_view source);
Outcome format(std::string_view source, const Limits& limits);

}  // namespace ScriptFormatter

}  // namespace kova
