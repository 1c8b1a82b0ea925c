/*
 * Turns the trailing word of the line into a list of suggestions and splices the chosen one back
 * in. The list is not stored: accepting and cycling call completions() again on the current text,
 * and only an index is kept between calls. Text changes go through setInput(), except in submit(),
 * which clears the text, draft, history position and highlight together.
 */
#include "features/automation/panels/ConsoleInputLine.h"

#include "files/AsciiText.h"
#include "script/tools/Autocomplete.h"
#include "script/tools/ConsoleParser.h"

#include <algorithm>
#include <cctype>

namespace kova {

namespace {

bool wordCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '.';
}

}  // namespace

ConsoleInputLine::Completions ConsoleInputLine::completions(const std::string& input) {
    // Walks back from the end, so "x = deck.B" gives "deck.B". A run that starts with a digit is a
    // number and gets no suggestions.
    std::size_t start = input.size();
    while (start > 0 && wordCharacter(input[start - 1])) --start;
    Completions result;
    const std::string prefix = input.substr(start);
    if (prefix.empty() || std::isdigit(static_cast<unsigned char>(prefix.front())) != 0) return result;
    result.prefix = prefix;
    if (input == prefix && prefix.find('.') == std::string::npos) {
        const std::string lower = AsciiText::lowercased(prefix);
        for (const ConsoleCommand& command : ConsoleParser::commands())
            if (command.name.starts_with(lower) && command.name != prefix)
                result.items.push_back({command.name, command.usage, "command", command.doc});
    }
    for (const Completion& c : Autocomplete::completions(prefix, {}, static_cast<int>(maxSuggestions)))
        result.items.push_back({c.insert, c.label, c.detail, c.doc});
    // Commands come on top of the completer's items, so the sum can pass the limit; trimming the
    // end keeps the commands.
    if (result.items.size() > maxSuggestions) result.items.resize(maxSuggestions);
    return result;
}

std::string ConsoleInputLine::insertText(const Suggestion& suggestion) {
    const std::size_t paren = suggestion.insert.find('(');
    if (paren == std::string::npos || suggestion.detail == "builtin") return suggestion.insert;
    return suggestion.insert.substr(0, paren) + "()";
}

void ConsoleInputLine::setInput(const std::string& text) {
    if (text == input_) return;
    input_ = text;
    suggestion_ = 0;
}

int ConsoleInputLine::highlighted(std::size_t count) const {
    if (count == 0) return 0;
    return std::min(suggestion_, static_cast<int>(count) - 1);
}

void ConsoleInputLine::accept(const Suggestion& suggestion, const std::string& prefix) {
    const std::size_t keep = input_.size() >= prefix.size() ? input_.size() - prefix.size() : 0;
    setInput(input_.substr(0, keep) + insertText(suggestion));
    // setInput() returns early when the text is unchanged, so the highlight is reset here as well.
    suggestion_ = 0;
}

bool ConsoleInputLine::acceptHighlighted() {
    const Completions shown = completions(input_);
    if (shown.items.empty()) return false;
    accept(shown.items[static_cast<std::size_t>(highlighted(shown.items.size()))], shown.prefix);
    return true;
}

void ConsoleInputLine::cycle() {
    const std::size_t count = completions(input_).items.size();
    // At least 1, because a modulo by zero is undefined when nothing is suggested.
    suggestion_ = (suggestion_ + 1) % static_cast<int>(std::max<std::size_t>(count, 1));
}

std::string ConsoleInputLine::submit() {
    std::string taken = std::move(input_);
    input_.clear();
    draft_.clear();
    historyIndex_.reset();
    suggestion_ = 0;
    return taken;
}

void ConsoleInputLine::browse(int delta, const std::vector<std::string>& history) {
    if (history.empty()) return;
    if (!historyIndex_) draft_ = input_;
    const int count = static_cast<int>(history.size());
    // Not browsing counts as one past the last entry: with 3 entries, -1 gives index 2, and +1
    // from there gives 3, which brings the draft back.
    const int next = historyIndex_.value_or(count) + delta;
    if (next < count) {
        historyIndex_ = std::max(next, 0);
        setInput(history[static_cast<std::size_t>(*historyIndex_)]);
    } else {
        historyIndex_.reset();
        setInput(draft_);
    }
}

}  // namespace kova
