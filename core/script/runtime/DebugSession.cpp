/*
 * Runs one compiled automation offline against a simulated rig and records its trace, the curves
 * of the parameters it writes and the spans in which decks play. The run loop steps the rig, posts
 * deck events and due triggers, advances the instance and samples the rig, until the script ends,
 * a limit is met or a breakpoint pauses it. Trace events arrive through a callback while the
 * instance advances. A paused session re-enters the same loop, and results can be copied at any
 * point or moved out.
 */
#include "script/runtime/DebugSession.h"

#include <algorithm>

#include "script/values/FormatNumber.h"

namespace kova {

DebugSession::DebugSession(std::shared_ptr<const Program> program, const CompiledAutomation& automation,
                           const SimulationConfig& config)
    : config_(config) {
    // Comes first because everything below is built from the configuration. The rig must exist
    // before the instance, which is handed a reference to it.
    validate(config_);
    rig_ = std::make_unique<SimulatedRig>(config_);
    instance_ = std::make_unique<AutomationInstance>(std::move(program), automation, *rig_, 0.0, config_.limits);

    const std::size_t deckCount = rig_->decks().size();
    playSpans_.assign(deckCount, {});
    playStart_.assign(deckCount, std::nullopt);
    for (std::size_t i = 0; i < deckCount; ++i) {
        if (rig_->decks()[i].playing) playStart_[i] = 0.0;
    }
    triggers_ = config_.triggers;
    // The run loop walks the triggers with a single index and so needs them in ascending order.
    // The stable sort keeps triggers on the same beat in their configured order.
    std::stable_sort(triggers_.begin(), triggers_.end(),
                     [](const SimulatedTrigger& a, const SimulatedTrigger& b) { return a.beat < b.beat; });

    // The session owns the instance, so the callback never outlives the session it points to.
    instance_->onTrace = [this](const TraceEvent& event) { collect(event); };
    trace_.emplace_back(0.0, TraceKind::start,
                        "start \"" + automation.name + "\" at " + formatNumber(config_.bpm, 3) + " BPM", 0);
}

DebugSession::Sampled& DebugSession::noteWritten(const ParamAddress& address) {
    // The index is remembered rather than an address, so it stays right while the list grows. For
    // a known address emplace changes nothing and the old index is used.
    auto [it, added] = writtenIndex_.emplace(address, written_.size());
    if (added) written_.push_back({address, nullptr});
    return written_[it->second];
}

// The curve is created with its first point, so a parameter without numeric values gets none. The
// cached pointer spares a map lookup on each sample.
std::vector<CurvePoint>& DebugSession::curveOf(Sampled& sampled) {
    if (!sampled.points) sampled.points = &curves_[sampled.address];
    return *sampled.points;
}

void DebugSession::collect(const TraceEvent& event) {
    recordedBytes_ += sizeof(TraceEvent) + event.text.size();
    TraceEvent& recorded = trace_.emplace_back(event);
    // Recorded beats count from the start of the automation, not from the rig's zero.
    recorded.beat = event.beat - instance_->startBeat();
    if (!recorded.address) return;
    const ParamAddress& address = *recorded.address;
    if (recorded.kind == TraceKind::write || recorded.kind == TraceKind::ramp) noteWritten(address);
    // The start of a ramp gives no point; its course is filled in by sample after each step.
    if (recorded.kind == TraceKind::write || recorded.kind == TraceKind::rampEnd) {
        // Strings, decks, arrays and void give no point.
        if (const std::optional<double> value = recorded.value ? recorded.value->scalar() : std::nullopt) {
            curveOf(noteWritten(address)).push_back({recorded.beat, *value});
            recordedBytes_ += sizeof(CurvePoint);
        }
    }
}

bool DebugSession::isOver() const { return !instance_->state().isAlive() || timedOut_; }

void DebugSession::deliverDeckEvents() {
    rig_->drainEvents(events_);
    for (const SimulatedRig::QueuedEvent& queued : events_) instance_->post(queued.event, queued.beat);
}

void DebugSession::run() {
    if (isPaused() || isOver()) return;
    // Runs what is due at the current beat before time moves, which also finishes a beat
    // interrupted by a breakpoint.
    if (!instance_->advance(rig_->beat())) return;
    const double step = config_.stepsPerBeat < 2 ? 1.0 : 1.0 / config_.stepsPerBeat;
    while (instance_->state().isAlive()) {
        // A hair of tolerance so that steps which do not add up exactly (thirds, fifths) do not
        // take one step past the limit.
        if (rig_->beat() >= config_.maxBeats - 1e-9) {
            timedOut_ = true;
            break;
        }
        // Checked before each step, which can add at most one step's budget of operations.
        if (recordedBytes_ > SimulationBounds::maxRecordedBytes) {
            instance_->fail(ScriptRuntimeError(
                "E-LIMIT",
                "The simulation recorded more than " +
                    std::to_string(SimulationBounds::maxRecordedBytes >> 20) +
                    " MB of trace and curves: print less often or simulate fewer beats.",
                std::nullopt));
            break;
        }
        rig_->step(step);
        deliverDeckEvents();
        // A trigger keeps its own beat even when the step goes past it: with steps of 0.25, one
        // set for 2.1 is posted after the step to 2.25, marked 2.1.
        while (nextTrigger_ < triggers_.size() && triggers_[nextTrigger_].beat <= rig_->beat()) {
            const SimulatedTrigger& trigger = triggers_[nextTrigger_++];
            instance_->post(EventKey::trigger(trigger.number), trigger.beat);
        }
        const bool paused = !instance_->advance(rig_->beat());
        // Picks up deck events caused by the script's own actions in this step; the instance
        // handles them on a later advance.
        deliverDeckEvents();
        sample();
        // Returns without closing the play spans, because the decks may go on playing after the
        // pause.
        if (paused) return;
    }
    closeSpans();
}

void DebugSession::resume() {
    instance_->continueFromBreakpoint(false);
    run();
}

void DebugSession::stepOver() {
    instance_->continueFromBreakpoint(true);
    run();
}

void DebugSession::sample() {
    const double t = now();
    for (Sampled& sampled : written_) {
        const std::optional<Value> value = rig_->read(sampled.address);
        const std::optional<double> number = value ? value->scalar() : std::nullopt;
        if (!number) continue;
        std::vector<CurvePoint>& points = curveOf(sampled);
        // Unchanged values are left out, so a gap between two points means the value held.
        if (!points.empty() && points.back().value == *number) continue;
        points.push_back({t, *number});
        recordedBytes_ += sizeof(CurvePoint);
    }
    for (std::size_t i = 0; i < playStart_.size(); ++i) {
        const bool playing = rig_->decks()[i].playing;
        if (playing && !playStart_[i]) {
            playStart_[i] = t;
        } else if (!playing && playStart_[i]) {
            playSpans_[i].push_back({*playStart_[i], std::max(t, *playStart_[i])});
            playStart_[i].reset();
        }
    }
}

void DebugSession::closeSpans() {
    const double t = now();
    for (std::size_t i = 0; i < playStart_.size(); ++i) {
        if (!playStart_[i]) continue;
        playSpans_[i].push_back({*playStart_[i], std::max(t, *playStart_[i])});
        playStart_[i].reset();
    }
}

SimulationResult DebugSession::result() const {
    SimulationResult result;
    result.trace = trace_;
    result.curves = curves_;
    fillResult(result);
    return result;
}

SimulationResult DebugSession::takeResult() {
    SimulationResult result;
    result.trace = std::move(trace_);
    result.curves = std::move(curves_);
    trace_.clear();
    curves_.clear();
    // The cached pointers led into the map that was just moved away; cleared, they are looked up
    // afresh.
    for (Sampled& sampled : written_) sampled.points = nullptr;
    fillResult(result);
    return result;
}

void DebugSession::fillResult(SimulationResult& result) const {
    result.playSpans = playSpans_;
    const double t = now();
    for (std::size_t i = 0; i < playStart_.size(); ++i) {
        // A deck still playing gets a provisional end in the result only. The session's own span
        // stays open, so a result can be taken during a pause.
        if (playStart_[i]) result.playSpans[i].push_back({*playStart_[i], std::max(t, *playStart_[i])});
    }
    result.state = instance_->state();
    result.beats = std::max(t, 0.0);
    result.timedOut = timedOut_;
    result.stats = instance_->stats();
    result.finalVariables = instance_->variables();
}

}  // namespace kova
