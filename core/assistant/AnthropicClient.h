#pragma once

#include "assistant/AnthropicError.h"
#include "assistant/AnthropicTypes.h"
#include "assistant/CurlTransfer.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace kova {

// The only component that talks to the network: the Anthropic Messages and Models APIs.
//
// Design: one instance lives as long as the application model and may serve several calls at
// once from task-pool threads. `send` and `models` block their calling thread for the whole
// exchange; a stop request on the token passed in ends the transfer at once as `cancelled`.
// `onText` runs on the calling thread as fragments are read; the caller hops to its own
// thread. The only shared state is the budget (`requestTimes_`), touched under `lock_` and
// never across a network wait. The API key is passed in on every call and is used only as
// the "x-api-key" header: it is never stored, logged, shown in verbose output or placed in an
// error text. Since a server or proxy may echo the request's headers, the key (and any long
// enough prefix of it) is also masked in every text taken from a response that the client
// produces: error messages, the refusal category, the answer's model and request id.
class AnthropicClient {
public:
    static constexpr std::string_view apiVersion = "2026-10-21";
    static constexpr std::string_view betaHeader = "server-side-fallback-2026-07-01";
    // The service's public API root over HTTPS.
    static constexpr std::string_view defaultBaseURL = "https://api.anthropic.com";
    static const std::set<std::string>& fallbackModels();
    // A Models listing page larger than this fails instead of being held.
    static constexpr std::size_t maxModelsBodyBytes = std::size_t{4} << 20;  // 4 MB
    // Texts shorter than this are not taken for a part of the key when masking it.
    static constexpr std::size_t minMaskedKeyPrefix = 8;

    using Clock = std::function<std::chrono::system_clock::time_point()>;
    // Waits between retries; returns early when `stop` is requested.
    using Sleeper = std::function<void(std::chrono::duration<double> seconds, std::stop_token stop)>;

    struct Options {
        TransferPolicy transfer;  // timeouts, test CA, plain HTTP on loopback in tests
        Clock now;                // budget clock; default system_clock::now
        Sleeper sleep;            // retry wait; default an interruptible sleep
    };

    explicit AnthropicClient(std::string baseURL = std::string(defaultBaseURL), Options options = {});
    AnthropicClient(const AnthropicClient&) = delete;
    AnthropicClient& operator=(const AnthropicClient&) = delete;

    // One complete answer, with retries. Throws AnthropicError; a failure of `onText` itself
    // passes through unchanged.
    AnthropicResult send(const AnthropicRequest& request, const AnthropicSettings& settings,
                         const std::string& apiKey,
                         std::function<void(const std::string&)> onText = {},
                         std::stop_token stop = {});

    // The models the key may use, in the service's order. Throws AnthropicError.
    std::vector<AnthropicModel> models(const std::string& apiKey, std::stop_token stop = {});

    // The service address the client sends to; its host is named in the screens' privacy texts.
    const std::string& baseURL() const { return baseURL_; }

    // Accepted `send` calls less than 3600 s in the past.
    int requestsInLastHour() const;

    // The JSON body of one Messages attempt.
    static nlohmann::json body(const AnthropicRequest& request, const AnthropicSettings& settings, bool fallback);
    // The error a failed response means. Header names are looked up case-insensitively.
    static AnthropicError error(long status, std::string_view body, const std::map<std::string, std::string>& headers,
                                const std::string& model);
    // The standard reason phrase of an HTTP status.
    static std::string reasonPhrase(long status);
    // The text with every occurrence of the key, and of any prefix of it at least
    // minMaskedKeyPrefix characters long (the whole key when it is shorter), replaced by
    // three bullets.
    static std::string maskKey(std::string text, std::string_view apiKey);

private:
    void checkBudget(const AnthropicSettings& settings);
    AnthropicResult once(const AnthropicRequest& request, const AnthropicSettings& settings,
                         const std::string& apiKey, bool fallback,
                         const std::function<void(const std::string&)>& onText, std::stop_token stop);
    std::string url(std::string_view path) const;
    std::vector<AnthropicModel> modelPages(const std::string& apiKey, std::stop_token stop);

    std::string baseURL_;
    Options options_;
    mutable std::mutex lock_;
    std::deque<std::chrono::system_clock::time_point> requestTimes_;
};

}  // namespace kova
