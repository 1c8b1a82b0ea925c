#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kova::test {

// One request as the server read it.
struct RecordedRequest {
    std::string method;
    std::string target;  // path and query, as sent
    std::vector<std::pair<std::string, std::string>> headers;  // in the order received
    std::string body;

    // The first header of that name, compared case-insensitively.
    std::optional<std::string> header(const std::string& name) const;
};

// What the server answers to one request.
struct ScriptedResponse {
    struct Chunk {
        std::string bytes;
        std::chrono::milliseconds delayBefore{0};
    };
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delayBeforeHeaders{0};  // silence before anything is sent
    std::vector<Chunk> chunks;  // body pieces, each written (and flushed) on its own
    // Silence after the last chunk before the body ends; the connection stays open meanwhile.
    std::chrono::milliseconds stallAfterChunks{0};
    // Without a length or chunked framing: the body ends where the server closes the
    // connection (over TLS with a proper close_notify), so a cut looks like a complete body.
    bool closeDelimited = false;
    // After the chunks, body pieces made by this function are sent one after another for as
    // long as the client reads them (until it goes away, the server stops or it returns "").
    std::function<std::string()> endless;

    static ScriptedResponse ok(std::string body, std::string contentType = "application/json");
    static ScriptedResponse withStatus(int code, std::string body = {},
                                   std::vector<std::pair<std::string, std::string>> headers = {});
};

// A paths to a certificate and its private key in PEM, made by the openssl tool.
struct TestCertificate {
    std::filesystem::path certificate;
    std::filesystem::path privateKey;
};

// Makes a self-signed certificate for `subjectAltName` (for example "IP:127.0.0.1" or
// "DNS:other.example") in `folder` with the openssl command-line tool. The certificate is its
// own trust anchor: pass it as the client's CA file. Throws std::runtime_error on failure.
TestCertificate makeSelfSignedCertificate(const std::filesystem::path& folder, const std::string& name,
                                          const std::string& subjectAltName);

// A small HTTP/1.1 server on 127.0.0.1 for tests of network clients: scripted status, headers
// and delayed body chunks (chunked transfer encoding, one connection per request), every
// request recorded. With a certificate it speaks TLS.
//
// Design: one accept thread, one thread per connection; all joined by `stop()` (called by
// the destructor), which also ends stalls at once. A connection whose client went away ends
// its stall early.
class LoopbackHTTPServer {
public:
    using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;

    explicit LoopbackHTTPServer(std::optional<TestCertificate> tls = std::nullopt);
    ~LoopbackHTTPServer();
    LoopbackHTTPServer(const LoopbackHTTPServer&) = delete;
    LoopbackHTTPServer& operator=(const LoopbackHTTPServer&) = delete;

    // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
    std::string baseURL() const;
    int port() const { return port_; }

    // Responses served in order; when the queue is empty the handler answers (default: 500).
    void enqueue(ScriptedResponse response);
    void setHandler(Handler handler);

    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount() const;
    // Connections whose client closed before the response was complete.
    int abandonedConnections() const { return abandoned_.load(); }
    // Body bytes written to clients so far, over all responses.
    std::size_t bodyBytesSent() const { return bodyBytesSent_.load(); }

    void stop();

private:
    struct Impl;
    void acceptLoop();
    void serve(int fd);

    std::unique_ptr<Impl> impl_;
    int listenFD_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> abandoned_{0};
    std::atomic<std::size_t> bodyBytesSent_{0};
    mutable std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
    std::vector<ScriptedResponse> queue_;
    Handler handler_;
    std::thread acceptThread_;
    std::vector<std::thread> connections_;
};

}  // namespace kova::test
