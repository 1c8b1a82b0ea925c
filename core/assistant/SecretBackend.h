#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace kova {

// One secret per (service, account) in a store that only this user on this machine can read.
// Implementations may block (the desktop's store answers over D-Bus): callers keep them off the
// interface thread. No operation throws, and none ever writes the secret anywhere else.
class SecretBackend {
public:
    virtual ~SecretBackend() = default;
    // Stores `secret` in one step, replacing the item of the same service and account; on
    // failure the old item stays as it was.
    virtual bool store(const std::string& service, const std::string& account, const std::string& label,
                       const std::string& secret) = 0;
    // None when nothing is stored, on any error, or when the bytes are not valid UTF-8.
    virtual std::optional<std::string> lookup(const std::string& service, const std::string& account) = 0;
    // True when the store now holds no such item (also when it held none).
    virtual bool remove(const std::string& service, const std::string& account) = 0;
    // None when the store answers; otherwise the reason, fit for the settings page.
    virtual std::optional<std::string> availability() = 0;
};

// The desktop's Secret Service through libsecret: the default collection, attributes
// "service" and "account", items found by those alone.
class LibsecretBackend final : public SecretBackend {
public:
    bool store(const std::string& service, const std::string& account, const std::string& label,
               const std::string& secret) override;
    std::optional<std::string> lookup(const std::string& service, const std::string& account) override;
    bool remove(const std::string& service, const std::string& account) override;
    std::optional<std::string> availability() override;
};

// A store in memory, for tests and for runs without a desktop key store. It can be switched
// to refuse writes or to be unavailable, like a locked or missing key store.
class InMemorySecretBackend final : public SecretBackend {
public:
    bool store(const std::string& service, const std::string& account, const std::string& label,
               const std::string& secret) override;
    std::optional<std::string> lookup(const std::string& service, const std::string& account) override;
    bool remove(const std::string& service, const std::string& account) override;
    std::optional<std::string> availability() override;

    void setRefusesWrites(bool refuses);
    void setAvailable(bool available);
    std::size_t itemCount() const;
    std::optional<std::string> label(const std::string& service, const std::string& account) const;

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::pair<std::string, std::string>> items_;  // → label, secret
    bool refusesWrites_ = false;
    bool available_ = true;
};

}  // namespace kova
