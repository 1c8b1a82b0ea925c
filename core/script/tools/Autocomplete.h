#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kova {

// One proposal of the completion list.
struct Completion {
    std::string insert;  // replaces the word being completed
    std::string label;   // what the list shows
    std::string detail;  // short kind or type beside the label
    std::string doc;     // one-line help, may be empty
    bool operator==(const Completion&) const = default;
};

// What may follow the word being typed, and a few lines of help on a word or path. Everything
// comes from the script schema and the effect catalog, so the offers follow the language
// exactly. Pure functions of their arguments; any thread.
namespace Autocomplete {

// `text` is the word being completed as the caller cuts it from the text before the cursor;
// `variables` the user's names to offer; at most `limit` proposals (a negative limit is 0).
std::vector<Completion> completions(std::string_view text, const std::vector<std::string>& variables, int limit);

// Help of a builtin, parameter, action, event or effect; none for anything else.
std::optional<std::string> documentation(std::string_view word);

}  // namespace Autocomplete

}  // namespace kova
