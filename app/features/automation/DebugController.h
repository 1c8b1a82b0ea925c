#pragma once

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "features/automation/SimSettings.h"
#include "script/compiler/Program.h"
#include "script/runtime/AutomationRecords.h"
#include "script/runtime/SimulationConfig.h"

namespace kova {

class DebugSession;
class WorkQueue;

// A value copy of a debug session, taken on the debugger's queue.
struct DebugSnapshot {
    std::optional<int> pausedLine;  // absent unless paused and alive and not timed out
    double beat = 0;
    double startBeat = 0;
    AutomationState state;
    bool timedOut = false;
    bool isOver = false;  // no longer alive, or timed out
    std::vector<VariableSnapshot> variables;
    std::vector<TaskSnapshot> tasks;
    std::vector<RampSnapshot> ramps;
    std::vector<std::string> handlers;
    std::vector<TraceEvent> trace;
    AutomationStats stats;
};

// The studio's current debug session.
struct DebugState {
    QUuid docID;
    std::string title;
    std::string automation;
    std::string source;  // the exact text debugged; line numbers refer to it
    SimSettings settings;
    DebugSnapshot snapshot;
};

// Runs one debug session at a time on a serial queue of its own, never on the live engine.
//
// Design: the studio calls in on the main thread; the session, its rig and its automation live
// on the queue ("<application id>.debugger") and are touched only there, one operation at a
// time in the order asked. Every answer is a snapshot copied on the queue and handed back on
// the main thread, only while the given receiver lives. shutdown() (also the destructor) drops
// queued work, waits for the running operation and joins the queue's thread.
class DebugController {
public:
    // The outcome of a start: a snapshot, or the text of a configuration the rig refuses.
    struct Started {
        std::optional<DebugSnapshot> snapshot;
        std::optional<std::string> error;
    };

    DebugController();
    ~DebugController();
    DebugController(const DebugController&) = delete;
    DebugController& operator=(const DebugController&) = delete;

    // A new session of `automation` (one of the program's), replacing the current one: the
    // breakpoints are set, stepping is on exactly when there are none (so a session without
    // breakpoints stops at its first statement), and it runs to its first stop.
    void start(std::shared_ptr<const Program> program, std::string automation, SimulationConfig config,
               std::set<int> breakpoints, QObject* receiver, std::function<void(Started)> reply);
    // Continues to the next breakpoint, the end or the beat limit; nothing without a session.
    void resume(std::set<int> breakpoints, QObject* receiver,
                std::function<void(std::optional<DebugSnapshot>)> reply);
    // Stops again before the next statement; nothing without a session.
    void step(std::set<int> breakpoints, QObject* receiver,
              std::function<void(std::optional<DebugSnapshot>)> reply);
    // Drops the session after any operation already asked for; returns at once.
    void end();

    // Waits until the queue has nothing due or running (tests).
    void drain();
    void shutdown();

    static DebugSnapshot snapshot(const DebugSession& session);

private:
    void advance(bool stepping, std::set<int> breakpoints, QObject* receiver,
                 std::function<void(std::optional<DebugSnapshot>)> reply);

    std::unique_ptr<WorkQueue> queue_;
    // Read and written on the queue only; shared with its tasks.
    std::shared_ptr<std::unique_ptr<DebugSession>> session_;
};

}  // namespace kova
