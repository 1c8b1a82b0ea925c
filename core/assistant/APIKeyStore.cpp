/*
 * Keeps the assistant's API key in an installed secret backend and produces the shortened form in
 * which it is shown. Saving, loading, deleting and the availability check go through backend(),
 * which hands out the one shared backend under a mutex. Masking and trimming work on the text
 * alone.
 */
#include "assistant/APIKeyStore.h"

#include "assistant/ApplicationID.h"
#include "script/syntax/TextPositions.h"
#include "script/tools/ToolText.h"

#include <memory>
#include <mutex>

namespace kova::APIKeyStore {

namespace {

std::mutex backendMutex;
// Created with the default on the first call. The callers hold backendMutex, because the pointer
// itself is replaced by setBackend.
std::shared_ptr<SecretBackend>& installed() {
    static std::shared_ptr<SecretBackend> b = std::make_shared<LibsecretBackend>();
    return b;
}

}  // namespace

std::string defaultService() { return std::string(applicationID) + ".anthropic"; }

SecretBackend& backend() {
    // The lock covers fetching the pointer, not the use of the backend, so a slow lookup does not
    // hold up other threads. The returned reference does not keep the backend alive.
    std::lock_guard g(backendMutex);
    return *installed();
}

void setBackend(std::shared_ptr<SecretBackend> b) {
    std::lock_guard g(backendMutex);
    // A null pointer brings back the default, so installed() is never left empty and backend() can
    // dereference it unchecked.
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
    // Counted in user-perceived characters, so a combining accent or a flag is never cut.
    const TextPositions characters(key);
    const std::size_t count = characters.characterCount();
    // 7 leading and 4 trailing characters are shown, so from 13 on at least 2 stay hidden: with 13
    // characters the tail starts at index 9 and characters 7 and 8 are left out.
    if (count < 13) {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) {
            out += "\u2022";
        }
        return out;
    }
    return std::string(key.substr(0, characters.byteOffset(7))) + "\u2026" +
           std::string(key.substr(characters.byteOffset(count - 4)));
}

}  // namespace kova::APIKeyStore
