#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "script/runtime/AutomationRecords.h"
#include "script/runtime/AutomationTarget.h"
#include "script/compiler/Program.h"

namespace kova {

enum class LoopKind;

// Runs one automation of a compiled program against an AutomationTarget, beat by beat.
//
// Design: a cooperative interpreter driven from outside. The caller (the live host every
// scheduler tick with a lookahead, a debug session in fixed steps) calls advance() with beats
// of the master clock; the instance runs, in beat order, every piece of script due by then and
// returns. It never blocks, sleeps or reads a clock. It is not synchronised: one thread at a
// time calls it, and the target and onTrace are called synchronously on that thread.
//
// The program is shared (immutable) and kept alive by the instance; the target is not owned
// and must outlive the instance. Tasks, frames and activation stacks come from pools that grow
// to the run's high-water mark, so once a script has gone round its loops advance() allocates
// nothing unless onTrace is set (trace text is only formatted for a listener) or the script
// itself builds strings or arrays.
class AutomationInstance {
public:
    // `automation` must be one of `program`'s automations.
    AutomationInstance(std::shared_ptr<const Program> program, const CompiledAutomation& automation,
                       AutomationTarget& target, double nowBeat, RuntimeLimits limits = RuntimeLimits());
    ~AutomationInstance();
    AutomationInstance(const AutomationInstance&) = delete;
    AutomationInstance& operator=(const AutomationInstance&) = delete;

    // Runs everything due up to and including `beat`. False only when execution stopped at a
    // breakpoint or step; true otherwise, also when the instance is not running.
    bool advance(double beat);
    // Delivers an event; starts the matching handlers as new tasks.
    void post(const EventKey& event, double beat);

    void pause(double beat);
    void resume(double beat);
    void stop();
    // Ends a running instance through the one failure path, as a failing statement does: for a
    // bound its owner keeps, such as what a simulation may record.
    void fail(ScriptRuntimeError error);
    // Leaves a breakpoint or step pause; with `step` the next statement pauses again.
    void continueFromBreakpoint(bool step);

    const Program& program() const { return *program_; }
    const CompiledAutomation& automation() const { return *automation_; }
    const RuntimeLimits& limits() const { return limits_; }
    const AutomationState& state() const { return state_; }
    const AutomationStats& stats() const { return stats_; }
    double startBeat() const { return startBeat_; }
    std::optional<int> pausedAtLine() const { return pausedAtLine_; }

    std::function<void(const TraceEvent&)> onTrace;
    std::set<int> breakpoints;
    bool stepping = false;

    std::vector<VariableSnapshot> variables() const;
    std::vector<TaskSnapshot> taskSnapshots() const;
    std::vector<RampSnapshot> rampSnapshots() const;
    // The sizes of the two lists above without building them (the live scheduler counts every tick).
    std::size_t taskCount() const;
    std::size_t rampCount() const;
    std::vector<std::string> handlerDescriptions() const;
    std::optional<double> nextWakeBeat() const;
    double elapsedBeats() const;

    // The next value of the run's random sequence (xorshift64, shifts 13, 7, 17), in [0, 1).
    double nextRandom();

    struct Frame;
    class FrameRef;
    class FramePool;
    struct Activation;
    struct ScriptTask;
    struct Handler;
    struct ActiveRamp;
    struct Flow;

private:
    // Scheduling (AutomationInstance.cpp).
    bool runTask(ScriptTask& task);
    bool endOfBlock(ScriptTask& task);
    ScriptTask& newTask(double wake, const PBody& body, const FrameRef& frame, bool isHandler);
    void removeTask(ScriptTask* task);
    void schedule(ScriptTask* task);
    ScriptTask* takeNextDue(double beat);
    void clearWork();
    void finishRun(AutomationState state, double beat);
    int liveHandlerTasks() const;

    // Statements (AutomationStatements.cpp).
    std::optional<double> execute(const PStmt& statement, ScriptTask& task);
    Activation& pushBlock(ScriptTask& task, const PBody& body, const FrameRef& frame, LoopKind kind);

    // Expressions and functions (RuntimeEvaluator.cpp).
    Value eval(const PExpr& expr, Frame& frame, int depth);
    Value evalNode(const PExpr& expr, Frame& frame, int depth);
    Value callFunction(int index, const std::vector<PExprPtr>& args, SourceLocation at, Frame& frame, int depth);
    Flow runFunctionBody(const PBody& body, Frame& frame, int depth);

    // Ramps (AutomationRamps.cpp).
    void startRamp(const PRamp& ramp, double lengthBeats, RampCurve curve, Frame& frame);
    void finishRamps(double beat);
    void updateRamps(double beat);
    void removeRampsOn(const ParamAddress& address);
    void noteRampEnds();

    // Budgets and failure (AutomationBudget.cpp).
    // Inline: charged for nearly every node a script runs.
    void chargeOperations(int count, const std::optional<SourceLocation>& at) {
        stepOperations_ += count;
        stats_.operations += count;
        if (stepOperations_ > limits_.maxOperationsPerStep || stats_.operations > limits_.maxTotalOperations) {
            overBudget(at);
        }
    }
    [[noreturn]] void overBudget(const std::optional<SourceLocation>& at);
    void chargeCommand(SourceLocation at);
    void failRun(ScriptRuntimeError error, double beat);

    // Parameter values, durations and positions (ParameterValues.cpp).
    ParamAddress address(const PPath& path, Frame& frame, SourceLocation at);
    Value conform(const Value& value, const ParamDef& def, SourceLocation at);
    double beatsOf(const PExpr& expr, Frame& frame, const char* label, SourceLocation at);
    double anchorBeat(const PAnchor& anchor, Frame& frame, SourceLocation at);
    double tempo() const;   // clockBPM, never below 20 (a NaN tempo counts as 20)

    void emit(double beat, TraceKind kind, std::string text, int line,
              std::optional<ParamAddress> address = std::nullopt, std::optional<Value> value = std::nullopt);
    bool tracing() const { return static_cast<bool>(onTrace); }

    std::shared_ptr<const Program> program_;
    const CompiledAutomation* automation_;
    RuntimeLimits limits_;
    AutomationState state_;
    AutomationStats stats_;
    double startBeat_ = 0;
    std::optional<int> pausedAtLine_;
    AutomationTarget* target_;

    // Pools first: everything below holds frames and tasks taken from them.
    std::unique_ptr<FramePool> framePool_;
    std::vector<std::unique_ptr<ScriptTask>> taskStore_;
    std::vector<ScriptTask*> freeTasks_;

    std::vector<ScriptTask*> tasks_;      // creation order
    // Every live task except the one running, as a min-heap on (wake, id): picking the next
    // task due is logarithmic instead of a scan of all tasks.
    std::vector<ScriptTask*> schedule_;
    std::vector<ActiveRamp> ramps_;
    double earliestRampEnd_ = 0;          // smallest end beat among ramps_, when there are any
    std::vector<Handler> handlers_;
    std::vector<ActionAddress> enabledEffects_;
    std::unique_ptr<FrameRef> rootFrame_;
    int nextTaskID_ = 1;
    double lastBeat_ = 0;
    long long stepOperations_ = 0;
    double commandWindowStart_ = 0;
    long long commandsInWindow_ = 0;
    std::uint64_t rngState_ = 0x2545F4914F6CDD1DULL;
    bool skipBreakpointOnce_ = false;
    std::optional<double> pauseBeat_;
    double currentBeat_ = 0;
    int currentLine_ = 0;

    std::vector<Value> argScratch_;            // action arguments, reused
    std::vector<const PExpr*> spine_;          // left spines of operator chains, reused
};

}  // namespace kova
