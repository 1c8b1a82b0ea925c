#pragma once

#include "assistant/AnthropicTypes.h"

#include <cstddef>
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
    // The bytes of the line still waiting for its line feed.
    std::size_t pendingBytes() const noexcept { return pending_.size(); }

private:
    std::string pending_;
};

// Reads the Messages API event stream of one successful answer, line by line, into an
// AnthropicResult. Text deltas go to `onText` in order as they are read.
//
// The answer is complete only when "message_stop" follows a stop reason: a stream that ends
// before that was cut off on the way and fails as a network error, whatever text it carried.
// An event whose payload is not JSON (a damaged line, invalid UTF-8) fails like a stream error
// event instead of being skipped, since skipping it would drop part of the answer unseen. A line
// without a line feed and the answer's text are capped, so a server that never stops sending
// cannot make the reader hold more than a few megabytes.
class MessageStreamReader {
public:
    static constexpr std::size_t maxLineBytes = std::size_t{1} << 20;    // 1 MB
    static constexpr std::size_t maxAnswerBytes = std::size_t{8} << 20;  // 8 MB

    MessageStreamReader(AnthropicResult initial, std::function<void(const std::string&)> onText)
        : result_(std::move(initial)), onText_(std::move(onText)) {}

    // One line without its ending. Throws AnthropicError for an "error" event, a payload that
    // is not JSON, or text beyond maxAnswerBytes. Lines after "message_stop" are ignored.
    void handleLine(std::string_view line);
    // Feeds a chunk of the raw stream through the splitter. Also throws AnthropicError when a
    // line grows beyond maxLineBytes without a line feed.
    void feed(std::string_view chunk);
    // After the stream ended: the result, or the failure its end, stop reason or emptiness
    // means.
    AnthropicResult finish();

    const AnthropicResult& result() const { return result_; }

private:
    EventStreamSplitter splitter_;
    AnthropicResult result_;
    std::optional<std::string> refusalCategory_;
    std::function<void(const std::string&)> onText_;
    bool stopped_ = false;         // "message_stop" has arrived
    bool stopHadReason_ = false;   // … after a stop reason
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
