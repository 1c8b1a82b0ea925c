#include "assistant/APIKeyStore.h"

#include "assistant/ApplicationID.h"
#include "script/tools/ToolText.h"

#include <utf8proc.h>

#include <memory>
#include <mutex>
#include <vector>

namespace kova::APIKeyStore {

namespace {

std::mutex backendMutex;
std::shared_ptr<SecretBackend>& installed() {
    static std::shared_ptr<SecretBackend> b = std::make_shared<LibsecretBackend>();
    return b;
}

std::vector<std::string_view> graphemes(std::string_view text) {
    std::vector<std::string_view> out;
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    std::size_t at = 0;
    std::size_t clusterStart = 0;
    utf8proc_int32_t previous = -1;
    utf8proc_int32_t state = 0;
    while (at < text.size()) {
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t n = utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(text.size() - at), &cp);
        if (n <= 0) {
            // A broken byte stands alone.
            n = 1;
            cp = 0xFFFD;
        }
        if (previous >= 0 && utf8proc_grapheme_break_stateful(previous, cp, &state)) {
            out.push_back(text.substr(clusterStart, at - clusterStart));
            clusterStart = at;
        }
        previous = cp;
        at += static_cast<std::size_t>(n);
    }
    if (at > clusterStart) {
        out.push_back(text.substr(clusterStart, at - clusterStart));
    }
    return out;
}

}  // namespace

std::string defaultService() { return std::string(applicationID) + ".anthropic"; }

SecretBackend& backend() {
    std::lock_guard g(backendMutex);
    return *installed();
}

void setBackend(std::shared_ptr<SecretBackend> b) {
    std::lock_guard g(backendMutex);
    installed() = b ? std::move(b) : std::make_shared<LibsecretBackend>();
}

std::string trimmed(std::string_view key) { return std::string(ToolText::trimWhitespaceAndNewlines(key)); }

bool save(std::string_view key, const std::string& service) {
    const std::string value = trimmed(key);
    SecretBackend& store = backend();
    if (value.empty()) {
        return store.remove(service, std::string(account));
    }
    return store.store(service, std::string(account), std::string(label), value);
}

std::optional<std::string> load(const std::string& service) { return backend().lookup(service, std::string(account)); }

bool deleteKey(const std::string& service) { return backend().remove(service, std::string(account)); }

std::optional<std::string> availability() { return backend().availability(); }

std::string masked(std::string_view key) {
    const auto clusters = graphemes(key);
    std::string out;
    if (clusters.size() < 13) {
        for (std::size_t i = 0; i < clusters.size(); ++i) {
            out += "\u2022";
        }
        return out;
    }
    for (std::size_t i = 0; i < 7; ++i) {
        out += clusters[i];
    }
    out += "\u2026";
    for (std::size_t i = clusters.size() - 4; i < clusters.size(); ++i) {
        out += clusters[i];
    }
    return out;
}

}  // namespace kova::APIKeyStore
