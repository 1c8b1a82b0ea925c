#pragma once

#include "design/ScriptOutcome.h"

#include <QObject>
#include <QThreadPool>

#include <map>
#include <set>
#include <string>

namespace kova {

// Design: one shared cache, confined to the main thread. run() starts ScriptOutcome::evaluate
// on the cache's own task pool (value types only, so several texts may evaluate at once); the
// result comes back to the main thread as a queued call that stores it and removes the text
// from running. shutdown() joins the pool; the entry calls it before the application ends.
// Entries are never evicted: a view may ask for an outcome on every redraw and only the first
// request for a text compiles and simulates it.
class ScriptRunCache : public QObject {
    Q_OBJECT
public:
    static ScriptRunCache& shared();

    ScriptRunCache();
    ~ScriptRunCache() override;
    ScriptRunCache(const ScriptRunCache&) = delete;
    ScriptRunCache& operator=(const ScriptRunCache&) = delete;

    // The stored outcome of exactly this text, or null.
    const ScriptOutcome* outcome(const std::string& text) const;
    bool isRunning(const std::string& text) const { return running_.count(text) > 0; }
    // Starts an evaluation unless one of this text is under way (the second caller's simulate
    // flag is then unused); returns at once. A stored outcome stays visible until replaced.
    void run(const std::string& text, bool simulate);
    // Evaluates `text` (compiled and simulated) at a priority below every run and stores the
    // outcome under `key` rather than under the text: the documentation's examples of mistakes
    // keep theirs under "mistake" followed by the text. Never marks anything as running; a key
    // already being checked is not checked twice at once.
    void check(const std::string& key, const std::string& text);
    // Drops a stored outcome so the next run evaluates afresh.
    void forget(const std::string& text);
    // Evaluations started so far (for tests and diagnostics).
    int evaluationsStarted() const { return started_; }
    // Waits for every evaluation under way; main thread.
    void shutdown();

Q_SIGNALS:
    // A text entered running or its outcome was stored.
    void changed(const QString& text);

private:
    void store(const std::string& text, ScriptOutcome outcome);

    std::map<std::string, ScriptOutcome> outcomes_;
    std::set<std::string> running_;
    std::set<std::string> checking_;
    int started_ = 0;
    QThreadPool pool_;
};

}  // namespace kova
