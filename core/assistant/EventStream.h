#pragma once

#include "assistant/AnthropicTypes.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kova {

// Splits a byte stream into lines as it arrives. A line ends at LF; a CR just before the LF
// is dropped. A line (or a UTF-8 character) split across chunks is joined before it is
// handed on, so a handler only ever sees whole lines. Lines come out without their ending.
class EventStreamSplitter {
public:
    // Calls `onLine` once per complete line in `chunk`, in order. Anything `onLine` throws
    // propagates; the splitter is then left in an unspecified (but safe) state.
    template <class OnLine>
    void feed(std::string_view chunk, OnLine&& onLine);
    // The last line when the stream ended without a line break (none when nothing is held).
    std::optional<std::string> finish();

private:
    std::string pending_;
};

// Reads the Messages API event stream of one successful answer, line by line, into an
// AnthropicResult. Text deltas go to `onText` in order as they are read.
class MessageStreamReader {
public:
    MessageStreamReader(AnthropicResult initial, std::function<void(const std::string&)> onText)
        : result_(std::move(initial)), onText_(std::move(onText)) {}

    // One line without its ending. Throws AnthropicError for an "error" event.
    void handleLine(std::string_view line);
    // Feeds a chunk of the raw stream through the splitter.
    void feed(std::string_view chunk);
    // After the stream ended: the result, or the failure its stop reason or emptiness means.
    AnthropicResult finish();

    const AnthropicResult& result() const { return result_; }

private:
    EventStreamSplitter splitter_;
    AnthropicResult result_;
    std::optional<std::string> refusalCategory_;
    std::function<void(const std::string&)> onText_;
};

template <class OnLine>
void EventStreamSplitter::feed(std::string_view chunk, OnLine&& onLine) {
    while (!chunk.empty()) {
        const std::size_t lf = chunk.find('\n');
        if (lf == std::string_view::npos) {
            pending_.append(chunk);
            return;
        }
        std::string_view line;
        if (pending_.empty()) {
            line = chunk.substr(0, lf);
        } else {
            pending_.append(chunk.substr(0, lf));
            line = pending_;
        }
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        chunk.remove_prefix(lf + 1);
        // Cleared before the call so that a throwing handler leaves no stale half line.
        if (!pending_.empty()) {
            std::string whole = std::move(pending_);
            pending_.clear();
            onLine(std::string_view(whole).substr(0, line.size()));
        } else {
            onLine(line);
        }
    }
}

}  // namespace kova
