#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>

class QTimer;

namespace kova {

// Deferred work of the studio on the main thread: debounced validations and editor moves made
// on a later turn of the event loop. Tests put a clock of their own in its place.
class StudioTimers {
public:
    using Handle = std::uint64_t;
    virtual ~StudioTimers() = default;
    // Runs `action` on the main thread after `delay`, never inside this call, even for 0.
    virtual Handle schedule(std::chrono::milliseconds delay, std::function<void()> action) = 0;
    // The action does not run; unknown or spent handles are ignored.
    virtual void cancel(Handle handle) = 0;
};

// Qt's single-shot timers; pending ones die with the object.
class QtStudioTimers final : public StudioTimers {
public:
    QtStudioTimers();
    ~QtStudioTimers() override;
    Handle schedule(std::chrono::milliseconds delay, std::function<void()> action) override;
    void cancel(Handle handle) override;

private:
    QObject owner_;
    std::map<Handle, QPointer<QTimer>> timers_;
    Handle next_ = 0;
};

}  // namespace kova
