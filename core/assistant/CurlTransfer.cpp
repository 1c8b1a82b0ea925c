/*
 * Performs one HTTP exchange with libcurl on the calling thread, passing the body to a sink piece
 * by piece. run() sets up the handles, then alternates between letting curl work and waiting,
 * checking for cancellation and timeouts in between. The two static callbacks run inside that loop
 * on the same thread and report back through members: headers, status, time of the last byte, and
 * why the sink ended the transfer. run() does not reset these results, so each exchange needs a
 * fresh object.
 */
#include "assistant/CurlTransfer.h"

#include "files/AsciiText.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace kova {

void ensureCurlGlobalInit() {
    // curl's global setup has to come before any handle is created, and several transfers may
    // start at once; later callers wait here until the first has finished it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlTransfer::CurlTransfer(TransferRequest request, TransferPolicy policy)
    : request_(std::move(request)), policy_(std::move(policy)) {}

// curl calls this once per header line, terminator included and without a trailing zero. Returning
// anything but n would abort the transfer, so lines that are skipped still return n.
std::size_t CurlTransfer::headerCallback(char* data, std::size_t size, std::size_t count, void* self) {
    auto* t = static_cast<CurlTransfer*>(self);
    const std::size_t n = size * count;
    t->lastByte_ = std::chrono::steady_clock::now();
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    if (line.substr(0, 5) == "HTTP/") {
        // A new status line (after 100 Continue, for instance) starts a new header set.
        t->headers_.clear();
        return n;
    }
    const std::size_t colon = line.find(':');
    // The blank line that ends the headers has no colon and is dropped here.
    if (colon == std::string_view::npos) {
        return n;
    }
    // Names are lowercased so that lookups need not care how the server wrote them: "Retry-After:
    // 12" is kept as "retry-after" with the value "12".
    const std::string name = AsciiText::lowercased(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
        value.remove_suffix(1);
    }
    t->headers_.emplace(std::move(name), std::string(value));
    return n;
}

std::size_t CurlTransfer::writeCallback(char* data, std::size_t size, std::size_t count, void* self) {
    auto* t = static_cast<CurlTransfer*>(self);
    const std::size_t n = size * count;
    t->lastByte_ = std::chrono::steady_clock::now();
    // 0 means not read yet. The status is fetched before the first piece goes to the sink, so the
    // sink can already tell an error body from an answer.
    if (t->status_ == 0) {
        long code = 0;
        curl_easy_getinfo(static_cast<CURL*>(t->easy_), CURLINFO_RESPONSE_CODE, &code);
        t->status_ = code;
    }
    // No exception may cross libcurl's C frames: keep it and abort the transfer.
    try {
        if (!(*t->sink_)(*t, std::string_view(data, n))) {
            // Returning 0 makes curl end with a write error. This flag lets run() tell a
            // deliberate stop from a real failure.
            t->stoppedBySink_ = true;
            return 0;
        }
    } catch (...) {
        t->pending_ = std::current_exception();
        return 0;
    }
    return n;
}

namespace {

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

// Locals are destroyed in reverse order, so the multi handle goes before the easy handle, and the
// header list before both. The request's strings must stay unchanged throughout, as curl reads the
// body from them without copying it.
CurlTransfer::Outcome CurlTransfer::run(std::stop_token stop, const BodySink& onBody) {
    ensureCurlGlobalInit();
    sink_ = &onBody;
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) {
        errorText_ = "The network library could not be started.";
        return Outcome::failed;
    }
    easy_ = easy.get();
    CURL* e = easy.get();
    // Starts out empty, so an empty buffer at the end means that curl gave no detail.
    char errorBuffer[CURL_ERROR_SIZE] = {0};

    std::unique_ptr<curl_slist, ListDeleter> headerList;
    for (const auto& [name, value] : request_.headers) {
        const std::string line = name + ": " + value;
        // On failure curl returns null and leaves the old list intact, still owned by headerList.
        // Only after success is the old pointer released, since resetting without that would free
        // the nodes the new list contains.
        curl_slist* next = curl_slist_append(headerList.get(), line.c_str());
        if (!next) {
            errorText_ = "Out of memory.";
            return Outcome::failed;
        }
        (void)headerList.release();
        headerList.reset(next);
    }
    // curl would otherwise add "Expect: 100-continue" to larger bodies and wait for it.
    if (curl_slist* next = curl_slist_append(headerList.get(), "Expect:")) {
        (void)headerList.release();
        headerList.reset(next);
    }

    const char* protocols = policy_.allowPlainHTTP ? "http,https" : "https";
    curl_easy_setopt(e, CURLOPT_URL, request_.url.c_str());
    // Keeps curl from using signals for timeouts, which is unsuitable when transfers run on
    // several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    // A redirect is handed to the caller as an ordinary response, so the request headers are not
    // sent on to another address.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // Verbose output would print the request headers, and those can carry the API key.
    curl_easy_setopt(e, CURLOPT_VERBOSE, 0L);
    // With no file given, curl keeps its default certificate authorities.
    if (!policy_.caFile.empty()) {
        curl_easy_setopt(e, CURLOPT_CAINFO, policy_.caFile.c_str());
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headerList.get());
    if (request_.method == "POST") {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        // The explicit size lets the body contain zero bytes, as curl would otherwise measure it
        // as a C string.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, request_.body.data());
    } else {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &CurlTransfer::headerCallback);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlTransfer::writeCallback);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 1L);

    if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) {
        errorText_ = "The network library could not be started.";
        return Outcome::failed;
    }
    // The stop callback below is declared after the multi handle and so is destroyed first. Its
    // destructor waits for a call running on another thread, so the wakeup cannot reach a handle
    // that is already gone.
    CURLM* m = multi.get();
    // Wakes the poll below at once when the caller cancels; curl_multi_wakeup is thread-safe.
    std::stop_callback wake(stop, [m] { curl_multi_wakeup(m); });

    const auto start = std::chrono::steady_clock::now();
    // Idle time counts from the start, so connecting and waiting for the first byte fall under the
    // idle limit too.
    lastByte_ = start;
    Outcome outcome = Outcome::completed;
    CURLcode result = CURLE_OK;
    bool finished = false;
    while (!finished) {
        int running = 0;
        curl_multi_perform(m, &running);
        int queued = 0;
        // Only one transfer is attached, so any completion message is about it.
        while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
            if (msg->msg == CURLMSG_DONE) {
                result = msg->data.result;
                finished = true;
            }
        }
        // Checked before cancellation and the timeouts, so a transfer that has just finished keeps
        // its result even if a stop arrives at the same moment.
        if (finished || running == 0) {
            finished = true;
            break;
        }
        if (pending_) {
            break;
        }
        if (stop.stop_requested()) {
            outcome = Outcome::cancelled;
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        const auto idleLeft = policy_.idleTimeout - (now - lastByte_);
        const auto totalLeft = policy_.totalTimeout - (now - start);
        if (idleLeft <= std::chrono::steady_clock::duration::zero() ||
            totalLeft <= std::chrono::steady_clock::duration::zero()) {
            outcome = Outcome::timedOut;
            errorText_ = "The request timed out.";
            break;
        }
        // Waits until the nearer deadline but at most about 200 ms. The cast rounds down, so the
        // extra millisecond avoids a zero wait just before a deadline: 0.4 ms left gives 1 ms, and
        // 5 s left gives 201 ms.
        const auto wait = std::min({std::chrono::duration_cast<std::chrono::milliseconds>(idleLeft),
                                    std::chrono::duration_cast<std::chrono::milliseconds>(totalLeft),
                                    std::chrono::milliseconds(200)}) + std::chrono::milliseconds(1);
        curl_multi_poll(m, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
    // A response without a body never reaches writeCallback, so its status is read here. It stays
    // 0 when no response arrived.
    if (status_ == 0) {
        long code = 0;
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
        status_ = code;
    }
    // The handle is detached before either one is cleaned up. The two members are cleared because
    // they point to objects that do not outlive this call.
    curl_multi_remove_handle(m, e);
    easy_ = nullptr;
    sink_ = nullptr;
    // Comes first because curl reports the aborted write as an error of its own; the caller gets
    // the sink's original exception instead.
    if (pending_) {
        std::rethrow_exception(pending_);
    }
    if (outcome != Outcome::completed) {
        return outcome;
    }
    // Must precede the check of result, which holds a write error after a deliberate stop.
    if (stoppedBySink_) {
        return Outcome::stopped;
    }
    if (result != CURLE_OK) {
        errorText_ = errorBuffer[0] != '\0' ? std::string(errorBuffer) : std::string(curl_easy_strerror(result));
        // This is a timeout curl detected itself; those measured in the loop have already returned
        // through outcome.
        if (result == CURLE_OPERATION_TIMEDOUT) {
            return Outcome::timedOut;
        }
        return Outcome::failed;
    }
    return Outcome::completed;
}

}  // namespace kova
