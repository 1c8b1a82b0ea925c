#pragma once

#include "assistant/SecretBackend.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kova {

// The user's own API key for the AI service, kept only in the key store (never in a file, a
// log or the settings), and the masked form in which it is ever shown.
//
// Every operation may block on the key store's D-Bus service: callers run them off the
// interface thread. The backend defaults to the desktop's Secret Service; tests and runs
// without one install another with `setBackend` before first use.
namespace APIKeyStore {

inline constexpr std::string_view account = "api-key";
inline constexpr std::string_view label = "KOVA DJ \u2013 Anthropic API key";

// The application id followed by ".anthropic".
std::string defaultService();

// Stores the key trimmed of Unicode white space and line breaks, in one step: on failure the
// previous key stays. An empty trimmed key removes any stored key instead (true when the store
// is then without one).
bool save(std::string_view key, const std::string& service = defaultService());
std::optional<std::string> load(const std::string& service = defaultService());
// True when the store is now without a key for the service.
bool deleteKey(const std::string& service = defaultService());
// Under 13 user-perceived characters: one "•" each; otherwise the first 7, "…" and the last 4.
std::string masked(std::string_view key);
// None when the key store answers; otherwise a clear reason for the settings page.
std::optional<std::string> availability();

// The trimming `save` applies.
std::string trimmed(std::string_view key);

SecretBackend& backend();
void setBackend(std::shared_ptr<SecretBackend> backend);

}  // namespace APIKeyStore

}  // namespace kova
