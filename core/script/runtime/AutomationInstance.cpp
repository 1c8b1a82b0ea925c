/*
 * Runs one automation as a set of cooperative tasks in script time, measured in beats. The
 * constructor queues the automation's body as the root task; advance then takes tasks from a heap
 * in wake order, runs each until it waits or ends, and updates the ramps. Events passed to post
 * become further tasks, which run in a later turn of the same loop. tasks_ lists the live tasks
 * and schedule_ orders the waiting ones, while taskStore_ owns them all and freeTasks_ holds those
 * ready for reuse. Finishing, stopping and failing all go through clearWork.
 */
#include "script/runtime/AutomationInstance.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "script/runtime/AutomationInternals.h"
#include "script/values/ScriptLanguage.h"

namespace kova {

namespace {

// Vectors are sized for the limits up front, but a caller may raise a limit far beyond what any
// script needs; reserving stops here and anything above grows on demand.
std::size_t reserveFor(long long limit) { return static_cast<std::size_t>(std::clamp(limit, 0LL, 4096LL)); }

// A beat already on a bar line is kept. With 4 beats to a bar, 5 would give 8 and 8 would stay 8.
double nextWholeBar(double beat) {
    const double bar = KOVAScriptLanguage::beatsPerBar;
    return std::ceil(beat / bar) * bar;
}

}  // namespace

// Thrown during advance, the error is caught there and ends the run through failRun, which fills
// in the current line if no location was given.
[[noreturn]] void runtimeFail(const char* code, std::string message, std::optional<SourceLocation> at) {
    throw ScriptRuntimeError(code, std::move(message), at);
}

// The automation and the target are kept as plain pointers and must outlive the instance. The
// start beat is rounded up as the automation asks: quantized to beats, 5.2 becomes 6.
AutomationInstance::AutomationInstance(std::shared_ptr<const Program> program, const CompiledAutomation& automation,
                                       AutomationTarget& target, double nowBeat, RuntimeLimits limits)
    : program_(std::move(program)), automation_(&automation), limits_(limits), target_(&target),
      framePool_(std::make_unique<FramePool>()) {
    switch (automation.quantize) {
        case StartQuantize::none: startBeat_ = nowBeat; break;
        case StartQuantize::beat: startBeat_ = std::ceil(nowBeat); break;
        case StartQuantize::bar: startBeat_ = nextWholeBar(nowBeat); break;
    }
    lastBeat_ = nowBeat;
    currentBeat_ = startBeat_;

    const std::size_t taskCapacity = reserveFor(static_cast<long long>(limits_.maxTasks) + limits_.maxPendingHandlerTasks + 1);
    tasks_.reserve(taskCapacity);
    schedule_.reserve(taskCapacity);
    taskStore_.reserve(taskCapacity);
    freeTasks_.reserve(taskCapacity);
    ramps_.reserve(reserveFor(limits_.maxRamps) + 1);
    handlers_.reserve(reserveFor(limits_.maxHandlers) + 1);
    enabledEffects_.reserve(32);
    argScratch_.reserve(8);
    spine_.reserve(64);

    rootFrame_ = std::make_unique<FrameRef>(framePool_->acquire(automation.slotNames.size()));
    // The id is part of the heap order, and changing it after scheduling is possible only because
    // this task is alone in the heap. With id 0 the root goes first among tasks of equal wake.
    newTask(startBeat_, automation.body, *rootFrame_, false).id = 0;
    nextTaskID_ = 1;
}

AutomationInstance::~AutomationInstance() {
    // Frames go back to the pool before the pool goes.
    clearWork();
    for (auto& task : taskStore_) task->stack.clear();
    rootFrame_.reset();
}

// Reuses a retired task where it can. The returned reference stays valid when the store grows,
// because the store holds pointers. Ids keep rising, so of two tasks with the same wake the older
// runs first.
AutomationInstance::ScriptTask& AutomationInstance::newTask(double wake, const PBody& body, const FrameRef& frame,
                                                           bool isHandler) {
    ScriptTask* task;
    if (!freeTasks_.empty()) {
        task = freeTasks_.back();
        freeTasks_.pop_back();
    } else {
        taskStore_.push_back(std::make_unique<ScriptTask>());
        task = taskStore_.back().get();
        task->stack.reserve(16);
        // Leaves room for every task made so far, so that handing tasks back in removeTask and
        // clearWork needs no allocation, even on the failure path.
        freeTasks_.reserve(taskStore_.size());
    }
    task->id = nextTaskID_++;
    task->wake = wake;
    task->isHandler = isHandler;
    task->line = 0;
    task->stack.clear();
    pushBlock(*task, body, frame, LoopKind::plain);
    tasks_.push_back(task);
    schedule(task);
    return *task;
}

namespace {
// Heap order: the root is the task with the smallest wake, the smaller id on equal wakes.
bool laterThan(const AutomationInstance::ScriptTask* a, const AutomationInstance::ScriptTask* b) {
    // The standard heap functions put the greatest element in front; ordering by "later" makes
    // that the earliest task. Of two tasks waking at 8, id 3 comes before id 5.
    return a->wake > b->wake || (a->wake == b->wake && a->id > b->id);
}
}  // namespace

// A wake must not be changed on its own while the task is in the heap. runTask changes it only on
// a task that takeNextDue has removed.
void AutomationInstance::schedule(ScriptTask* task) {
    schedule_.push_back(task);
    std::push_heap(schedule_.begin(), schedule_.end(), laterThan);
}

// A wake equal to the beat counts as due. The task stays in tasks_, so the caller has to schedule
// it again or remove it.
AutomationInstance::ScriptTask* AutomationInstance::takeNextDue(double beat) {
    if (schedule_.empty() || schedule_.front()->wake > beat) return nullptr;
    std::pop_heap(schedule_.begin(), schedule_.end(), laterThan);
    ScriptTask* task = schedule_.back();
    schedule_.pop_back();
    return task;
}

// The task must already be out of the heap, which is not searched here; otherwise the heap would
// keep pointing at a recycled task. One no longer in tasks_ is left alone, so it cannot enter the
// free list twice.
void AutomationInstance::removeTask(ScriptTask* task) {
    auto it = std::find(tasks_.begin(), tasks_.end(), task);
    if (it == tasks_.end()) return;
    tasks_.erase(it);
    task->stack.clear();
    freeTasks_.push_back(task);
}

// Recycles a task even if it is running at the moment, which is why runTask tests the state before
// it looks at the stack again.
void AutomationInstance::clearWork() {
    for (ScriptTask* task : tasks_) {
        task->stack.clear();
        freeTasks_.push_back(task);
    }
    tasks_.clear();
    schedule_.clear();
    ramps_.clear();
    handlers_.clear();
}

int AutomationInstance::liveHandlerTasks() const {
    int count = 0;
    for (const ScriptTask* task : tasks_) count += task->isHandler ? 1 : 0;
    return count;
}

void AutomationInstance::emit(double beat, TraceKind kind, std::string text, int line,
                              std::optional<ParamAddress> address, std::optional<Value> value) {
    if (!onTrace) return;
    onTrace(TraceEvent(beat, kind, std::move(text), line, std::move(address), std::move(value)));
}

void AutomationInstance::finishRun(AutomationState state, double beat) {
    // Read before the state is moved away. The trace goes out last, so a listener finds the new
    // state and no remaining work.
    const bool finished = state.kind() == AutomationState::Kind::finished;
    state_ = std::move(state);
    clearWork();
    if (tracing()) emit(beat, TraceKind::finish, finished ? "finished" : "stopped", 0);
}

// Returns false only when a breakpoint or a step has paused the script; an ended or paused run
// returns true at once. Script errors do not leave this method but turn into a failed state.
bool AutomationInstance::advance(double x) {
    if (state_.kind() != AutomationState::Kind::running) return true;
    stepOperations_ = 0;
    try {
        // Beat and bar events, only when someone listens for them; at most 64 per call.
        const bool wantsClock = std::any_of(handlers_.begin(), handlers_.end(), [](const Handler& h) {
            return std::holds_alternative<EventKey::Beat>(h.key.value) || std::holds_alternative<EventKey::Bar>(h.key.value);
        });
        if (wantsClock) {
            // Starts at the first whole beat after the last one handled, so none is posted twice
            // in a row. From 3.5 to 6.2 this posts 4, 5 and 6; from exactly 4 it begins at 5.
            double e = std::floor(lastBeat_) + 1;
            if (lastBeat_ < x && e <= x) {
                for (int n = 0; n < 64 && e <= x; ++n, e += 1) {
                    if (e > lastBeat_) post(EventKey::beat(), e);
                    if (std::fmod(e, KOVAScriptLanguage::beatsPerBar) == 0) post(EventKey::bar(), e);
                }
            }
        }
        if (state_.kind() != AutomationState::Kind::running) {
            lastBeat_ = std::max(lastBeat_, x);
            return true;
        }

        // A task that goes back with a wake still within x gets another turn in this call. One
        // waiting a beat at a time from 4, with x at 6.5, runs at 4, 5 and 6 and is left waiting
        // for 7.
        for (;;) {
            ScriptTask* due = takeNextDue(x);
            if (!due) break;
            stats_.maxLatenessBeats = std::max(stats_.maxLatenessBeats, std::max(0.0, lastBeat_ - due->wake));
            finishRamps(due->wake);
            // Script time is the task's own wake, not x, even when the call comes late.
            currentBeat_ = due->wake;
            // On a throw the task is in tasks_ only; failing clears both lists.
            const bool done = runTask(*due);
            if (pausedAtLine_) {
                // The wake is unchanged and the paused statement has not been stepped over, so the
                // next call finds the same task at the same statement. lastBeat_ moves no further
                // than that wake, as the rest up to x is still to be run.
                schedule(due);
                lastBeat_ = std::max(lastBeat_, std::min(due->wake, x));
                return false;
            }
            // If the run ended inside the task, clearWork has already recycled it, and scheduling
            // it again would put a dead task in the heap.
            if (state_.kind() != AutomationState::Kind::running) {
                lastBeat_ = std::max(lastBeat_, x);
                return true;
            }
            if (done) {
                removeTask(due);
            } else {
                schedule(due);
            }
        }
        updateRamps(x);
    } catch (const ScriptRuntimeError& error) {
        failRun(error, x);
        return true;
    } catch (const std::exception& error) {
        failRun(ScriptRuntimeError("E-INTERNAL", error.what(), std::nullopt), x);
        return true;
    }
    lastBeat_ = std::max(lastBeat_, x);
    // A registered handler or a running ramp keeps the automation alive after its last task is
    // gone.
    if (state_.kind() == AutomationState::Kind::running && tasks_.empty() && ramps_.empty() && handlers_.empty()) {
        finishRun(AutomationState::finished(), x);
    }
    return true;
}

// Returns true when the task has nothing left to do or the run is no longer running, and false
// when it has to wait or is paused.
bool AutomationInstance::runTask(ScriptTask& task) {
    for (;;) {
        if (state_.kind() != AutomationState::Kind::running) return true;
        if (task.stack.empty()) return true;
        Activation& top = task.stack.back();
        if (top.pc >= top.body->size()) {
            if (!endOfBlock(task)) return false;
            continue;
        }
        const PStmt& statement = (*top.body)[top.pc];
        const int line = statement.location.line;
        if (stepping || (!breakpoints.empty() && breakpoints.count(line) != 0)) {
            if (skipBreakpointOnce_) {
                skipBreakpointOnce_ = false;
            } else {
                pausedAtLine_ = line;
                task.line = line;
                if (tracing()) emit(currentBeat_, TraceKind::breakpoint, "paused at line " + std::to_string(line), line);
                return false;
            }
        }
        // Moved on before execution, because the statement may push a block, which can relocate
        // the stack and leave `top` dangling. It also makes the block continue behind this
        // statement when control returns.
        ++top.pc;
        task.line = line;
        currentLine_ = line;
        // Charged before the statement runs, so a loop that never waits is still ended by the
        // budget.
        chargeOperations(1, statement.location);
        const std::optional<double> wake = execute(statement, task);
        // A wake at or before the current beat, within a tiny rounding margin, does not suspend
        // the task: at beat 4 a wake of 4 carries straight on, one of 4.5 waits.
        if (wake && currentBeat_ + 1e-12 < *wake) {
            task.wake = *wake;
            return false;
        }
    }
}

void AutomationInstance::post(const EventKey& event, double beat) {
    if (state_.kind() != AutomationState::Kind::running || handlers_.empty()) return;
    for (std::size_t i = 0; i < handlers_.size();) {
        Handler& handler = handlers_[i];
        if (!(handler.key == event)) {
            ++i;
            continue;
        }
        if (liveHandlerTasks() >= limits_.maxPendingHandlerTasks) {
            stats_.droppedEvents += 1;
        } else {
            // An event reported late does not start its handler in the past: beat 7.5 with
            // lastBeat_ at 8 wakes at 8. The task is only queued here.
            newTask(std::max(beat, lastBeat_), *handler.body, handler.frame, true);
            stats_.peakTasks = std::max<long long>(stats_.peakTasks, static_cast<long long>(tasks_.size()));
            if (tracing()) emit(beat, TraceKind::handler, "on " + event.description(), handler.line);
        }
        if (handler.once) {
            // The next handler moves into position i, so the index stays. A dropped event uses up
            // a "once" handler too.
            handlers_.erase(handlers_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

void AutomationInstance::pause(double beat) {
    if (state_.kind() != AutomationState::Kind::running) return;
    state_ = AutomationState::paused();
    pauseBeat_ = beat;
}

void AutomationInstance::resume(double beat) {
    if (state_.kind() != AutomationState::Kind::paused || !pauseBeat_) return;
    // Paused at 10 and resumed at 14, everything moves by 4, so a wake of 12 becomes 16. A resume
    // beat before the pause moves nothing.
    const double shift = std::max(0.0, beat - *pauseBeat_);
    // A uniform shift keeps the schedule's heap order.
    for (ScriptTask* task : tasks_) task->wake += shift;
    for (ActiveRamp& ramp : ramps_) {
        ramp.start += shift;
        ramp.end += shift;
    }
    noteRampEnds();
    // Moving the start as well keeps the pause out of elapsedBeats, and setting lastBeat_ to the
    // resume beat means that beats passed during the pause post no events.
    startBeat_ += shift;
    lastBeat_ = beat;
    pauseBeat_.reset();
    state_ = AutomationState::running();
}

// An ended run keeps its first outcome, since only a live one is stopped; fail follows the same
// rule.
void AutomationInstance::stop() {
    if (state_.isAlive()) finishRun(AutomationState::stopped(), currentBeat_);
}

void AutomationInstance::fail(ScriptRuntimeError error) {
    if (state_.isAlive()) failRun(std::move(error), currentBeat_);
}

// Only prepares the next advance. The skip flag lets the paused statement run instead of pausing
// again at once; when stepping, the statement after it pauses.
void AutomationInstance::continueFromBreakpoint(bool step) {
    stepping = step;
    skipBreakpointOnce_ = true;
    pausedAtLine_.reset();
}

// A xorshift generator: a state of zero would stay zero forever, so rngState_ must not be zero.
// The top 53 bits scaled by 2^-53 give a value from 0 up to but not including 1.
double AutomationInstance::nextRandom() {
    std::uint64_t s = rngState_;
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    rngState_ = s;
    return static_cast<double>(s >> 11) * 0x1.0p-53;
}

std::vector<VariableSnapshot> AutomationInstance::variables() const {
    std::vector<VariableSnapshot> result;
    const Frame& root = **rootFrame_;
    for (std::size_t slot = 0; slot < root.slots.size() && slot < automation_->slotNames.size(); ++slot) {
        const std::string& name = automation_->slotNames[slot];
        // Slots whose name starts with "$" and slots holding no value are left out; only the root
        // frame is read.
        if (name.starts_with("$") || root.slots[slot].kind() == Value::Kind::void_) continue;
        result.push_back({name, root.slots[slot]});
    }
    return result;
}

std::vector<TaskSnapshot> AutomationInstance::taskSnapshots() const {
    std::vector<TaskSnapshot> result;
    for (const ScriptTask* task : tasks_) result.push_back({task->id, task->wake, task->line, task->isHandler});
    return result;
}

std::size_t AutomationInstance::taskCount() const { return tasks_.size(); }

std::size_t AutomationInstance::rampCount() const { return ramps_.size(); }

std::vector<RampSnapshot> AutomationInstance::rampSnapshots() const {
    std::vector<RampSnapshot> result;
    for (const ActiveRamp& r : ramps_) result.push_back({r.address, r.from, r.to, r.start, r.end, r.curve});
    return result;
}

std::vector<std::string> AutomationInstance::handlerDescriptions() const {
    std::vector<std::string> result;
    for (const Handler& h : handlers_) result.push_back("on " + h.key.description() + (h.once ? " once" : ""));
    return result;
}

// Looks through tasks_ rather than the front of the heap, so a task that is out of the heap while
// it runs is counted too.
std::optional<double> AutomationInstance::nextWakeBeat() const {
    std::optional<double> wake;
    for (const ScriptTask* task : tasks_) {
        if (!wake || task->wake < *wake) wake = task->wake;
    }
    return wake;
}

// Zero until a quantized start is reached, when lastBeat_ is still before startBeat_.
double AutomationInstance::elapsedBeats() const { return std::max(0.0, lastBeat_ - startBeat_); }

}  // namespace kova
