#pragma once

#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "script/runtime/AutomationInstance.h"
#include "script/runtime/SimulatedRig.h"
#include "script/runtime/SimulationConfig.h"

namespace kova {

// One simulation that can stop and go on: owns a SimulatedRig and an AutomationInstance
// running against it, advances both in fixed steps, delivers deck events and scheduled
// triggers, and records the trace, the curves of written parameters and the play spans.
//
// Design: single owner, one thread at a time (the simulator calls it synchronously; the
// studio's debugger drives it on one serial queue). Callers set the instance's breakpoints and
// stepping flag before the first run(). All recorded beats count from the instance's start
// beat, which in a session equals the rig's beat.
class DebugSession {
public:
    // Throws SimulationConfigError for a configuration that cannot be simulated (see validate).
    // `automation` must be one of `program`'s automations.
    DebugSession(std::shared_ptr<const Program> program, const CompiledAutomation& automation,
                 const SimulationConfig& config);
    DebugSession(const DebugSession&) = delete;
    DebugSession& operator=(const DebugSession&) = delete;

    // Advances until the automation ends, pauses at a breakpoint or step, or reaches the limit.
    void run();
    // Continue after a pause without stepping, or stopping again at the next line run.
    void resume();
    void stepOver();

    bool isPaused() const { return instance_->pausedAtLine().has_value(); }
    bool isOver() const;
    double beat() const { return rig_->beat(); }
    // The session so far; open play spans are reported closed at the current beat.
    SimulationResult result() const;
    // The same, moving the trace and curves out instead of copying them; for a caller that is
    // done with the session.
    SimulationResult takeResult();

    SimulatedRig& rig() { return *rig_; }
    const SimulatedRig& rig() const { return *rig_; }
    AutomationInstance& instance() { return *instance_; }
    const AutomationInstance& instance() const { return *instance_; }
    const SimulationConfig& config() const { return config_; }
    const std::vector<TraceEvent>& trace() const { return trace_; }
    const std::map<ParamAddress, std::vector<CurvePoint>, ParamAddressLess>& curves() const { return curves_; }
    const std::vector<std::vector<PlaySpan>>& playSpans() const { return playSpans_; }
    bool timedOut() const { return timedOut_; }

private:
    void collect(const TraceEvent& event);
    void deliverDeckEvents();
    void sample();
    void closeSpans();
    double now() const { return rig_->beat() - instance_->startBeat(); }

    SimulationConfig config_;
    std::unique_ptr<SimulatedRig> rig_;
    std::unique_ptr<AutomationInstance> instance_;
    std::vector<TraceEvent> trace_;
    std::map<ParamAddress, std::vector<CurvePoint>, ParamAddressLess> curves_;
    std::vector<std::vector<PlaySpan>> playSpans_;
    bool timedOut_ = false;
    std::size_t recordedBytes_ = 0;  // trace and curves, counted as they grow (SimulationBounds)
    std::vector<std::optional<double>> playStart_;
    std::vector<SimulatedTrigger> triggers_;   // not fired yet, in order of beat
    std::size_t nextTrigger_ = 0;
    // Every address written or ramped, with its curve once it has one (map nodes are stable).
    struct Sampled {
        ParamAddress address;
        std::vector<CurvePoint>* points = nullptr;
    };
    std::map<ParamAddress, std::size_t, ParamAddressLess> writtenIndex_;
    std::vector<Sampled> written_;
    std::vector<SimulatedRig::QueuedEvent> events_;   // reused for every drain
    Sampled& noteWritten(const ParamAddress& address);
    std::vector<CurvePoint>& curveOf(Sampled& sampled);
    void fillResult(SimulationResult& result) const;
};

}  // namespace kova
