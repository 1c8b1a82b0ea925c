#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kova {

// Makes libcurl's process-wide set-up once, at the first transfer, so that a process that never
// sends a request never loads libcurl (core/curl). That is on a task-pool thread while others
// run: libcurl's set-up is thread-safe since 7.84 where it reports CURL_VERSION_THREADSAFE, as
// Debian's builds do.
void ensureCurlGlobalInit();

// The transport settings of every request of the assistant client.
struct TransferPolicy {
    std::chrono::milliseconds idleTimeout{60'000};    // no byte received (headers included)
    std::chrono::milliseconds totalTimeout{900'000};  // the whole transfer
    std::string caFile;            // extra trust anchor (tests); empty: the system's store
    bool allowPlainHTTP = false;   // tests on loopback only; the application speaks HTTPS
};

struct TransferRequest {
    std::string method;  // "GET" or "POST"
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
    std::string body;
};

// One HTTP exchange over libcurl, run on the calling thread.
//
// Design: `run` blocks the calling (task-pool) thread in curl's multi loop; a stop request
// on `stop` wakes the loop through curl_multi_wakeup, so a cancel ends the transfer at once,
// also while the server is silent. Body bytes are handed to `onBody` on the same thread as
// they arrive. Nothing is logged and verbose output is never switched on, because the request
// headers carry the user's API key.
class CurlTransfer {
public:
    enum class Outcome { completed, stopped, cancelled, timedOut, failed };

    // `onBody` returns false to stop reading (the transfer then ends as `stopped`). An exception
    // thrown by `onBody` ends the transfer and is rethrown from `run`.
    using BodySink = std::function<bool(const CurlTransfer&, std::string_view)>;

    CurlTransfer(TransferRequest request, TransferPolicy policy);
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    Outcome run(std::stop_token stop, const BodySink& onBody);

    // The status of the final response (0 when none arrived) and its headers, names in lower
    // case (HTTP header names are case-insensitive).
    long status() const { return status_; }
    const std::map<std::string, std::string>& headers() const { return headers_; }
    // The transport's description of a failure (`failed` and `timedOut`).
    const std::string& errorText() const { return errorText_; }

private:
    static std::size_t headerCallback(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t writeCallback(char* data, std::size_t size, std::size_t count, void* self);

    TransferRequest request_;
    TransferPolicy policy_;
    const BodySink* sink_ = nullptr;
    void* easy_ = nullptr;
    long status_ = 0;
    std::map<std::string, std::string> headers_;
    std::string errorText_;
    std::exception_ptr pending_;
    bool stoppedBySink_ = false;
    std::chrono::steady_clock::time_point lastByte_;
};

}  // namespace kova
