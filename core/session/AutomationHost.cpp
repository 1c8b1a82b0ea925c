/*
 * Keeps the running automations in one list under a recursive lock, and offers control over them,
 * snapshots and a log. A started run reports its trace events to record(), which feeds the log
 * and, for a console run, the captured answer. Stopping marks the instances and leaves it to
 * reap() to move ended runs into the history. Deck events and triggers are queued with a beat
 * instead of being handled on the thread that brings them. Outcomes decided later pass through
 * openDeferred() and settleDeferred(), which tie them to the run that was advancing. Offline
 * rendering drives the ticks by hand, block by block.
 */
#include "session/AutomationHost.h"

#include <algorithm>

namespace kova {

AutomationHost::AutomationHost(DJEngine& engine, SchedulerPlatform platform)
    : engine_(engine), platform_(std::move(platform)), eventLink_(std::make_shared<EventLink>()) {
    // Stored before the callback is installed, so that the very first event already finds the
    // host.
    eventLink_->host.store(this);
    // The callback holds the link, not the host: the destructor empties the link and waits for
    // callbacks already inside it, so a late event never reaches a host that is gone.
    std::weak_ptr<EventLink> weak = eventLink_;
    engine_.setOnEvent([weak](const EngineEvent& event) {
        const std::shared_ptr<EventLink> link = weak.lock();
        if (!link) return;
        // seq_cst on both sides: either the destructor sees this callback in flight, or this
        // callback sees the host cleared.
        link->inFlight.fetch_add(1);
        if (AutomationHost* host = link->host.load()) host->handle(event);
        link->inFlight.fetch_sub(1);
    });
}

// The order matters. The scheduler threads end first, because a tick uses the members. The engine
// then drops the callback, and the link is emptied so that callbacks entering from here on find
// null. The wait comes last: callbacks that had already loaded the host finish while the members
// they use still exist.
AutomationHost::~AutomationHost() {
    shutdown();
    engine_.setOnEvent(nullptr);
    eventLink_->host.store(nullptr);
    while (eventLink_->inFlight.load() != 0) std::this_thread::yield();
}

// ---------------------------------------------------------------------------------------------
// Runs

std::optional<std::int64_t> AutomationHost::start(std::shared_ptr<const Program> program,
                                                  const std::optional<std::string>& automation,
                                                  const std::string& origin) {
    // A null program is refused in the same way as one without automations, and the check is what
    // makes front() valid two lines down.
    if (!program || program->automations.empty()) return std::nullopt;
    const CompiledAutomation* chosen = automation ? program->automation(*automation) : nullptr;
    if (!chosen) chosen = &program->automations.front();

    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Read from the engine, because currentBeat_ may be older; the run, the host's own beat and
    // the "started" line then all agree on one value.
    const ClockState clock = engine_.clock();
    currentBeat_ = clock.beat;
    currentBPM_ = clock.bpm;
    // Ids begin at 1 and are not reused, which leaves 0 free to mean the host itself in the log
    // and in deferred outcomes.
    const std::int64_t id = nextRunID_++;
    auto instance = std::make_unique<AutomationInstance>(program, *chosen, *this, clock.beat, limits);
    const std::string name = chosen->name;
    // The host owns the instance, so the callback can never outlive the host.
    instance->onTrace = [this, id, name](const TraceEvent& event) { record(event, id, name); };
    runs_.push_back(Run{id, origin, std::move(instance)});
    statsValue_.started += 1;
    record(TraceEvent(clock.beat, TraceKind::start, "started", 0), id, name);
    return id;
}

// The pointer leads into runs_, so it holds only under the lock and until a run is added or
// reaped. Null means that no such run is in the list, which is also the case once it has been
// reaped.
AutomationHost::Run* AutomationHost::findRun(std::int64_t id) {
    for (Run& run : runs_) {
        if (run.id == id) return &run;
    }
    return nullptr;
}

void AutomationHost::stop(std::int64_t run) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (Run* r = findRun(run)) r->instance->stop();
    reap();
}

std::size_t AutomationHost::stopMatching(const std::optional<std::string>& name) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // The result is how far reap() shrinks the list: with 3 runs of which 2 match and end, 3 - 1 =
    // 2. A run that had ended by itself but was not yet reaped counts as well.
    const std::size_t before = runs_.size();
    for (Run& run : runs_) {
        if (!name || run.instance->automation().name == *name) run.instance->stop();
    }
    reap();
    return before - runs_.size();
}

void AutomationHost::stopNamed(const std::string& name) {
    stopMatching(name);
}

void AutomationHost::stopAll() {
    stopMatching(std::nullopt);
}

void AutomationHost::pauseNamed(const std::optional<std::string>& name) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (Run& run : runs_) {
        if (!name || run.instance->automation().name == *name) run.instance->pause(currentBeat_);
    }
}

void AutomationHost::resumeNamed(const std::optional<std::string>& name) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (Run& run : runs_) {
        if (!name || run.instance->automation().name == *name) {
            // Only a paused run is resumed. It gets the engine's beat of this moment, not
            // currentBeat_, which may lag behind the clock.
            if (run.instance->state().kind() != AutomationState::Kind::paused) continue;
            run.instance->resume(engine_.clock().beat);
        }
    }
}

// Queues the trigger and returns; no handler runs on the calling thread. The number is not
// range-checked here, so a caller that takes it from user input checks it first, as the console
// does.
void AutomationHost::fire(int trigger) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    pendingEvents_.push_back(PendingEvent{EventKey::trigger(trigger), currentBeat_});
}

void AutomationHost::emergencyStop() {
    double beat = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // Stopping comes before the bypass: the other way round, a tick between the two steps
        // could let a run write to an effect that was just bypassed.
        for (Run& run : runs_) run.instance->stop();
        reap();
        beat = currentBeat_;
    }
    engine_.bypassAllEffects();
    record(TraceEvent(beat, TraceKind::warning,
                      "emergency stop: all automations stopped, all effects bypassed", 0),
           0, "host");
}

void AutomationHost::handle(const EngineEvent& event) {
    // Deck events are queued for the runs, while other kinds only pass through to onEngineEvent.
    // The inner scope ends this function's hold on the lock before that callback is called.
    if (event.kind == EngineEvent::Kind::deck) {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        pendingEvents_.push_back(PendingEvent{EventKey::deck(event.deck, event.name), currentBeat_});
    }
    if (onEngineEvent) onEngineEvent(event);
}

// ---------------------------------------------------------------------------------------------
// Log and history

void AutomationHost::advanceRun(Run& run, double targetBeat) {
    // Nested advances do not happen (a run's actions never advance another run), but the
    // previous value is kept all the same.
    const std::optional<std::int64_t> outer = std::exchange(advancing_, run.id);
    // During this call refuse() and openDeferred() read advancing_ to learn which run is asking.
    // Both take the lock, which is held for the whole advance, so a call from another thread
    // cannot be charged to this run by mistake.
    run.instance->advance(targetBeat);
    advancing_ = outer;
}

void AutomationHost::logWarning(std::int64_t run, const std::string& text) {
    std::string name = "host";
    double beat = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        beat = currentBeat_;
        // The active runs are searched first, then the history. A run that has already dropped out
        // of the history is logged under "host" but keeps its own id.
        if (run != 0) {
            if (Run* active = findRun(run)) {
                name = active->instance->automation().name;
            } else {
                for (const AutomationRunInfo& finished : finishedRuns_) {
                    if (finished.id == run) name = finished.name;
                }
            }
        }
    }
    TraceEvent event;
    event.beat = beat;
    event.kind = TraceKind::warning;
    event.text = text;
    record(event, run, name);
}

void AutomationHost::refuse(double beat, std::string text) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const std::int64_t run = advancing_.value_or(0);
    std::string name = "engine";
    if (run != 0) {
        if (const Run* active = findRun(run)) name = active->instance->automation().name;
    }
    // Captured as a refusal, so that consoleLinesFor() shows an error and takes it as the line's
    // answer; a plain warning would become an info line and leave the question open.
    record(TraceEvent(beat, TraceKind::warning, std::move(text), 0), run, name, Captured::Kind::refusal);
}

std::int64_t AutomationHost::openDeferred(std::string pendingText) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const std::int64_t id = nextDeferredID_++;
    Deferred d;
    d.run = advancing_.value_or(0);
    d.name = "host";
    if (d.run != 0) {
        if (const Run* active = findRun(d.run)) d.name = active->instance->automation().name;
    }
    // Only the run whose console line is being answered gets a captured entry. Its place in
    // captured_ puts the pending line in order among the prints and errors around it.
    if (d.run != 0 && captureRun_ == d.run) {
        d.shownInConsole = true;
        Captured c;
        c.kind = Captured::Kind::deferred;
        c.event.beat = currentBeat_;
        c.event.text = std::move(pendingText);
        c.deferred = id;
        captured_.push_back(std::move(c));
    }
    deferred_.emplace(id, std::move(d));
    return id;
}

// An unknown id or a second call has no effect. The early case arises only on the console's own
// thread: executeConsole() holds the lock from the advance until the answer is built, so another
// thread waits here and then finds consoleLine set. In the early case the entry stays in deferred_
// for consoleLinesFor() to use and erase; otherwise it is erased here.
void AutomationHost::settleDeferred(std::int64_t deferred, bool refused, std::string text) {
    std::optional<ConsoleLine> update;
    std::int64_t run = 0;
    std::string name;
    double beat = 0;
    bool early = false;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        const auto found = deferred_.find(deferred);
        if (found == deferred_.end()) return;
        Deferred& d = found->second;
        if (d.early) return;  // settled once already
        // Copied out because the entry may be erased below, and because the log line and the
        // console update are sent after the lock is released.
        run = d.run;
        name = d.name;
        beat = currentBeat_;
        if (d.shownInConsole && !d.consoleLine) {
            // The console line that asked has not been answered yet (this is its own thread,
            // inside its advance): the outcome becomes the answer. The log line still follows.
            d.early = std::pair(refused, text);
            early = true;
        } else {
            if (d.consoleLine) {
                update = ConsoleLine{*d.consoleLine, refused ? ConsoleLineKind::error : ConsoleLineKind::result, text};
            }
            deferred_.erase(found);
        }
    }
    // Told in the answer already when early: not collected again.
    if (refused) {
        record(TraceEvent(beat, TraceKind::warning, std::move(text), 0), run, name,
               early ? Captured::Kind::none : Captured::Kind::trace);
    }
    if (update && onConsoleUpdate) onConsoleUpdate(*update);
}

void AutomationHost::record(const TraceEvent& event, std::int64_t run, const std::string& name,
                            Captured::Kind capture) {
    AutomationLogLine line;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (captureRun_ && *captureRun_ == run && capture != Captured::Kind::none)
            captured_.push_back(Captured{capture, event, 0});
        // These two kinds stay out of the log. The capture above comes first, so a console run
        // collects them all the same.
        if (event.kind == TraceKind::wait || event.kind == TraceKind::rampEnd) return;
        // The counter goes on rising after clearLog(), so an id is not given to a second line.
        line.id = nextLogID_++;
        line.runID = run;
        line.automation = name;
        line.beat = event.beat;
        line.kind = event.kind;
        line.text = event.text;
        line.line = event.line;
        line.date = std::chrono::system_clock::now();
        log_.push_back(line);
        while (log_.size() > maxLogLines) log_.pop_front();
    }
    // Outside this function's own hold; a caller advancing a run still holds the lock here.
    if (onLog) onLog(line);
}

// Copies everything out of the instance, so the result stays valid after the run is erased. The
// caller holds the lock.
AutomationRunInfo AutomationHost::info(const Run& run) const {
    const AutomationInstance& i = *run.instance;
    AutomationRunInfo r;
    r.id = run.id;
    r.name = i.automation().name;
    r.origin = run.origin;
    r.state = i.state();
    r.elapsedBeats = i.elapsedBeats();
    r.lengthBeats = i.automation().requirements.lengthBeats;
    r.nextWakeBeat = i.nextWakeBeat();
    r.tasks = static_cast<int>(i.taskCount());
    r.ramps = static_cast<int>(i.rampCount());
    r.handlers = i.handlerDescriptions();
    r.stats = i.stats();
    return r;
}

// Works in two passes: ended runs are counted and copied while their instances still exist, then
// erased together, since erasing inside the first loop would invalidate it. Any ended state other
// than failed counts as finished.
void AutomationHost::reap() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (const Run& run : runs_) {
        const AutomationState& state = run.instance->state();
        if (state.isAlive()) continue;
        if (state.kind() == AutomationState::Kind::failed) {
            statsValue_.runtimeErrors += 1;
        } else {
            statsValue_.finished += 1;
        }
        finishedRuns_.push_back(info(run));
        while (finishedRuns_.size() > maxRecentRuns) finishedRuns_.pop_front();
    }
    std::erase_if(runs_, [](const Run& run) { return !run.instance->state().isAlive(); });
}

std::vector<AutomationRunInfo> AutomationHost::activeRuns() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::vector<AutomationRunInfo> out;
    out.reserve(runs_.size());
    for (const Run& run : runs_) out.push_back(info(run));
    return out;
}

bool AutomationHost::isActive(std::int64_t run) const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return std::any_of(runs_.begin(), runs_.end(), [run](const Run& r) { return r.id == run; });
}

std::vector<AutomationRunInfo> AutomationHost::recentRuns() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return {finishedRuns_.begin(), finishedRuns_.end()};
}

std::vector<AutomationLogLine> AutomationHost::logLines() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return {log_.begin(), log_.end()};
}

void AutomationHost::clearLog() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    log_.clear();
}

// ---------------------------------------------------------------------------------------------
// Statistics

SchedulerStats AutomationHost::stats() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    SchedulerStats s = statsValue_;
    const EngineRenderState render = engine_.renderState();
    s.trackedEvents = render.trackedEvents;
    s.lateEvents = render.lateEvents;
    s.maxLateSamples = render.maxLateSamples;
    // The mean is taken over all tracked events, not only the late ones: 300 late samples over 120
    // events give 2.5. With no events it is 0, which avoids dividing by zero.
    s.meanLateSamples =
        render.trackedEvents > 0 ? double(render.totalLateSamples) / double(render.trackedEvents) : 0.0;
    s.droppedControlEvents = engine_.droppedControlEvents();
    return s;
}

void AutomationHost::noteValidationError() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    statsValue_.validationErrors += 1;
}

void AutomationHost::resetStats() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Clears the host's own counters only; the engine's figures are read anew at each stats() call
    // and are not touched here.
    statsValue_ = SchedulerStats();
    lastTickTime_ = 0;
}

// ---------------------------------------------------------------------------------------------
// Offline rendering

std::vector<std::vector<float>> AutomationHost::renderOffline(std::int64_t frames) {
    std::vector<std::vector<float>> out(2);
    // The floor of 16 keeps the loop below moving even if the configured buffer size is 0. With
    // blocks of 512, a request for 1000 frames renders 512 and then 488.
    const std::int64_t block = std::max<std::int64_t>(engine_.configuration().bufferFrames, 16);
    // A negative count reserves nothing and skips the loop, giving two empty channels.
    out[0].reserve(static_cast<std::size_t>(std::max<std::int64_t>(frames, 0)));
    out[1].reserve(out[0].capacity());
    for (std::int64_t done = 0; done < frames;) {
        const std::int64_t n = std::min(frames - done, block);
        std::vector<std::vector<float>> rendered;
        {
            // The gate covers the tick and the block it prepares, and is released between blocks.
            // It is not recursive, so nothing called from this tick may start another offline
            // render.
            std::lock_guard<std::mutex> gate(tickGate_);
            tick();
            rendered = engine_.renderOffline(n, 2);
        }
        out[0].insert(out[0].end(), rendered[0].begin(), rendered[0].end());
        out[1].insert(out[1].end(), rendered[1].begin(), rendered[1].end());
        done += n;
    }
    return out;
}

}  // namespace kova
