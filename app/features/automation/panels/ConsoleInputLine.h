#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kova {

// The console's input line and its rules, free of widgets: suggestions for the word being
// typed, accepting one, submitting, browsing the history with a saved draft and the highlighted
// suggestion.
class ConsoleInputLine {
public:
    struct Suggestion {
        std::string insert;
        std::string label;
        std::string detail;
        std::string doc;
        bool operator==(const Suggestion&) const = default;
    };
    struct Completions {
        std::string prefix;
        std::vector<Suggestion> items;
    };
    static constexpr std::size_t maxSuggestions = 12;

    // The trailing run of letters, digits, "_" and "." and what it may become: console commands
    // first (only when the run is the whole line and holds no dot), then the script completer's.
    static Completions completions(const std::string& input);
    // "()" replaces an argument list, except for builtins.
    static std::string insertText(const Suggestion& suggestion);

    const std::string& input() const { return input_; }
    // Any change of the text puts the highlight back on the first suggestion.
    void setInput(const std::string& text);
    std::optional<int> historyIndex() const { return historyIndex_; }
    const std::string& draft() const { return draft_; }
    int suggestion() const { return suggestion_; }
    // The index of the highlighted suggestion among `count`.
    int highlighted(std::size_t count) const;

    void accept(const Suggestion& suggestion, const std::string& prefix);
    // The highlighted suggestion, if there is one; false otherwise (the key is not consumed).
    bool acceptHighlighted();
    // Moves the highlight to the next suggestion, wrapping.
    void cycle();
    // Empties the line and ends browsing; returns the text to run, exactly as typed.
    std::string submit();
    void browse(int delta, const std::vector<std::string>& history);

private:
    std::string input_;
    std::optional<int> historyIndex_;
    std::string draft_;
    int suggestion_ = 0;
};

}  // namespace kova
