/*
 * Turns the raw bytes of an event stream into one finished answer or an AnthropicError. Chunks
 * pass through the splitter, which hands whole lines to handleLine; a data line is parsed by a SAX
 * reader into a flat set of optional fields, and the event's type decides which of them are copied
 * into the result. The answer text grows delta by delta, while the stop reason and the end marker
 * are kept as state between lines. Call feed for the chunks in order and finish after the last
 * one, since finish judges that state.
 */
#include "assistant/EventStream.h"

#include "assistant/AnthropicError.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

namespace kova {

// Gives up the held bytes, so a second call returns none. A held lone CR comes out as an empty
// line, not as none.
std::optional<std::string> EventStreamSplitter::finish() {
    if (pending_.empty()) {
        return std::nullopt;
    }
    std::string line = std::move(pending_);
    // A moved-from string has an unspecified value, so it is emptied explicitly.
    pending_.clear();
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

namespace {

// The members of one event that the reader uses, gathered by a SAX pass so that no JSON tree
// is built per line (the stream carries one event per text fragment). A member that occurs
// twice keeps its last value, as a parsed object would. Integers are kept only when the JSON
// number is an integer that fits.
struct UsageFields {
    bool isObject = false;
    // Empty means absent, null, not an integer or too large for long long. Members under
    // message.usage fill the first three and a top-level usage fills outputTokens, as integerSlot
    // decides.
    std::optional<long long> inputTokens, cacheReadTokens, cacheCreationTokens, outputTokens;
};
struct EventFields {
    bool isObject = false;
    std::optional<std::string> type;
    struct {
        bool isObject = false;
        std::optional<std::string> type, text, stopReason, category;
        // Tells an object without a category from a null or missing stop_details: only an object
        // replaces the refusal category that MessageStreamReader holds.
        bool stopDetailsObject = false;
    } delta;
    struct {
        bool isObject = false;
        std::optional<std::string> model;
        UsageFields usage;
    } message;
    UsageFields usage;
    struct {
        bool isObject = false;
        std::optional<std::string> type, message;
    } error;
};

enum class Key : std::uint8_t {
    other, type, delta, text, stopReason, stopDetails, category, message, model, usage, inputTokens,
    cacheReadTokens, cacheCreationTokens, outputTokens, error,
};

// Switches on the length first, so a key is compared with three literals at most. A new key must
// stand under its exact length or it is never matched. Where the key occurred is not judged here;
// the reader does that from its depth.
Key keyOf(std::string_view k) {
    switch (k.size()) {
    case 4:
        if (k == "type") return Key::type;
        if (k == "text") return Key::text;
        break;
    case 5:
        if (k == "delta") return Key::delta;
        if (k == "model") return Key::model;
        if (k == "usage") return Key::usage;
        if (k == "error") return Key::error;
        break;
    case 7:
        if (k == "message") return Key::message;
        break;
    case 8:
        if (k == "category") return Key::category;
        break;
    case 11:
        if (k == "stop_reason") return Key::stopReason;
        break;
    case 12:
        if (k == "stop_details") return Key::stopDetails;
        if (k == "input_tokens") return Key::inputTokens;
        break;
    case 13:
        if (k == "output_tokens") return Key::outputTokens;
        break;
    case 23:
        if (k == "cache_read_input_tokens") return Key::cacheReadTokens;
        break;
    case 27:
        if (k == "cache_creation_input_tokens") return Key::cacheCreationTokens;
        break;
    default: break;
    }
    return Key::other;
}

// Places a value by its depth and the latest keys on the way to it. In
// {"message":{"usage":{"input_tokens":12}}} the 12 arrives at depth 3 behind the keys message,
// usage and input_tokens, so integerSlot yields that field. Every callback but parse_error returns
// true, so an unexpected shape never fails the parse; malformed JSON does.
class EventReader : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit EventReader(EventFields& fields) : f_(fields) {}

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t v) override { return integer(v); }
    bool number_unsigned(number_unsigned_t v) override {
        // 9223372036854775807 still fits; one more would not survive the cast, so the member is
        // cleared instead.
        if (v > static_cast<number_unsigned_t>(std::numeric_limits<long long>::max())) {
            return scalar();
        }
        return integer(static_cast<long long>(v));
    }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool binary(binary_t&) override { return scalar(); }
    bool string(string_t& v) override {
        // The parser lets its string be moved from, which saves copying each text fragment. A
        // string where an object or number belongs, such as "delta":"x", goes to scalar() and
        // clears that member.
        if (std::optional<std::string>* slot = stringSlot()) {
            *slot = std::move(v);
        } else {
            scalar();
        }
        return true;
    }
    bool start_object(std::size_t) override {
        // An object is the wrong type for a string or integer member, so an earlier value is
        // dropped. This must happen before push, while depth_ and keys_ still point at the member.
        if (auto* text = stringSlot()) {
            text->reset();
        } else if (auto* number = integerSlot()) {
            number->reset();
        }
        if (depth_ == 0) {
            f_.isObject = true;
        } else if (depth_ == 1) {
            // A repeated member starts from empty, so the fields of its first occurrence do not
            // mix with those of the second.
            switch (keys_[1]) {
            case Key::delta: f_.delta = {}; f_.delta.isObject = true; break;
            case Key::message: f_.message = {}; f_.message.isObject = true; break;
            case Key::usage: f_.usage = {}; f_.usage.isObject = true; break;
            case Key::error: f_.error = {}; f_.error.isObject = true; break;
            default: break;
            }
        } else if (depth_ == 2) {
            if (keys_[1] == Key::delta && keys_[2] == Key::stopDetails) {
                f_.delta.stopDetailsObject = true;
                f_.delta.category.reset();
            } else if (keys_[1] == Key::message && keys_[2] == Key::usage) {
                f_.message.usage = {};
                f_.message.usage.isObject = true;
            }
        }
        push(false);
        return true;
    }
    bool end_object() override {
        pop();
        return true;
    }
    bool start_array(std::size_t) override {
        // An array is the wrong type for every member read here, so it first clears the member
        // that holds it; push(true) then keeps its contents out of the slots.
        scalar();
        push(true);
        return true;
    }
    bool end_array() override {
        pop();
        return true;
    }
    bool key(string_t& k) override {
        // Index 0 stays unused because the first key comes at depth 1. Keys deeper than 3 are not
        // stored, and the lookups compare depth_ exactly, so leftover entries match nothing there.
        if (depth_ < keys_.size()) {
            keys_[depth_] = keyOf(k);
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // A value that is not what a member named here must be clears that member.
    bool scalar() {
        // At depth 1 the value belongs to the event itself. A null delta, for example, resets the
        // whole group, which also turns its isObject back to false.
        if (depth_ == 1) {
            switch (keys_[1]) {
            case Key::type: f_.type.reset(); break;
            case Key::delta: f_.delta = {}; break;
            case Key::message: f_.message = {}; break;
            case Key::usage: f_.usage = {}; break;
            case Key::error: f_.error = {}; break;
            default: break;
            }
        } else if (auto* slot = stringSlot()) {
            slot->reset();
        } else if (auto* number = integerSlot()) {
            number->reset();
        } else if (depth_ == 2 && keys_[1] == Key::delta && keys_[2] == Key::stopDetails) {
            f_.delta.stopDetailsObject = false;
            f_.delta.category.reset();
        } else if (depth_ == 2 && keys_[1] == Key::message && keys_[2] == Key::usage) {
            f_.message.usage = {};
        }
        return true;
    }
    bool integer(long long v) {
        if (auto* slot = integerSlot()) {
            *slot = v;
        } else {
            scalar();
        }
        return true;
    }
    // Maps the current path to the string field it names, or null. Storing and clearing both go
    // through it, so a new string member needs a Key, a field and a case here.
    std::optional<std::string>* stringSlot() {
        if (inArray_) {
            return nullptr;
        }
        if (depth_ == 1 && keys_[1] == Key::type) return &f_.type;
        if (depth_ == 2 && keys_[1] == Key::delta && f_.delta.isObject) {
            switch (keys_[2]) {
            case Key::type: return &f_.delta.type;
            case Key::text: return &f_.delta.text;
            case Key::stopReason: return &f_.delta.stopReason;
            default: return nullptr;
            }
        }
        if (depth_ == 3 && keys_[1] == Key::delta && keys_[2] == Key::stopDetails && keys_[3] == Key::category &&
            f_.delta.stopDetailsObject) {
            return &f_.delta.category;
        }
        if (depth_ == 2 && keys_[1] == Key::message && keys_[2] == Key::model && f_.message.isObject) {
            return &f_.message.model;
        }
        if (depth_ == 2 && keys_[1] == Key::error && f_.error.isObject) {
            if (keys_[2] == Key::type) return &f_.error.type;
            if (keys_[2] == Key::message) return &f_.error.message;
        }
        return nullptr;
    }
    // Output tokens come from the top-level usage and the other counts from message.usage, so an
    // output_tokens inside message.usage is ignored.
    std::optional<long long>* integerSlot() {
        if (inArray_) {
            return nullptr;
        }
        if (depth_ == 2 && keys_[1] == Key::usage && keys_[2] == Key::outputTokens && f_.usage.isObject) {
            return &f_.usage.outputTokens;
        }
        if (depth_ == 3 && keys_[1] == Key::message && keys_[2] == Key::usage && f_.message.usage.isObject) {
            switch (keys_[3]) {
            case Key::inputTokens: return &f_.message.usage.inputTokens;
            case Key::cacheReadTokens: return &f_.message.usage.cacheReadTokens;
            case Key::cacheCreationTokens: return &f_.message.usage.cacheCreationTokens;
            default: return nullptr;
            }
        }
        return nullptr;
    }
    // Containers deeper than 64 levels count as arrays: nothing read lies that deep.
    void push(bool array) {
        // A shift by 64 or more is undefined, so just the first 64 levels have a bit; the depth
        // test below covers the rest.
        if (depth_ < 64 && array) {
            arrays_ |= std::uint64_t{1} << depth_;
        }
        ++depth_;
        // Array elements have no key of their own. Without this reset they would appear under a
        // key left by an earlier container, and scalar() and start_object() match keys without
        // asking inArray_.
        if (depth_ < keys_.size()) {
            keys_[depth_] = Key::other;
        }
        inArray_ = arrays_ != 0 || depth_ > 64;
    }
    // Lowers the depth first, so the bit cleared is that of the container being closed. An object
    // closed inside an array leaves inArray_ set, because the array's own bit remains.
    void pop() {
        if (depth_ > 0) {
            --depth_;
        }
        if (depth_ < 64) {
            arrays_ &= ~(std::uint64_t{1} << depth_);
        }
        inArray_ = arrays_ != 0 || depth_ > 64;
    }

    EventFields& f_;
    // Entry d is the latest key seen at depth d, where depth counts the open containers; members
    // of the event object are at depth 1.
    std::array<Key, 4> keys_{};
    std::size_t depth_ = 0;
    std::uint64_t arrays_ = 0;  // bit d: the container opened at depth d is an array
    bool inArray_ = false;
};

}  // namespace

void MessageStreamReader::feed(std::string_view chunk) {
    splitter_.feed(chunk, [this](std::string_view line) { handleLine(line); });
    // A chunk is at most a transfer buffer, so the held line never gets far past the cap.
    if (splitter_.pendingBytes() > maxLineBytes) {
        throw AnthropicError::network("the answer stream sent a line longer than 1 MB.");
    }
}

// Each data line is parsed as a complete JSON document, and the event's kind is taken from its
// type member, so other lines, such as event names and blank ones, are passed over. Types without
// a branch below leave the result unchanged.
void MessageStreamReader::handleLine(std::string_view line) {
    constexpr std::string_view prefix = "data:";
    if (stopped_ || line.substr(0, prefix.size()) != prefix) {
        return;
    }
    std::string_view payload = line.substr(prefix.size());
    while (!payload.empty() && (payload.front() == ' ' || payload.front() == '\t')) {
        payload.remove_prefix(1);
    }
    while (!payload.empty() && (payload.back() == ' ' || payload.back() == '\t')) {
        payload.remove_suffix(1);
    }
    if (payload.empty()) {
        return;
    }
    EventFields e;
    EventReader sax(e);
    if (!nlohmann::json::sax_parse(payload, &sax, nlohmann::json::input_format_t::json, /*strict=*/true)) {
        throw AnthropicError::server(500, "stream error");
    }
    if (!e.isObject || !e.type) {
        return;
    }
    const std::string& type = *e.type;

    if (type == "content_block_delta") {
        // An empty optional compares unequal to a string, so a delta without a type is skipped as
        // well.
        if (!e.delta.isObject || e.delta.type != "text_delta" || !e.delta.text) {
            return;
        }
        // Subtracting from the cap avoids overflow in a sum. With 8,388,600 bytes held, 8 more fit
        // and 9 throw. The difference cannot wrap as long as the initial text is within the cap,
        // since each append passes this test.
        if (e.delta.text->size() > maxAnswerBytes - result_.text.size()) {
            throw AnthropicError::network("the answer is longer than 8 MB.");
        }
        result_.text += *e.delta.text;
        if (onText_) {
            onText_(*e.delta.text);
        }
    } else if (type == "message_start") {
        if (!e.message.isObject) {
            return;
        }
        if (e.message.model) {
            result_.model = std::move(*e.message.model);
        }
        if (e.message.usage.isObject) {
            // A usage object without one of these counts sets it to 0, while an event without a
            // usage object keeps the initial values.
            result_.inputTokens = e.message.usage.inputTokens.value_or(0);
            result_.cacheReadTokens = e.message.usage.cacheReadTokens.value_or(0);
            result_.cacheCreationTokens = e.message.usage.cacheCreationTokens.value_or(0);
        }
    } else if (type == "message_delta") {
        if (e.delta.isObject) {
            if (e.delta.stopReason) {
                result_.stopReason = std::move(*e.delta.stopReason);
            }
            if (e.delta.stopDetailsObject) {
                refusalCategory_ = std::move(e.delta.category);
            }
        }
        if (e.usage.isObject && e.usage.outputTokens) {
            // Replaces the count instead of adding to it: 5 followed by 12 gives 12.
            result_.outputTokens = *e.usage.outputTokens;
        }
    } else if (type == "message_stop") {
        stopped_ = true;
        // Fixed at this moment, because later lines are ignored and cannot supply a reason any
        // more.
        stopHadReason_ = !result_.stopReason.empty();
    } else if (type == "error") {
        std::string errorType;
        std::string message = "stream error";
        if (e.error.isObject) {
            errorType = e.error.type.value_or("");
            if (e.error.message) {
                message = std::move(*e.error.message);
            }
        }
        if (errorType == "overloaded_error") {
            throw AnthropicError::overloaded();
        }
        throw AnthropicError::server(500, message);
    }
}

AnthropicResult MessageStreamReader::finish() {
    // The last line may lack its line feed and still be the message_stop, so it has to be handled
    // before stopped_ is tested. It can also throw, like any other line.
    if (auto last = splitter_.finish()) {
        handleLine(*last);
    }
    if (!stopped_) {
        throw AnthropicError::network("the connection closed before the answer was complete.");
    }
    if (!stopHadReason_) {
        throw AnthropicError::invalidResponse();
    }
    // Refusal and truncation are tested before emptiness, so a refusal without text is reported as
    // a refusal and not as an invalid response.
    if (result_.stopReason == "refusal") {
        throw AnthropicError::refusal(refusalCategory_);
    }
    if (result_.stopReason == "max_tokens") {
        throw AnthropicError::truncated();
    }
    if (result_.text.empty()) {
        throw AnthropicError::invalidResponse();
    }
    return result_;
}

}  // namespace kova
