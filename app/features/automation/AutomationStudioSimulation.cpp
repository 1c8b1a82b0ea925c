// Dry runs of the studio: simulations on the task pool and debug sessions on the debugger's
// queue, both on the simulated rig and never on the live engine.
#include "features/automation/AutomationStudioState.h"

#include "script/runtime/Simulator.h"
#include "shell/AppModel.h"

namespace kova {

namespace {

// Shared by the simulator and the debugger, and also the answer when the simulator itself returns
// no result for the chosen automation.
constexpr const char* noAutomation = "The script defines no automation.";

std::string notCompiling(const CompileResult& result) {
    const std::vector<Diagnostic> errors = result.errors();
    if (errors.empty()) return "The script does not compile.";
    return "The script does not compile. Line " + std::to_string(errors.front().location.line) + ": " +
           errors.front().message;
}

// Exactly one of the two is present.
struct SimulationOutcome {
    std::optional<SimulationRun> run;
    std::optional<std::string> message;
};

}  // namespace

// Simulates the text the model holds, which the editor's text callback keeps up to date, so
// unsaved edits take part. A document with no chosen automation passes none, and `simulate` then
// picks the program's first.
void AutomationStudioState::simulateActive(AppModel& model) {
    const std::optional<ScriptDocument> document = model.activeDocument();
    if (!document) return;
    const auto chosen = selectedAutomation_.find(document->id);
    simulate(document->source, document->name, document->id,
             chosen == selectedAutomation_.end() ? std::nullopt : std::optional<std::string>(chosen->second));
}

// Switches to the simulator tab and shows the busy state at once, then compiles and runs on the
// task pool. The outcome returns to the main thread, where the request number decides whether it
// still counts: with requests 3 and 4 in flight, the outcome of 3 is ignored even if it arrives
// last, and 4 alone ends the busy state.
void AutomationStudioState::simulate(const std::string& source, const std::string& title,
                                     const std::optional<QUuid>& docID, const std::optional<std::string>& automation) {
    setTab(StudioTab::simulator);
    setSimulationBusy(true);
    setSimulationMessage(std::nullopt);
    if (!model_) return;
    // Only the newest request is shown and ends the busy state, whatever order they finish in.
    const std::uint64_t request = ++simulationRequest_;
    const SimSettings settings = settings_;
    // Captures copies and not `this`, because the work runs on another thread while the main
    // thread may change the settings or destroy the studio.
    auto work = [compile = compile_, source, title, docID, automation, settings]() -> SimulationOutcome {
        const CompileResult result = compile(source);
        if (!result.program) return {std::nullopt, notCompiling(result)};
        const Program& program = *result.program;
        // A chosen name the program no longer defines is treated like no choice: the first
        // automation runs instead. `chosen` points into `result`, so it must not be used beyond
        // this lambda.
        const CompiledAutomation* chosen = automation ? program.automation(*automation) : nullptr;
        if (chosen == nullptr && !program.automations.empty()) chosen = &program.automations.front();
        if (chosen == nullptr) return {std::nullopt, noAutomation};
        // Settings the simulator rejects come back as a message for the panel instead of leaving
        // the pool's work as an exception.
        try {
            std::optional<SimulationResult> simulated = Simulator::run(result.program, chosen->name, settings.config());
            if (!simulated) return {std::nullopt, noAutomation};
            return {SimulationRun{docID, title, chosen->name, source, settings, std::move(*simulated),
                                  chosen->requirements.lengthBeats},
                    std::nullopt};
        } catch (const SimulationConfigError& error) {
            return {std::nullopt, std::string(error.what())};
        }
    };
    QPointer<AutomationStudioState> studio(this);
    model_->runInBackground(this, std::move(work), [studio, request](SimulationOutcome outcome) {
        if (request != studio->simulationRequest_) return;
        studio->setSimulationBusy(false);
        // A failed request leaves the previous run in place and shows its message beside it. A
        // successful one carries no message, so the next line clears any older one.
        if (outcome.run) studio->setSimulation(std::move(*outcome.run));
        studio->setSimulationMessage(outcome.message);
    });
}

// Starts a session in two steps: `validate` supplies the compile of this exact text, at once or
// later, and `startDebugSession` hands the program to the debugger. Text, settings, breakpoints
// and chosen automation are copied here, so what the user changes while the compile runs does not
// affect this start.
void AutomationStudioState::debugActive(AppModel& model) {
    const std::optional<ScriptDocument> document = model.activeDocument();
    if (!document) return;
    setTab(StudioTab::debugger);
    setDebugBusy(true);
    setDebugMessage(std::nullopt);
    const std::uint64_t request = ++debugRequest_;
    latestDebugRequestIsStart_ = true;
    const SimSettings settings = settings_;
    const auto points = breakpoints_.find(document->id);
    const std::set<int> breakpoints = points == breakpoints_.end() ? std::set<int>{} : points->second;
    const auto chosen = selectedAutomation_.find(document->id);
    const std::optional<std::string> automation =
        chosen == selectedAutomation_.end() ? std::nullopt : std::optional<std::string>(chosen->second);
    QPointer<AutomationStudioState> studio(this);
    validate(document->id, document->source,
             [studio, document = *document, request, settings, breakpoints, automation](const CompileResult& result) {
                 if (studio) studio->startDebugSession(document, result, request, settings, breakpoints, automation);
             });
}

// Second half of `debugActive`, run when the compile result is there. It either reports why
// nothing can be debugged, dropping any session shown, or asks the debugger to start.
void AutomationStudioState::startDebugSession(const ScriptDocument& document, const CompileResult& result,
                                              std::uint64_t request, const SimSettings& settings,
                                              const std::set<int>& breakpoints,
                                              const std::optional<std::string>& chosen) {
    // A Stop or a newer start since this one was asked for: it no longer has a say.
    if (request != debugRequest_) {
        // Start 4 followed by Stop makes 5 the newest request with the flag off, so the answer to
        // 4 must end the busy state. Start 4 followed by start 5 leaves the flag on, and 5 ends
        // it.
        if (!latestDebugRequestIsStart_) setDebugBusy(false);
        return;
    }
    const CompiledAutomation* automation = nullptr;
    if (result.program) {
        if (chosen) automation = result.program->automation(*chosen);
        if (automation == nullptr && !result.program->automations.empty())
            automation = &result.program->automations.front();
    }
    if (automation == nullptr) {
        setDebugBusy(false);
        setDebug(std::nullopt);
        setDebugMessage(result.program ? std::string(noAutomation) : notCompiling(result));
        return;
    }
    QPointer<AutomationStudioState> studio(this);
    // The automation's name is copied into the callback because `automation` points into the
    // compile result, which need not live until the answer comes. The document's copy supplies the
    // source that `editorMarks` later compares with the edited text.
    debugger_->start(result.program, automation->name, settings.config(), breakpoints, this,
                     [studio, request, document, name = automation->name, settings](DebugController::Started started) {
                         if (request != studio->debugRequest_) {
                             // The session this answer shows was dropped by Stop or replaced; a
                             // newer start still on its way ends the busy state itself.
                             if (!studio->latestDebugRequestIsStart_) studio->setDebugBusy(false);
                             return;
                         }
                         studio->setDebugBusy(false);
                         if (!started.snapshot) {
                             studio->setDebug(std::nullopt);
                             studio->setDebugMessage(started.error);
                             return;
                         }
                         studio->setDebug(DebugState{document.id, document.name, name, document.source, settings,
                                                     std::move(*started.snapshot)});
                     });
}

// Steps once or resumes until the debugger answers. It does nothing without a session, after the
// session is over or while a start or another advance is in flight, so advances do not overlap.
void AutomationStudioState::advanceDebugger(bool step) {
    if (!debug_ || debug_->snapshot.isOver || debugBusy_) return;
    setDebugBusy(true);
    const QUuid docID = debug_->docID;
    // Read anew for each advance, so breakpoints set or removed while paused count from the next
    // step or resume on.
    const auto points = breakpoints_.find(docID);
    std::set<int> breakpoints = points == breakpoints_.end() ? std::set<int>{} : points->second;
    QPointer<AutomationStudioState> studio(this);
    auto apply = [studio, docID](std::optional<DebugSnapshot> snapshot) {
        // Stop may have cleared `debug_` meanwhile; the snapshot is then dropped and only the busy
        // state ends. Otherwise only the snapshot is replaced, and the session keeps the source
        // and settings it started with.
        if (snapshot && studio->debug_ && studio->debug_->docID == docID) {
            DebugState state = *studio->debug_;
            state.snapshot = std::move(*snapshot);
            studio->setDebug(std::move(state));
        }
        studio->setDebugBusy(false);
    };
    if (step)
        debugger_->step(std::move(breakpoints), this, std::move(apply));
    else
        debugger_->resume(std::move(breakpoints), this, std::move(apply));
}

// Raises the request number first, so a start still compiling or starting no longer matches when
// it answers. The busy state is left alone here: the answer still in flight ends it.
void AutomationStudioState::stopDebugging() {
    ++debugRequest_;
    latestDebugRequestIsStart_ = false;
    debugger_->end();
    setDebug(std::nullopt);
    setDebugMessage(std::nullopt);
}

}  // namespace kova
