/*
 * Keeps a debug session on a serial queue and lets the main thread steer it. Each start, resume or
 * step packs its arguments into a task; the task changes the shared session, copies a snapshot on
 * the queue and sends it back through the guarded reply. Tasks run in the order submitted, so an
 * end asked for after a step takes effect once that step is done.
 */
#include "features/automation/DebugController.h"

#include "assistant/ApplicationID.h"
#include "midi/WorkQueue.h"
#include "script/runtime/DebugSession.h"
#include "shell/AppModel.h"

namespace kova {

// The outer pointer is made here and shared with each task that touches the session, so tasks need
// no pointer to the controller. An empty inner pointer means there is no session.
DebugController::DebugController()
    : queue_(std::make_unique<WorkQueue>(std::string(applicationID) + ".debugger")),
      session_(std::make_shared<std::unique_ptr<DebugSession>>()) {}

DebugController::~DebugController() { shutdown(); }

void DebugController::shutdown() {
    queue_->shutdown();
    // The queue's thread is gone: the session may be dropped here.
    session_->reset();
}

void DebugController::drain() { queue_->drain(); }

DebugSnapshot DebugController::snapshot(const DebugSession& session) {
    const AutomationInstance& instance = session.instance();
    DebugSnapshot s;
    s.state = instance.state();
    s.timedOut = session.timedOut();
    // A timed-out session counts as over even if its automation is still alive, and the paused
    // line is then left absent.
    s.isOver = !s.state.isAlive() || s.timedOut;
    if (!s.isOver) s.pausedLine = instance.pausedAtLine();
    s.beat = session.rig().beat();
    s.startBeat = instance.startBeat();
    s.variables = instance.variables();
    s.tasks = instance.taskSnapshots();
    s.ramps = instance.rampSnapshots();
    s.handlers = instance.handlerDescriptions();
    s.trace = session.trace();
    s.stats = instance.stats();
    return s;
}

void DebugController::start(std::shared_ptr<const Program> program, std::string automation, SimulationConfig config,
                            std::set<int> breakpoints, QObject* receiver, std::function<void(Started)> reply) {
    // Arguments are moved into the task, so nothing on the queue refers to the caller's stack.
    queue_->submit([session = session_, program = std::move(program), automation = std::move(automation),
                    config = std::move(config), breakpoints = std::move(breakpoints),
                    back = AppModel::guardedReturn(receiver, std::move(reply))]() mutable {
        Started started;
        // A null program and an unknown name give the same error, and the previous session stays
        // in place.
        const CompiledAutomation* compiled = program ? program->automation(automation) : nullptr;
        if (compiled == nullptr) {
            started.error = "The script defines no automation.";
        } else {
            try {
                // The new session is built before the old one is replaced, so a configuration
                // refused by the constructor leaves the old session as it was.
                auto next = std::make_unique<DebugSession>(program, *compiled, config);
                next->instance().breakpoints = breakpoints;
                next->instance().stepping = breakpoints.empty();
                *session = std::move(next);
                (*session)->run();
                started.snapshot = snapshot(**session);
            } catch (const SimulationConfigError& error) {
                started.error = error.what();
            }
        }
        back(std::move(started));
    });
}

void DebugController::advance(bool stepping, std::set<int> breakpoints, QObject* receiver,
                              std::function<void(std::optional<DebugSnapshot>)> reply) {
    queue_->submit([session = session_, stepping, breakpoints = std::move(breakpoints),
                    back = AppModel::guardedReturn(receiver, std::move(reply))]() mutable {
        std::optional<DebugSnapshot> answer;
        // Without a session the answer stays empty, but the reply is still sent. With one, the
        // breakpoints are replaced before it moves, so changes made while it was paused count for
        // this move.
        if (*session) {
            (*session)->instance().breakpoints = breakpoints;
            if (stepping)
                (*session)->stepOver();
            else
                (*session)->resume();
            answer = snapshot(**session);
        }
        back(std::move(answer));
    });
}

void DebugController::resume(std::set<int> breakpoints, QObject* receiver,
                             std::function<void(std::optional<DebugSnapshot>)> reply) {
    advance(false, std::move(breakpoints), receiver, std::move(reply));
}

void DebugController::step(std::set<int> breakpoints, QObject* receiver,
                           std::function<void(std::optional<DebugSnapshot>)> reply) {
    advance(true, std::move(breakpoints), receiver, std::move(reply));
}

void DebugController::end() {
    queue_->submit([session = session_] { session->reset(); });
}

}  // namespace kova
