/*
 * Keeps secrets under a service and account pair, either in the desktop's Secret Service or in a
 * map guarded by a mutex. Both stores report failure as false or an empty optional and drop the
 * details; availability() is the call that gives a reason in words. Both run a found secret
 * through the same UTF-8 check, so an unreadable one looks like a missing one.
 */
#include "assistant/SecretBackend.h"

#include <libsecret/secret.h>

#include <utf8proc.h>

namespace kova {

namespace {

// The generic schema matched by attributes only, so the items read the same whichever
// program wrote them under this service name.
const SecretSchema* schema() {
    // The entry with a null name ends the attribute list. The object is static because callers
    // receive a pointer to it.
    static const SecretSchema s = {
        "org.freedesktop.Secret.Generic",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

// Decodes one code point at a time and moves on by the bytes it used. For the bytes C3 A9 FF the
// first step takes two, then FF fails and the result is false. Empty text is valid.
bool validUTF8(const std::string& text) {
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        const utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        // Negative values are decoding errors. Zero is refused too, since it would keep the loop
        // on the same byte.
        if (n <= 0) {
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

}  // namespace

bool LibsecretBackend::store(const std::string& service, const std::string& account, const std::string& label,
                             const std::string& secret) {
    GError* error = nullptr;
    // libsecret replaces the item with the same attributes in place, so a refused write
    // leaves the old secret where it was.
    const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                                   nullptr, &error, "service", service.c_str(), "account",
                                                   account.c_str(), nullptr);
    // A set error belongs to this caller and has to be freed on this path.
    if (error) {
        g_error_free(error);
        return false;
    }
    // A false result without an error still counts as a failed write.
    return ok != FALSE;
}

// The text libsecret returns is owned here, so each path that received one hands it back through
// secret_password_free, which clears the memory before releasing it.
std::optional<std::string> LibsecretBackend::lookup(const std::string& service, const std::string& account) {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", service.c_str(), "account",
                                                account.c_str(), nullptr);
    if (error) {
        g_error_free(error);
        if (secret) {
            secret_password_free(secret);
        }
        return std::nullopt;
    }
    // Null without an error means that no item matched.
    if (!secret) {
        return std::nullopt;
    }
    // Copied and released before the check, so neither return below has libsecret memory left to
    // free.
    std::string value(secret);
    secret_password_free(secret);
    if (!validUTF8(value)) {
        return std::nullopt;
    }
    return value;
}

bool LibsecretBackend::remove(const std::string& service, const std::string& account) {
    GError* error = nullptr;
    // The call's own result is ignored because it is also false when nothing matched; only an
    // error means that the removal failed.
    secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "account", account.c_str(),
                               nullptr);
    if (error) {
        g_error_free(error);
        return false;
    }
    return true;
}

// Asking for an open session makes the service take part in an exchange, so success shows that it
// answers. It does not show that the collection is unlocked.
std::optional<std::string> LibsecretBackend::availability() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (error) {
        g_error_free(error);
        if (service) {
            g_object_unref(service);
        }
        return std::string(
            "No key store is available: the desktop's Secret Service (such as GNOME Keyring or KWallet) did not "
            "answer. The API key cannot be saved until one is running.");
    }
    // Gives back the reference this call received.
    if (service) {
        g_object_unref(service);
    }
    return std::nullopt;
}

bool InMemorySecretBackend::store(const std::string& service, const std::string& account, const std::string& label,
                                  const std::string& secret) {
    std::lock_guard g(mutex_);
    // Tested before the map is touched, so a refused write keeps the old label and secret.
    if (!available_ || refusesWrites_) {
        return false;
    }
    items_[{service, account}] = {label, secret};
    return true;
}

std::optional<std::string> InMemorySecretBackend::lookup(const std::string& service, const std::string& account) {
    std::lock_guard g(mutex_);
    // Refusing writes does not stop reads; only an unavailable store does.
    if (!available_) {
        return std::nullopt;
    }
    auto it = items_.find({service, account});
    if (it == items_.end() || !validUTF8(it->second.second)) {
        return std::nullopt;
    }
    return it->second.second;
}

bool InMemorySecretBackend::remove(const std::string& service, const std::string& account) {
    std::lock_guard g(mutex_);
    if (!available_ || refusesWrites_) {
        return false;
    }
    // Erasing a missing key does nothing, so the result is true in that case as well.
    items_.erase({service, account});
    return true;
}

std::optional<std::string> InMemorySecretBackend::availability() {
    std::lock_guard g(mutex_);
    // A store that merely refuses writes still reports itself as available.
    if (!available_) {
        return std::string("No key store is available.");
    }
    return std::nullopt;
}

void InMemorySecretBackend::setRefusesWrites(bool refuses) {
    std::lock_guard g(mutex_);
    refusesWrites_ = refuses;
}

// The items stay in the map while the store is unavailable and can be read again once it is
// switched back.
void InMemorySecretBackend::setAvailable(bool available) {
    std::lock_guard g(mutex_);
    available_ = available;
}

// Ignores both switches, so the contents can be checked even while the store is unavailable.
std::size_t InMemorySecretBackend::itemCount() const {
    std::lock_guard g(mutex_);
    return items_.size();
}

std::optional<std::string> InMemorySecretBackend::label(const std::string& service, const std::string& account) const {
    std::lock_guard g(mutex_);
    auto it = items_.find({service, account});
    return it == items_.end() ? std::nullopt : std::optional<std::string>(it->second.first);
}

}  // namespace kova
