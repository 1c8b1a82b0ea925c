#pragma once

#include "design/ScriptOutcome.h"

#include <QObject>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace kova {

// Design: one shared cache, confined to the main thread. It owns no threads: run() and check()
// evaluate ScriptOutcome::evaluate (value types only) on the pool it is given, the application
// model's one task pool, and the outcome comes back to the main thread only while the cache
// lives; storing it removes the text from running. The model hands its pool over when it is made
// and takes it back when it shuts down (its drain waits for the evaluations); without a pool
// nothing is evaluated. Evaluations are bounded (the simulator's beat and step limits), so they
// never hold a worker the way an import does; mistake checks go one at a time so that a chapter
// full of them never queues ahead of a listing read. Entries are never evicted: a view may ask
// for an outcome on every redraw and only the first request for a text compiles and simulates it.
class ScriptRunCache : public QObject {
    Q_OBJECT
public:
    // Runs `work` off the main thread, then `apply` with its outcome on the main thread while
    // `guard` lives. False when the pool takes no more work.
    using Pool = std::function<bool(QObject* guard, std::function<ScriptOutcome()> work,
                                    std::function<void(ScriptOutcome)> apply)>;

    static ScriptRunCache& shared();

    ScriptRunCache() = default;
    ScriptRunCache(const ScriptRunCache&) = delete;
    ScriptRunCache& operator=(const ScriptRunCache&) = delete;

    // Evaluations from now on run on `pool`, which belongs to `owner`.
    void usePool(const QObject* owner, Pool pool);
    // The owner's pool is going (it drains what it holds and answers nothing more): evaluations
    // under way are forgotten, so their texts can run again on the next pool. Another owner's
    // pool stays.
    void releasePool(const QObject* owner);
    bool hasPool() const { return static_cast<bool>(pool_); }

    // The stored outcome of exactly this text, or null.
    const ScriptOutcome* outcome(const std::string& text) const;
    bool isRunning(const std::string& text) const { return running_.count(text) > 0; }
    // Starts an evaluation unless one of this text is under way (the second caller's simulate
    // flag is then unused); returns at once. A stored outcome stays visible until replaced.
    void run(const std::string& text, bool simulate);
    // Evaluates `text` (compiled and simulated), one check at a time so that a run asked for
    // meanwhile waits behind one check at most, and stores the outcome under `key` rather than
    // under the text: the documentation's examples of mistakes keep theirs under "mistake"
    // followed by the text. Never marks anything as running; a key already being checked is not
    // checked twice at once.
    void check(const std::string& key, const std::string& text);
    // Drops a stored outcome so the next run evaluates afresh.
    void forget(const std::string& text);
    // Evaluations started so far (for tests and diagnostics).
    int evaluationsStarted() const { return started_; }

Q_SIGNALS:
    // A text entered running or its outcome was stored.
    void changed(const QString& text);

private:
    void store(const std::string& text, ScriptOutcome outcome);
    void startNextCheck();

    const QObject* poolOwner_ = nullptr;
    Pool pool_;
    // Raised when a pool is released: an answer of an older pool is dropped.
    std::uint64_t poolGeneration_ = 0;
    std::map<std::string, ScriptOutcome> outcomes_;
    std::set<std::string> running_;
    std::set<std::string> checking_;
    std::deque<std::pair<std::string, std::string>> waitingChecks_;  // key, text
    bool checkUnderWay_ = false;
    int started_ = 0;
};

}  // namespace kova
