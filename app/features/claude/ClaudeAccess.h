#pragma once

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kova {

class AppModel;
class WorkQueue;

// Whether a key for the AI service is stored, in masked form only, and the one way to store,
// replace or remove it. Claude Studio and the AI settings page share the one instance, so a
// change on either shows on the other at once. The first configure() of the process fixes the
// key store's service name: a run on a separate data folder (KOVADataDir) uses its own name
// (".test" added), so it never reads or overwrites the everyday key.
//
// Design: the object lives on the main thread and its fields change only there. Every key-store
// call may block on D-Bus, so loads, saves and removals run in submission order on one serial
// queue of their own and report back to the main thread; a result for a caller goes through a
// guard (dropped when the caller is gone). The key itself travels only between the caller, the
// queue and the store: it is never kept here, logged or placed in a signal.
class ClaudeAccess : public QObject {
    Q_OBJECT
public:
    static ClaudeAccess& shared();

    // APIKeyStore::masked of the stored key; none when no key is stored (or not yet read).
    const std::optional<std::string>& maskedKey() const { return maskedKey_; }
    const std::string& service() const { return service_; }
    bool configured() const { return configured_; }

    // Once per process: the service name from the model's launch options, then refresh().
    // Later calls do nothing, also with another model.
    void configure(const AppModel& model);
    // Reads the stored key again and updates maskedKey.
    void refresh();
    // Stores the key trimmed of white space and line breaks, replacing the stored one in one
    // step. `done(true)` when stored; false for a blank key (nothing written, maskedKey not
    // read again) or a refused write, which leaves the previous key and its maskedKey as they
    // were.
    void save(const std::string& key, QObject* guard = nullptr, std::function<void(bool)> done = {});
    // Why the last refused save was refused and what to do, set before its `done(false)` runs;
    // none after a save that stored the key.
    const std::optional<std::string>& saveRefusal() const { return saveRefusal_; }
    // The text for a refused save: the store is not running, or it answered and refused.
    static std::string refusalText(bool storeMissing);
    // `done(true)` when no key is stored afterwards (also when none was).
    void remove(QObject* guard = nullptr, std::function<void(bool)> done = {});
    // The stored key for a request; `done` runs on the main thread while `guard` lives.
    void loadKey(QObject* guard, std::function<void(std::optional<std::string>)> done);

    // Tests: waits for the key-store queue and delivers its results.
    void waitUntilIdle();
    // Tests: how many key-store calls were started so far.
    std::uint64_t callsStarted() const { return submitted_; }
    // Tests: a fresh process as far as this object knows.
    void resetForTests();

Q_SIGNALS:
    void maskedKeyChanged();

private:
    ClaudeAccess();
    void setMaskedKey(const std::optional<std::string>& masked);
    // Runs `apply` on the main thread, on this object, unless `guard` was given and is gone.
    void post(QPointer<QObject> guard, bool guarded, std::function<void()> apply);
    // Every key-store call goes through here, counted for waitUntilIdle.
    void submit(std::function<void()> task);

    std::optional<std::string> maskedKey_;
    std::optional<std::string> saveRefusal_;
    std::string service_;
    bool configured_ = false;
    std::unique_ptr<WorkQueue> queue_;
    std::uint64_t submitted_ = 0;  // main thread only, like every field here
};

}  // namespace kova
