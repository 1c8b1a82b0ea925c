#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace kova {

// The one error of every assistant operation. `what()` (= `errorDescription()`) is the
// user-facing message; no case ever carries the API key.
class AnthropicError : public std::exception {
public:
    enum class Kind {
        forbidden,
        modelNotFound,
        rateLimited,
        badRequest,
        server,
        network,
        refusal,
        requestLimit,
        noKey,
        unauthorized,
        billing,
        overloaded,
        truncated,
        invalidResponse,
        cancelled,
    };

    static AnthropicError forbidden(std::string text) { return {Kind::forbidden, std::move(text)}; }
    static AnthropicError modelNotFound(std::string model) { return {Kind::modelNotFound, std::move(model)}; }
    // A delay that is not a finite number of seconds >= 0 is no delay.
    static AnthropicError rateLimited(std::optional<double> retryAfterSeconds);
    static AnthropicError badRequest(std::string text) { return {Kind::badRequest, std::move(text)}; }
    static AnthropicError server(int status, std::string text) {
        AnthropicError e{Kind::server, std::move(text)};
        e.status_ = status;
        e.rebuild();
        return e;
    }
    static AnthropicError network(std::string text) { return {Kind::network, std::move(text)}; }
    static AnthropicError refusal(std::optional<std::string> category) {
        AnthropicError e{Kind::refusal, category.value_or("")};
        e.hasCategory_ = category.has_value();
        e.rebuild();
        return e;
    }
    static AnthropicError requestLimit(int limit) {
        AnthropicError e{Kind::requestLimit, {}};
        e.limit_ = limit;
        e.rebuild();
        return e;
    }
    static AnthropicError noKey() { return {Kind::noKey, {}}; }
    static AnthropicError unauthorized() { return {Kind::unauthorized, {}}; }
    static AnthropicError billing() { return {Kind::billing, {}}; }
    static AnthropicError overloaded() { return {Kind::overloaded, {}}; }
    static AnthropicError truncated() { return {Kind::truncated, {}}; }
    static AnthropicError invalidResponse() { return {Kind::invalidResponse, {}}; }
    static AnthropicError cancelled() { return {Kind::cancelled, {}}; }

    Kind kind() const noexcept { return kind_; }
    // The text payload: the message of forbidden, badRequest, server and network, the model of
    // modelNotFound, the category of refusal (empty when none).
    const std::string& text() const noexcept { return text_; }
    int status() const noexcept { return status_; }
    int limit() const noexcept { return limit_; }
    std::optional<double> retryAfter() const { return retryAfter_; }
    std::optional<std::string> category() const {
        return hasCategory_ ? std::optional<std::string>(text_) : std::nullopt;
    }

    // The same error with another text payload (the message is rebuilt around it).
    AnthropicError withText(std::string text) const {
        AnthropicError e = *this;
        e.text_ = std::move(text);
        e.rebuild();
        return e;
    }

    const std::string& errorDescription() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }
    // server with status >= 500, every network error, overloaded.
    bool isRetryable() const noexcept;

    bool operator==(const AnthropicError& o) const {
        return kind_ == o.kind_ && text_ == o.text_ && status_ == o.status_ && limit_ == o.limit_ &&
               retryAfter_ == o.retryAfter_ && hasCategory_ == o.hasCategory_;
    }

private:
    AnthropicError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) { rebuild(); }
    void rebuild();

    Kind kind_;
    std::string text_;
    int status_ = 0;
    int limit_ = 0;
    std::optional<double> retryAfter_;
    bool hasCategory_ = false;
    std::string message_;
};

// The ceiling of a number of seconds as a plain integer, saturating at the 64-bit maximum;
// the caller guarantees a finite value >= 0.
std::int64_t ceilingSeconds(double seconds);

}  // namespace kova
