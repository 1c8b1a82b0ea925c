#pragma once

#include <string>
#include <string_view>

namespace kova {

// Re-indents script source: four spaces per level of brace nesting, surrounding white space
// trimmed, runs of blank lines shrunk to one, exactly one final line feed. Nothing inside a
// line changes and no line is split or joined. Braces are found with the script lexer, so
// braces in strings and comments do not count. Stateless and total: text that does not lex or
// parse cleanly is formatted all the same. Callable from any thread.
namespace ScriptFormatter {

std::string format(std::string_view source);

}  // namespace ScriptFormatter

}  // namespace kova
