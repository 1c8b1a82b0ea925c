#include "design/ScriptRunCache.h"

#include <QPointer>

namespace kova {

ScriptRunCache& ScriptRunCache::shared() {
    static ScriptRunCache cache;
    return cache;
}

ScriptRunCache::ScriptRunCache() { pool_.setMaxThreadCount(std::max(2, QThread::idealThreadCount() / 2)); }

ScriptRunCache::~ScriptRunCache() { pool_.waitForDone(); }

const ScriptOutcome* ScriptRunCache::outcome(const std::string& text) const {
    const auto found = outcomes_.find(text);
    return found == outcomes_.end() ? nullptr : &found->second;
}

void ScriptRunCache::run(const std::string& text, bool simulate) {
    if (running_.count(text) > 0) return;
    running_.insert(text);
    ++started_;
    Q_EMIT changed(QString::fromStdString(text));
    QPointer<ScriptRunCache> self(this);
    pool_.start([self, text, simulate] {
        ScriptOutcome result = ScriptOutcome::evaluate(text, simulate);
        // Back to the main thread; a cache gone by then (process end) takes nothing.
        QMetaObject::invokeMethod(
            self.data(), [self, text, result = std::move(result)]() mutable {
                if (self) self->store(text, std::move(result));
            },
            Qt::QueuedConnection);
    });
}

void ScriptRunCache::check(const std::string& key, const std::string& text) {
    if (!checking_.insert(key).second) return;
    ++started_;
    QPointer<ScriptRunCache> self(this);
    // Priority orders the pool's queue: runs (0) the user asked for go first.
    pool_.start(
        [self, key, text] {
            ScriptOutcome result = ScriptOutcome::evaluate(text, true);
            QMetaObject::invokeMethod(
                self.data(), [self, key, result = std::move(result)]() mutable {
                    if (!self) return;
                    self->checking_.erase(key);
                    self->store(key, std::move(result));
                },
                Qt::QueuedConnection);
        },
        -1);
}

void ScriptRunCache::store(const std::string& text, ScriptOutcome outcome) {
    outcomes_[text] = std::move(outcome);
    running_.erase(text);
    Q_EMIT changed(QString::fromStdString(text));
}

void ScriptRunCache::forget(const std::string& text) {
    if (outcomes_.erase(text) > 0) Q_EMIT changed(QString::fromStdString(text));
}

void ScriptRunCache::shutdown() { pool_.waitForDone(); }

}  // namespace kova
