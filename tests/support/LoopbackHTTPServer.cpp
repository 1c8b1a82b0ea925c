#include "support/LoopbackHTTPServer.h"

#include "support/ChildWatch.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace kova::test {

namespace {

// The sizes are compared first because this form of std::equal would otherwise read past a shorter
// `b`. The unsigned char parameters keep bytes of 0x80 and above in the range tolower accepts.
bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Runs a program found through PATH with its output discarded, and returns its exit code. The
// answer is -1 when it could not be started, was ended by a signal or outlasted the hang limit.
// `args` must hold at least the program's name.
int runTool(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) {
        // The pointers borrow the strings in `args`, which outlive the spawn call.
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1;
    }
    const std::optional<int> ended = ChildWatch(pid).wait();
    return ended && WIFEXITED(*ended) ? WEXITSTATUS(*ended) : -1;
}

}  // namespace

// The first match wins when a header is repeated, and case is ignored: "content-length" finds
// "Content-Length".
std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    for (const auto& [n, v] : headers) {
        if (equalsIgnoringCase(n, name)) {
            return v;
        }
    }
    return std::nullopt;
}

ScriptedResponse ScriptedResponse::ok(std::string body, std::string contentType) {
    ScriptedResponse r;
    r.headers = {{"Content-Type", std::move(contentType)}};
    r.chunks = {{std::move(body), {}}};
    return r;
}

ScriptedResponse ScriptedResponse::withStatus(int code, std::string body,
                                          std::vector<std::pair<std::string, std::string>> headers) {
    ScriptedResponse r;
    r.status = code;
    r.reason = "Scripted";
    r.headers = std::move(headers);
    // An empty body leaves no chunks at all, so only the head and the end of the body are sent.
    if (!body.empty()) {
        r.chunks = {{std::move(body), {}}};
    }
    return r;
}

TestCertificate makeSelfSignedCertificate(const std::filesystem::path& folder, const std::string& name,
                                          const std::string& subjectAltName) {
    TestCertificate c{folder / (name + ".crt"), folder / (name + ".key")};
    const int rc = runTool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                            "-nodes", "-days", "2", "-subj", "/CN=" + name, "-addext",
                            "subjectAltName=" + subjectAltName, "-addext", "basicConstraints=critical,CA:TRUE",
                            "-keyout", c.privateKey.string(), "-out", c.certificate.string()});
    if (rc != 0) {
        throw std::runtime_error("openssl could not make a test certificate");
    }
    return c;
}

// Owns the TLS context, which stays null for a plain server. As a member's destructor, this one
// also runs when the server's constructor throws, where the server's own would not.
struct LoopbackHTTPServer::Impl {
    SSL_CTX* ctx = nullptr;
    ~Impl() {
        if (ctx) {
            SSL_CTX_free(ctx);
        }
    }
};

// One connection's byte channel: plain socket or TLS over it.
class Channel {
public:
    // Takes over the socket: the destructor closes it. A null `ctx` means plain TCP.
    Channel(int fd, SSL_CTX* ctx) : fd_(fd) {
        if (ctx) {
            ssl_ = SSL_new(ctx);
            SSL_set_fd(ssl_, fd);
        }
    }
    ~Channel() {
        if (ssl_) {
            // OpenSSL must not be asked for a shutdown on a connection whose handshake never
            // completed.
            if (handshaken_) {
                SSL_shutdown(ssl_);
            }
            SSL_free(ssl_);
        }
        ::close(fd_);
    }
    // Must succeed before any read or write; a plain channel has nothing to negotiate.
    bool handshake() {
        if (!ssl_) {
            return true;
        }
        handshaken_ = SSL_accept(ssl_) == 1;
        return handshaken_;
    }
    // Gives the number of bytes read, or -1 for both an orderly end and a failure, so callers
    // treat the two alike.
    long read(char* buffer, std::size_t size) {
        if (ssl_) {
            const int n = SSL_read(ssl_, buffer, static_cast<int>(size));
            return n > 0 ? n : -1;
        }
        const ssize_t n = ::recv(fd_, buffer, size, 0);
        return n > 0 ? n : -1;
    }
    bool write(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            long n = 0;
            if (ssl_) {
                // Unlike the send below, this cannot ask for MSG_NOSIGNAL, so it relies on SIGPIPE
                // being ignored by the server's constructor.
                n = SSL_write(ssl_, bytes.data() + done, static_cast<int>(bytes.size() - done));
            } else {
                n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            }
            if (n <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // True when the peer closed (or the socket failed) within `wait`.
    bool peerClosed(std::chrono::milliseconds wait) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) {
            return false;
        }
        char probe = 0;
        // Peeking leaves any byte in place for a later read. Zero means the peer closed, while
        // pending data means it is still there.
        const ssize_t n = ::recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
        return n <= 0;
    }

private:
    int fd_;
    SSL* ssl_ = nullptr;
    bool handshaken_ = false;
};

LoopbackHTTPServer::LoopbackHTTPServer(std::optional<TestCertificate> tls) : impl_(std::make_unique<Impl>()) {
    // A client that goes away mid-write must not kill the test process.
    std::signal(SIGPIPE, SIG_IGN);
    if (tls) {
        impl_->ctx = SSL_CTX_new(TLS_server_method());
        if (!impl_->ctx || SSL_CTX_use_certificate_file(impl_->ctx, tls->certificate.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(impl_->ctx, tls->privateKey.c_str(), SSL_FILETYPE_PEM) != 1) {
            throw std::runtime_error("the test server could not load its certificate");
        }
    }
    listenFD_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listenFD_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free one, so servers running at once do not collide;
    // getsockname then tells which it was.
    addr.sin_port = 0;
    if (::bind(listenFD_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFD_, 16) != 0) {
        ::close(listenFD_);
        throw std::runtime_error("the test server could not listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listenFD_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, since the thread uses the listening socket and the TLS context set up above.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

LoopbackHTTPServer::~LoopbackHTTPServer() { stop(); }

std::string LoopbackHTTPServer::baseURL() const {
    return std::string(impl_->ctx ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// Each queued response answers one request, in the order queued, whichever connection asks first.
void LoopbackHTTPServer::enqueue(ScriptedResponse response) {
    std::lock_guard g(mutex_);
    queue_.push_back(std::move(response));
}

// The handler is asked only when no queued response is left. It runs on a connection's thread, so
// it must cope with simultaneous calls.
void LoopbackHTTPServer::setHandler(Handler handler) {
    std::lock_guard g(mutex_);
    handler_ = std::move(handler);
}

std::vector<RecordedRequest> LoopbackHTTPServer::requests() const {
    std::lock_guard g(mutex_);
    return requests_;
}

std::size_t LoopbackHTTPServer::requestCount() const {
    std::lock_guard g(mutex_);
    return requests_.size();
}

// Only the first call does the work; later ones, the destructor's included, return at once.
void LoopbackHTTPServer::stop() {
    if (stopping_.exchange(true)) {
        return;
    }
    // Joined before the connections are collected, so that no new one can be added afterwards.
    if (acceptThread_.joinable()) {
        acceptThread_.join();
    }
    std::vector<std::thread> connections;
    {
        std::lock_guard g(mutex_);
        // The threads are moved out and joined without the lock, because serve() takes the same
        // mutex and joining under it could deadlock.
        connections.swap(connections_);
    }
    for (auto& t : connections) {
        t.join();
    }
    ::close(listenFD_);
}

void LoopbackHTTPServer::acceptLoop() {
    while (!stopping_.load()) {
        pollfd p{listenFD_, POLLIN, 0};
        // The 20 ms bound lets the loop notice the stop flag even when nobody connects.
        if (::poll(&p, 1, 20) <= 0) {
            continue;
        }
        const int fd = ::accept4(listenFD_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        std::lock_guard g(mutex_);
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

void LoopbackHTTPServer::serve(int fd) {
    Channel channel(fd, impl_->ctx);
    if (!channel.handshake()) {
        return;
    }
    std::string data;
    char buffer[16384];
    std::size_t headerEnd = std::string::npos;
    // The head may arrive in several pieces, so the whole buffer is searched again after each
    // read. A client that leaves before the blank line is dropped without being recorded.
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
        const long n = channel.read(buffer, sizeof buffer);
        if (n <= 0) {
            return;
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
    RecordedRequest request;
    {
        std::string head = data.substr(0, headerEnd);
        std::size_t lineEnd = head.find("\r\n");
        const std::string requestLine = head.substr(0, lineEnd);
        const std::size_t s1 = requestLine.find(' ');
        const std::size_t s2 = requestLine.find(' ', s1 + 1);
        request.method = requestLine.substr(0, s1);
        // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from
        // 4: "/a".
        request.target = requestLine.substr(s1 + 1, s2 - s1 - 1);
        std::size_t at = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
        while (at < head.size()) {
            std::size_t end = head.find("\r\n", at);
            // The last header has no line end of its own, since `head` was cut just before the
            // blank line.
            if (end == std::string::npos) {
                end = head.size();
            }
            const std::string line = head.substr(at, end - at);
            const std::size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::size_t v = colon + 1;
                while (v < line.size() && line[v] == ' ') {
                    ++v;
                }
                request.headers.emplace_back(line.substr(0, colon), line.substr(v));
            }
            at = end + 2;
        }
    }
    std::size_t contentLength = 0;
    if (auto cl = request.header("Content-Length")) {
        contentLength = std::stoul(*cl);
    }
    // The reads above may already have taken part of the body, so it starts with whatever followed
    // the 4 bytes of the blank line.
    request.body = data.substr(headerEnd + 4);
    while (request.body.size() < contentLength) {
        const long n = channel.read(buffer, sizeof buffer);
        if (n <= 0) {
            return;
        }
        request.body.append(buffer, static_cast<std::size_t>(n));
    }

    ScriptedResponse response;
    {
        std::unique_lock g(mutex_);
        // Recorded before the response is chosen, so the request is visible to the handler and
        // during any scripted delay.
        requests_.push_back(request);
        if (!queue_.empty()) {
            response = std::move(queue_.front());
            queue_.erase(queue_.begin());
        } else if (handler_) {
            Handler h = handler_;
            // The handler runs unlocked, on a copy, so it may call the server's own methods and
            // does not hold up other connections.
            g.unlock();
            response = h(request);
        } else {
            response = ScriptedResponse::withStatus(500, "no scripted response");
        }
    }

    // Waits in short steps so that stop() and a departed client end it early.
    auto pause = [&](std::chrono::milliseconds total) {
        const auto until = std::chrono::steady_clock::now() + total;
        while (std::chrono::steady_clock::now() < until) {
            if (stopping_.load()) {
                return false;
            }
            // Doubles as the sleep between checks: with a silent client, a 12 ms pause takes about
            // three steps. A zero pause skips the loop and checks nothing.
            if (channel.peerClosed(std::chrono::milliseconds(5))) {
                abandoned_.fetch_add(1);
                return false;
            }
        }
        return true;
    };

    if (!pause(response.delayBeforeHeaders)) {
        return;
    }
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
    for (const auto& [n, v] : response.headers) {
        head += n + ": " + v + "\r\n";
    }
    // The body's end is marked either by the closing connection or by chunked framing; no
    // Content-Length is added here.
    head += response.closeDelimited ? "Connection: close\r\n\r\n" : "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    if (!channel.write(head)) {
        abandoned_.fetch_add(1);
        return;
    }
    auto sendBody = [&](const std::string& bytes) {
        // An empty piece must not be framed: a chunk of size zero would end the body early.
        if (bytes.empty()) {
            return true;
        }
        std::string framed = bytes;
        if (!response.closeDelimited) {
            char size[32];
            // Chunk sizes are hexadecimal: "hello" goes out as "5", a line end, the text and a
            // line end, and a 16-byte piece is announced as "10".
            std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
            framed = size + bytes + "\r\n";
        }
        if (!channel.write(framed)) {
            abandoned_.fetch_add(1);
            return false;
        }
        // Counts body bytes without their framing, and only once the whole piece was written.
        bodyBytesSent_.fetch_add(bytes.size());
        return true;
    };
    for (const auto& chunk : response.chunks) {
        if (!pause(chunk.delayBefore)) {
            return;
        }
        if (!sendBody(chunk.bytes)) {
            return;
        }
    }
    if (response.endless) {
        while (!stopping_.load()) {
            // Asked for one piece at a time until it returns an empty one, the client goes away or
            // the server stops.
            const std::string piece = response.endless();
            if (piece.empty()) {
                break;
            }
            if (!sendBody(piece)) {
                return;
            }
        }
    }
    // The stall comes before the end marker, so meanwhile the client sees an open, unfinished
    // body.
    if (!pause(response.stallAfterChunks)) {
        return;
    }
    if (response.closeDelimited) {
        return;  // the close is the end of the body
    }
    channel.write("0\r\n\r\n");
    // Let the client read the end before the socket closes under it.
    channel.peerClosed(std::chrono::milliseconds(200));
}

}  // namespace kova::test
