#include "features/claude/ClaudeAccess.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QPointer>

#include "assistant/APIKeyStore.h"
#include "midi/WorkQueue.h"
#include "shell/AppModel.h"

namespace kova {

namespace {
std::optional<std::string> maskedFor(const std::optional<std::string>& key) {
    if (!key) return std::nullopt;
    return APIKeyStore::masked(*key);
}
}  // namespace

ClaudeAccess& ClaudeAccess::shared() {
    // Never destroyed: it lives as long as the process, past the application object.
    static ClaudeAccess* const instance = new ClaudeAccess();
    return *instance;
}

ClaudeAccess::ClaudeAccess()
    : service_(APIKeyStore::defaultService()), queue_(std::make_unique<WorkQueue>("kova.claude.keys")) {}

// Not the model's guarded helpers: this object and its serial key-store queue belong to the
// process and outlive every model (the key store must see saves, removals and reads in the order
// asked), some answers have no guard at all, and waitUntilIdle() delivers the answers by sending
// the calls posted to this object.
void ClaudeAccess::post(QPointer<QObject> guard, bool guarded, std::function<void()> apply) {
    QMetaObject::invokeMethod(
        this,
        [target = std::move(guard), guarded, apply = std::move(apply)] {
            if (!guarded || target) apply();
        },
        Qt::QueuedConnection);
}

void ClaudeAccess::setMaskedKey(const std::optional<std::string>& masked) {
    if (maskedKey_ == masked) return;
    maskedKey_ = masked;
    Q_EMIT maskedKeyChanged();
}

void ClaudeAccess::configure(const AppModel& model) {
    if (configured_) return;
    configured_ = true;
    if (model.options().dataDirectory) service_ = APIKeyStore::defaultService() + ".test";
    refresh();
}

void ClaudeAccess::refresh() {
    submit([this, service = service_] {
        const std::optional<std::string> masked = maskedFor(APIKeyStore::load(service));
        post(nullptr, false, [this, masked] { setMaskedKey(masked); });
    });
}

void ClaudeAccess::save(const std::string& key, QObject* guard, std::function<void(bool)> done) {
    const bool guarded = guard != nullptr;
    const std::string trimmed = APIKeyStore::trimmed(key);
    if (trimmed.empty()) {
        post(guard, guarded, [done = std::move(done)] {
            if (done) done(false);
        });
        return;
    }
    submit([this, trimmed, service = service_, guard = QPointer<QObject>(guard), guarded,
                    done = std::move(done)]() mutable {
        const bool stored = APIKeyStore::save(trimmed, service);
        const std::optional<std::string> masked = maskedFor(APIKeyStore::load(service));
        std::optional<std::string> refusal;
        if (!stored) refusal = refusalText(APIKeyStore::availability().has_value());
        post(nullptr, false, [this, masked, refusal] {
            setMaskedKey(masked);
            saveRefusal_ = refusal;
        });
        post(guard, guarded, [done = std::move(done), stored] {
            if (done) done(stored);
        });
    });
}

std::string ClaudeAccess::refusalText(bool storeMissing) {
    if (storeMissing)
        return "No key store is running: start your desktop's keyring (Secret Service, such as GNOME Keyring or "
               "KWallet), then save again.";
    return "The key store refused the key: unlock your desktop's keyring (Secret Service) or allow KOVA DJ to "
           "use it, then save again.";
}

void ClaudeAccess::remove(QObject* guard, std::function<void(bool)> done) {
    const bool guarded = guard != nullptr;
    submit([this, service = service_, guard = QPointer<QObject>(guard), guarded, done = std::move(done)]() mutable {
        const bool removed = APIKeyStore::deleteKey(service);
        const std::optional<std::string> masked = maskedFor(APIKeyStore::load(service));
        post(nullptr, false, [this, masked] { setMaskedKey(masked); });
        post(guard, guarded, [done = std::move(done), removed] {
            if (done) done(removed);
        });
    });
}

void ClaudeAccess::loadKey(QObject* guard, std::function<void(std::optional<std::string>)> done) {
    const bool guarded = guard != nullptr;
    submit([this, service = service_, guard = QPointer<QObject>(guard), guarded, done = std::move(done)]() mutable {
        std::optional<std::string> key = APIKeyStore::load(service);
        post(guard, guarded, [done = std::move(done), key = std::move(key)] {
            if (done) done(key);
        });
    });
}

void ClaudeAccess::submit(std::function<void()> task) {
    ++submitted_;
    queue_->submit(std::move(task));
}

void ClaudeAccess::waitUntilIdle() {
    // A result delivered may start the next call (a save reads the key again): idle once a round
    // delivers what it waited for and starts nothing more.
    std::uint64_t before = 0;
    do {
        before = submitted_;
        queue_->drain();
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    } while (submitted_ != before);
}

void ClaudeAccess::resetForTests() {
    waitUntilIdle();
    service_ = APIKeyStore::defaultService();
    configured_ = false;
    setMaskedKey(std::nullopt);
}

}  // namespace kova

#include "moc_ClaudeAccess.cpp"
