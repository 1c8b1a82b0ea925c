/*
 * Turns an error's kind and payload into the sentence the user reads, and decides which errors are
 * worth another attempt. The constructor builds the message once. A factory that fills in a
 * status, limit, delay or category afterwards calls rebuild() again, because the message is stored
 * rather than composed on demand.
 */
#include "assistant/AnthropicError.h"

#include <cmath>
#include <limits>

namespace kova {

// Rounds up so that a stated wait is not shorter than the real one: 2.1 becomes 3, and 0 stays 0.
std::int64_t ceilingSeconds(double seconds) {
    const double c = std::ceil(seconds);
    // 2^63 is the first double past the 64-bit range; converting it or anything above is
    // undefined, so saturate before the cast.
    if (!(c < 9223372036854775808.0)) {
        // The negated comparison is also true for NaN, which therefore ends here instead of
        // reaching the cast.
        return std::numeric_limits<std::int64_t>::max();
    }
    return c <= 0 ? 0 : static_cast<std::int64_t>(c);
}

AnthropicError AnthropicError::rateLimited(std::optional<double> retryAfterSeconds) {
    AnthropicError e{Kind::rateLimited, {}};
    // Negative, infinite and NaN delays leave retryAfter_ empty, and the message then has no "Try
    // again" part.
    if (retryAfterSeconds && std::isfinite(*retryAfterSeconds) && *retryAfterSeconds >= 0) {
        e.retryAfter_ = *retryAfterSeconds;
    }
    // The constructor's message was built before the delay was known. With 12.3 s this second pass
    // adds "Try again in 13 s."
    e.rebuild();
    return e;
}

bool AnthropicError::isRetryable() const noexcept {
    // No default label, so a compiler that warns about unhandled enumerators points here when a
    // kind is added. A rate limit is not retryable even when it carries a delay, and a server
    // error is retryable from status 500 up.
    switch (kind_) {
    case Kind::server: return status_ >= 500;
    case Kind::network:
    case Kind::overloaded: return true;
    case Kind::forbidden:
    case Kind::modelNotFound:
    case Kind::rateLimited:
    case Kind::badRequest:
    case Kind::refusal:
    case Kind::requestLimit:
    case Kind::noKey:
    case Kind::unauthorized:
    case Kind::billing:
    case Kind::truncated:
    case Kind::invalidResponse:
    case Kind::cancelled: return false;
    }
    return false;
}

void AnthropicError::rebuild() {
    // Each case assigns message_ afresh before anything is appended, so repeated calls do not pile
    // up text. The message depends only on fields that operator== compares, which is why equality
    // can leave it out.
    switch (kind_) {
    case Kind::forbidden: message_ = "This API key is not allowed to do that: " + text_; break;
    case Kind::modelNotFound:
        message_ = "The model \"" + text_ + "\" is not available to this API key. Pick another one in Settings.";
        break;
    case Kind::rateLimited:
        message_ = "Anthropic is rate limiting this key.";
        if (retryAfter_) {
            message_ += " Try again in " + std::to_string(ceilingSeconds(*retryAfter_)) + " s.";
        }
        break;
    case Kind::badRequest: message_ = "Anthropic refused the request: " + text_; break;
    case Kind::server: message_ = "Anthropic returned an error (" + std::to_string(status_) + "): " + text_; break;
    case Kind::network: message_ = "The network request failed: " + text_; break;
    case Kind::refusal:
        // hasCategory_ decides, not whether text_ is empty, so withText() on a refusal without a
        // category keeps the plain sentence.
        message_ = hasCategory_ ? "Claude declined this request (" + text_ + ")." : "Claude declined this request.";
        break;
    case Kind::requestLimit:
        message_ = "The request limit set in Settings (" + std::to_string(limit_) + " per hour) has been reached.";
        break;
    case Kind::noKey:
        message_ = "No Anthropic API key is configured. Add one in Settings \u2192 AI \u2192 Anthropic.";
        break;
    case Kind::unauthorized:
        message_ = "Anthropic rejected the API key. Check it in Settings \u2192 AI \u2192 Anthropic.";
        break;
    case Kind::billing: message_ = "The Anthropic account has a billing problem."; break;
    case Kind::overloaded: message_ = "The Anthropic API is overloaded right now. Try again in a moment."; break;
    case Kind::truncated:
        message_ = "The answer was cut off because it reached the output limit. Raise the limit in Settings or ask "
                   "for something shorter.";
        break;
    case Kind::invalidResponse: message_ = "The response from Anthropic could not be understood."; break;
    case Kind::cancelled: message_ = "Cancelled."; break;
    }
}

}  // namespace kova
