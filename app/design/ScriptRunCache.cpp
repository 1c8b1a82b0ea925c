/*
 * Evaluates script texts on a borrowed pool and keeps the outcomes by key. A run goes to the pool
 * at once, while checks pass through a queue whose next entry starts when the previous answer
 * arrives. Both end in store(), which announces the change. Each submission remembers the pool
 * generation, so an answer that outlives a released pool is ignored.
 */
#include "design/ScriptRunCache.h"

namespace kova {

ScriptRunCache& ScriptRunCache::shared() {
    static ScriptRunCache cache;
    return cache;
}

void ScriptRunCache::usePool(const QObject* owner, Pool pool) {
    poolOwner_ = owner;
    pool_ = std::move(pool);
    startNextCheck();
}

void ScriptRunCache::releasePool(const QObject* owner) {
    if (owner != poolOwner_) return;
    poolOwner_ = nullptr;
    pool_ = nullptr;
    ++poolGeneration_;
    checkUnderWay_ = false;
    waitingChecks_.clear();
    checking_.clear();
    // The set is emptied before the signals go out, so a slot that asks isRunning() gets the new
    // answer, and the loop walks a copy that slots cannot alter.
    const std::set<std::string> dropped = std::exchange(running_, {});
    for (const std::string& text : dropped) Q_EMIT changed(QString::fromStdString(text));
}

const ScriptOutcome* ScriptRunCache::outcome(const std::string& text) const {
    const auto found = outcomes_.find(text);
    return found == outcomes_.end() ? nullptr : &found->second;
}

void ScriptRunCache::run(const std::string& text, bool simulate) {
    if (running_.count(text) > 0 || !pool_) return;
    const std::uint64_t generation = poolGeneration_;
    const bool submitted = pool_(
        this, [text, simulate] { return ScriptOutcome::evaluate(text, simulate); },
        [this, text, generation](ScriptOutcome result) {
            // An evaluation begun in generation 0 is dropped here once releasePool() has raised
            // the count to 1.
            if (generation == poolGeneration_) store(text, std::move(result));
        });
    if (!submitted) return;
    running_.insert(text);
    ++started_;
    Q_EMIT changed(QString::fromStdString(text));
}

void ScriptRunCache::check(const std::string& key, const std::string& text) {
    if (!checking_.insert(key).second) return;
    waitingChecks_.emplace_back(key, text);
    startNextCheck();
}

void ScriptRunCache::startNextCheck() {
    if (checkUnderWay_ || !pool_ || waitingChecks_.empty()) return;
    auto [key, text] = std::move(waitingChecks_.front());
    waitingChecks_.pop_front();
    const std::uint64_t generation = poolGeneration_;
    const bool submitted = pool_(
        this, [text = std::move(text)] { return ScriptOutcome::evaluate(text, true); },
        [this, key, generation](ScriptOutcome result) {
            if (generation != poolGeneration_) return;
            // Must be cleared before startNextCheck() below, which returns at once while a check
            // is under way.
            checkUnderWay_ = false;
            checking_.erase(key);
            store(key, std::move(result));
            startNextCheck();
        });
    if (!submitted) {
        // A refused check gives up its key, so that a later check() can queue it again.
        checking_.erase(key);
        return;
    }
    checkUnderWay_ = true;
    ++started_;
}

void ScriptRunCache::store(const std::string& text, ScriptOutcome outcome) {
    outcomes_[text] = std::move(outcome);
    running_.erase(text);
    Q_EMIT changed(QString::fromStdString(text));
}

void ScriptRunCache::forget(const std::string& text) {
    if (outcomes_.erase(text) > 0) Q_EMIT changed(QString::fromStdString(text));
}

}  // namespace kova

#include "moc_ScriptRunCache.cpp"
