#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/DJEngine.h"
#include "script/compiler/Program.h"
#include "script/compiler/ScriptCompiler.h"
#include "script/runtime/AutomationInstance.h"
#include "script/runtime/AutomationTarget.h"
#include "session/AutomationHostRecords.h"
#include "session/SchedulerPlatform.h"

namespace kova {

// Runs compiled automations live against the engine, and keeps what the interface shows of
// them: active runs, the history, a bounded log, the console and the scheduler statistics.
//
// Design: one recursive host lock guards every private field. Callers: the scheduler thread
// (ticks; engine events raised by the service step), the main thread (start, stop, console,
// reads), the MIDI receive thread (triggers, emergency stop) and the session's queues. Lock
// order is host lock, then engine lock, never the reverse: the engine raises its events after
// releasing its own lock, so handle() may take the host lock. Everything a running automation
// does (writes, actions, trace lines) happens on the thread that advances it while that thread
// holds the host lock, so callbacks reached from there (onLog, onEngineEvent, the engine's load
// handler) must hand their work on instead of waiting for another thread that needs the host.
//
// The scheduler thread is owned here: stopScheduler() only asks it to end; shutdown() (also
// run by the destructor) stops and joins every scheduler thread ever started. A generation
// number and a tick gate make sure a thread left over from an earlier start never ticks, and
// never beside the current one.
class AutomationHost : public AutomationTarget {
public:
    static constexpr std::size_t maxLogLines = 2000;
    static constexpr std::size_t maxRecentRuns = 50;
    static constexpr std::uint64_t periodNanos = 4000000;  // scheduler tick spacing

    explicit AutomationHost(DJEngine& engine, SchedulerPlatform platform = SchedulerPlatform::system());
    ~AutomationHost() override;
    AutomationHost(const AutomationHost&) = delete;
    AutomationHost& operator=(const AutomationHost&) = delete;

    DJEngine& engine() const { return engine_; }

    // Set during start-up, before the scheduler runs; not guarded.
    RuntimeLimits limits;
    // How far ahead of the clock each tick evaluates the runs. The settings window changes it
    // while the scheduler runs, so the tick reads it whole (relaxed: a lone value, ordering
    // nothing else, picked up by the next tick). The host clamps nothing.
    std::atomic<double> lookaheadSeconds{0.03};
    std::function<void(const AutomationLogLine&)> onLog;
    std::function<void(const EngineEvent&)> onEngineEvent;
    std::function<std::optional<std::string>(const std::string& name)> scriptSource;
    std::function<std::vector<std::string>()> scriptNames;
    // A console line answered after execute returned (a load that was pending): the line of
    // that id now reads as given. Called on the thread that settled the outcome, outside the
    // host lock; the receiver moves to its own thread and finds the line by its id, which is
    // never reused, so an answer for a line cleared meanwhile finds nothing.
    std::function<void(const ConsoleLine&)> onConsoleUpdate;

    // ---- Runs
    // Starts the automation of that name (the program's first when absent or unmatched); the
    // run's id, or nothing when the program has no automation.
    std::optional<std::int64_t> start(std::shared_ptr<const Program> program,
                                      const std::optional<std::string>& automation,
                                      const std::string& origin);
    void stop(std::int64_t run);
    void stopNamed(const std::string& name);
    void stopAll();
    // Every run of that automation name, or every run when absent.
    void pauseNamed(const std::optional<std::string>& name);
    void resumeNamed(const std::optional<std::string>& name);
    void fire(int trigger);
    // Stops every run and bypasses every effect; decks keep playing.
    void emergencyStop();

    // ---- Snapshots, each taken under the lock
    std::vector<AutomationRunInfo> activeRuns() const;
    // Whether `run` is among activeRuns(), without building every run's info.
    bool isActive(std::int64_t run) const;
    std::vector<AutomationRunInfo> recentRuns() const;  // oldest first
    std::vector<AutomationLogLine> logLines() const;    // oldest first
    // A warning line in the log on behalf of a run (0: the host's own). Any thread; never
    // from a tick's callback while waiting for something the tick needs.
    void logWarning(std::int64_t run, const std::string& text);

    // ---- Outcomes that come later
    // An action whose outcome is decided on another thread (a load by title, searched on the
    // work queue) opens a deferred outcome on the advancing thread, from inside the action, and
    // settles it once, from any thread. A refusal becomes a warning in the log of the run that
    // asked (the host's own, run 0, when none did). When a console line asked, its answer shows
    // `pendingText` as an info line until the outcome takes its place (onConsoleUpdate): a
    // result line with the text when done, an error line when refused. Settled before the
    // console line was answered, the outcome is the answer itself.
    std::int64_t openDeferred(std::string pendingText);
    void settleDeferred(std::int64_t deferred, bool refused, std::string text);
    SchedulerStats stats() const;
    void clearLog();
    void noteValidationError();
    void resetStats();

    // Renders without an audio device, ticking before every block; two lists (left, right).
    // For use while no scheduler thread runs.
    std::vector<std::vector<float>> renderOffline(std::int64_t frames);

    // ---- Scheduler thread
    void startScheduler();
    void stopScheduler();  // returns at once
    void shutdown();       // stops and joins every scheduler thread; not from a tick

    // ---- AutomationTarget: called with the host lock held, on the advancing thread.
    std::optional<Value> read(const ParamAddress& address) override;
    void write(const ParamAddress& address, const Value& value, double atBeat, double rampBeats) override;
    std::optional<std::string> perform(const ActionAddress& action, std::span<const Value> args,
                                       double atBeat) override;
    double clockBPM() const override;

    // ---- Console: one line, answered with the lines to show (the echo first).
    std::vector<ConsoleLine> executeConsole(const std::string& line);

private:
    struct Run {
        std::int64_t id = 0;
        std::string origin;
        std::unique_ptr<AutomationInstance> instance;
    };
    struct PendingEvent {
        EventKey key;
        double beat = 0;
    };
    struct SchedulerWorker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    // What the engine's event callback reaches; outlives the host so that a callback copied
    // by the engine just before the host went away finds it gone instead of dangling.
    struct EventLink {
        std::atomic<AutomationHost*> host{nullptr};
        std::atomic<int> inFlight{0};
    };

    // What a console run collected while it advanced: its trace events, what the engine
    // refused it (also a warning trace of the run) and the outcomes its actions deferred.
    // `none` records a trace event without collecting it (told in the answer another way).
    struct Captured {
        enum class Kind { trace, refusal, deferred, none };
        Kind kind = Kind::trace;
        TraceEvent event;           // trace, refusal; deferred: the pending text in event.text
        std::int64_t deferred = 0;  // deferred: its id
    };
    // One deferred outcome until it is settled and shown.
    struct Deferred {
        std::int64_t run = 0;
        std::string name;              // the run's automation, "host" for run 0
        bool shownInConsole = false;   // a console line asked: it gets a line for the outcome
        std::optional<std::int64_t> consoleLine;  // that line, once the console has answered
        // Settled before the console answered: the answer it gives instead of pending.
        std::optional<std::pair<bool, std::string>> early;
    };

    void handle(const EngineEvent& event);
    void record(const TraceEvent& event, std::int64_t run, const std::string& name,
                Captured::Kind capture = Captured::Kind::trace);
    // What the engine refused the advancing run: a warning in its log (the host's "engine"
    // line, run 0, when no run advances); a console line shows it as an error.
    void refuse(double beat, std::string text);
    // The console lines for what a console run collected; `answered` tells whether one of them
    // is the line's outcome (a print, an error or a refusal) and `pending` whether one waits.
    void consoleLinesFor(std::vector<ConsoleLine>& lines, bool& answered, bool& pending);
    void reap();
    void tick();
    void schedulerLoop(std::uint64_t generation, std::shared_ptr<std::atomic<bool>> done);
    bool schedulerIsCurrent(std::uint64_t generation) const;
    Run* findRun(std::int64_t id);
    // Advances the run, known to it as the advancing run meanwhile. Host lock held.
    void advanceRun(Run& run, double targetBeat);
    AutomationRunInfo info(const Run& run) const;
    // Stops the matching runs (all when `name` is absent), reaps, and gives how many left.
    std::size_t stopMatching(const std::optional<std::string>& name);
    std::int64_t sampleTimeOfBeat(double beat) const;
    std::optional<std::string> performDeck(int deck, const std::string& name, std::span<const Value> args,
                                           std::int64_t at, double beat);
    // A saved script looked up and compiled for "run" before the host lock is taken.
    struct PreparedRun {
        std::optional<std::string> source;
        std::optional<CompileResult> compiled;
    };
    std::vector<ConsoleLine> command(const std::string& name, const std::optional<std::string>& argument,
                                     const PreparedRun& prepared);
    ConsoleLine consoleLine(ConsoleLineKind kind, std::string text);

    DJEngine& engine_;
    const SchedulerPlatform platform_;
    std::shared_ptr<EventLink> eventLink_;

    mutable std::recursive_mutex lock_;
    std::vector<Run> runs_;
    std::deque<AutomationRunInfo> finishedRuns_;
    std::int64_t nextRunID_ = 1;
    std::int64_t nextLogID_ = 1;
    std::int64_t nextConsoleID_ = 1;
    std::deque<AutomationLogLine> log_;
    SchedulerStats statsValue_;
    std::vector<PendingEvent> pendingEvents_;
    std::vector<PendingEvent> tickEvents_;  // the events a tick took; capacity kept
    std::vector<std::int64_t> tickRunIDs_;  // the runs a tick advances; capacity kept
    std::optional<SchedulerWorker> schedulerThread_;
    std::vector<SchedulerWorker> retiredThreads_;
    std::atomic<bool> schedulerRunning_{false};
    std::uint64_t schedulerGeneration_ = 0;
    std::uint64_t lastTickTime_ = 0;
    double currentBeat_ = 0;
    double currentBPM_ = 120;
    std::optional<std::int64_t> captureRun_;
    std::optional<std::int64_t> advancing_;  // set around each advance, under the lock
    std::vector<Captured> captured_;
    std::map<std::int64_t, Deferred> deferred_;
    std::int64_t nextDeferredID_ = 1;

    // Held for a whole tick (service step included), so two ticks never overlap: the engine's
    // service step must have one caller at a time. Never taken while holding lock_.
    std::mutex tickGate_;
};

}  // namespace kova
