#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "script/values/ParamAddress.h"
#include "script/values/RampCurve.h"
#include "script/runtime/ScriptRuntimeError.h"
#include "script/values/Value.h"

namespace kova {

// Bounds of one automation run. Callers copy the defaults and adjust fields before creating an
// instance; the instance never changes them.
struct RuntimeLimits {
    int maxOperationsPerStep = 20000;   // operations between two returns of advance
    int maxTotalOperations = 5000000;   // operations over the whole run
    int maxTasks = 256;                 // tasks alive when an 'at' block is scheduled
    int maxRamps = 128;                 // simultaneous ramps
    int maxHandlers = 32;               // installed event handlers
    int maxCommandsPerBeat = 512;       // writes, ramp starts and actions within one beat
    int maxLoopIterations = 10000;      // iterations of one repeat, range for or every loop
    int maxCallDepth = 16;              // nested procedure calls in a task, function calls in an expression
    int maxArrayLength = 256;           // carried for callers; the instance checks no array against it
    double maxSpanBeats = 100000;       // any duration, wait, ramp length or position offset
    int maxPendingHandlerTasks = 64;    // handler tasks waiting or running at once

    bool operator==(const RuntimeLimits&) const = default;
};

// Where a run stands. failed carries the error that ended it; finished means the automation ran
// out of work; stopped means a caller or a 'stop' statement ended it.
class AutomationState {
public:
    enum class Kind { failed, running, paused, finished, stopped };

    AutomationState() = default;  // running
    static AutomationState running() { return AutomationState(Kind::running); }
    static AutomationState paused() { return AutomationState(Kind::paused); }
    static AutomationState finished() { return AutomationState(Kind::finished); }
    static AutomationState stopped() { return AutomationState(Kind::stopped); }
    static AutomationState failed(ScriptRuntimeError error);

    Kind kind() const { return kind_; }
    // The error of a failed state, else null.
    const ScriptRuntimeError* error() const { return error_ ? &*error_ : nullptr; }
    bool isAlive() const { return kind_ == Kind::running || kind_ == Kind::paused; }

    // "failed", "running", "paused", "finished", "stopped".
    std::string_view name() const;

    bool operator==(const AutomationState&) const = default;

private:
    explicit AutomationState(Kind kind) : kind_(kind) {}
    Kind kind_ = Kind::running;
    std::optional<ScriptRuntimeError> error_;
};

// Counters of one run, all zero at start.
struct AutomationStats {
    long long operations = 0;
    long long writes = 0;
    long long rampWrites = 0;
    long long actions = 0;
    long long clampedValues = 0;
    long long droppedEvents = 0;
    long long peakTasks = 0;
    long long peakRamps = 0;
    double maxLatenessBeats = 0;

    bool operator==(const AutomationStats&) const = default;
};

enum class TraceKind { start, write, action, wait, spawn, ramp, rampEnd, handler, event, print, warning, error, finish, breakpoint };

// The raw value equals the case name ("rampEnd"); reading is exact and case-sensitive.
std::string_view toString(TraceKind kind);
std::optional<TraceKind> traceKindFromString(std::string_view text);

// One line of a run's trace.
struct TraceEvent {
    double beat = 0;
    TraceKind kind = TraceKind::start;
    std::string text;
    int line = 0;                          // script line, 0 when none
    std::optional<ParamAddress> address;   // write, ramp and rampEnd lines
    std::optional<Value> value;            // the same lines

    TraceEvent() = default;
    TraceEvent(double beat, TraceKind kind, std::string text, int line,
               std::optional<ParamAddress> address = std::nullopt, std::optional<Value> value = std::nullopt)
        : beat(beat), kind(kind), text(std::move(text)), line(line), address(std::move(address)), value(std::move(value)) {}

    bool operator==(const TraceEvent&) const = default;
};

struct TaskSnapshot {
    int id = 0;
    double wakeBeat = 0;
    int line = 0;          // last line executed or paused at; 0 before the first statement
    bool isHandler = false;
    bool operator==(const TaskSnapshot&) const = default;
};

struct RampSnapshot {
    ParamAddress address;
    double from = 0;
    double to = 0;
    double startBeat = 0;
    double endBeat = 0;
    RampCurve curve = RampCurve::linear;
    bool operator==(const RampSnapshot&) const = default;
};

struct VariableSnapshot {
    std::string name;
    Value value;
    bool operator==(const VariableSnapshot&) const = default;
};

}  // namespace kova
