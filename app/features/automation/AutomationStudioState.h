#pragma once

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "features/automation/CodeEditorController.h"
#include "features/automation/DebugController.h"
#include "features/automation/SimSettings.h"
#include "features/automation/StudioEditors.h"
#include "features/automation/StudioTimers.h"
#include "features/automation/StudioWork.h"
#include "script/compiler/ScriptCompiler.h"
#include "script/tools/ScriptFormatter.h"
#include "shell/ScriptDocument.h"

namespace kova {

class AppModel;
class VisualBuilderState;

// What the studio's centre column shows.
enum class StudioMode { editor, presets, builder };
// The visible tab of the studio's bottom panel.
enum class StudioTab { console, simulator, debugger, problems, log, monitor };

std::string toString(StudioMode mode);
std::string toString(StudioTab tab);
// Exact raw texts ("editor", "simulator", …); nothing for any other text.
std::optional<StudioMode> studioModeFromString(const std::string& text);
std::optional<StudioTab> studioTabFromString(const std::string& text);

// The last finished compile of a document and the exact text it compiled.
struct ScriptValidation {
    std::string source;
    CompileResult result;
};

// A live run waiting for the user's confirmation while a deck plays.
struct PendingLiveRun {
    QUuid id = QUuid::createUuid();
    std::string source;
    std::optional<std::string> automation;  // none starts the program's first automation
    std::string title;
    std::string origin;  // "editor", "preset" or "builder"
};

// The answers of the question asked before a tab with unsaved changes closes.
enum class CloseAnswer { save, discardChanges, cancel };

// The model of the Automation Studio: what the studio shows besides the application model's own
// documents (mode, tab, columns, caret), the compile result and breakpoints of every open
// document, simulation and debugging, the requests that open its dialogs, and the code editor of
// each open document. Documents themselves (text, name, library link, the active one) stay in the
// AppModel; the studio refers to them by id. The editors outlive the studio (StudioEditors keeps
// them while their documents are open): a new studio takes over those already made, with their
// carets and breakpoints. So does what the user made here besides documents (StudioWork keeps the
// builder's graph, the mode, the simulation settings and the chosen automations): a new studio
// shows them as the last one left them.
//
// Design: a main-thread object made by the studio screen and living as long as it. Compiles and
// simulations run on the model's task pool (AppModel::runInBackground) on copies of their text
// and settings and come back on the main thread only while this object lives; each result
// carries the request it answers and is dropped when a newer request has been made (per
// document for validations, per studio for simulations and debug starts). Debug sessions run on
// the debugger's own serial queue, shut down with the studio. Editors hold the studio and the
// model weakly. Fields notify only when they change, except validations, simulation, debug and
// pendingRun, which notify on every assignment.
class AutomationStudioState : public QObject {
    Q_OBJECT

public:
    // What tests replace. Every member may stay empty.
    struct Services {
        std::shared_ptr<StudioTimers> timers;  // none = Qt's timers
        // Compiles a whole script; called on the task pool. None = the compiler with four decks
        // and every effect, the capabilities of every studio compile.
        std::function<CompileResult(const std::string& source)> compile;
        CodeEditorController::Factory makeEditor;  // none = the code editor
    };

    static constexpr std::chrono::milliseconds typingDelay{300};

    // `model` runs the studio's background work and outlives the studio.
    explicit AutomationStudioState(AppModel& model, QObject* parent = nullptr);
    AutomationStudioState(AppModel& model, Services services, QObject* parent = nullptr);
    ~AutomationStudioState() override;
    AutomationStudioState(const AutomationStudioState&) = delete;
    AutomationStudioState& operator=(const AutomationStudioState&) = delete;

    // ---- Fields
    StudioMode mode() const { return mode_; }
    StudioTab tab() const { return tab_; }
    bool showExplorer() const { return showExplorer_; }
    bool showInspector() const { return showInspector_; }
    const std::map<QUuid, ScriptValidation>& validations() const { return validations_; }
    const std::set<QUuid>& validating() const { return validating_; }
    const std::map<QUuid, std::set<int>>& breakpoints() const { return breakpoints_; }
    const std::map<QUuid, std::string>& selectedAutomation() const { return selectedAutomation_; }
    const SimSettings& settings() const { return settings_; }
    const std::optional<SimulationRun>& simulation() const { return simulation_; }
    bool simulationBusy() const { return simulationBusy_; }
    const std::optional<std::string>& simulationMessage() const { return simulationMessage_; }
    const std::optional<DebugState>& debug() const { return debug_; }
    bool debugBusy() const { return debugBusy_; }
    const std::optional<std::string>& debugMessage() const { return debugMessage_; }
    const std::optional<std::string>& caretPath() const { return caretPath_; }
    int caretLine() const { return caretLine_; }
    int caretColumn() const { return caretColumn_; }
    const std::optional<std::string>& hoverPath() const { return hoverPath_; }
    const std::optional<PendingLiveRun>& pendingRun() const { return pendingRun_; }
    const std::optional<QUuid>& closeRequest() const { return closeRequest_; }
    bool saveAsRequest() const { return saveAsRequest_; }
    const std::string& saveAsName() const { return saveAsName_; }
    std::int64_t logClearedThroughID() const { return logClearedThroughID_; }
    // The visual builder's model, kept by the model's StudioWork beyond this studio.
    VisualBuilderState& builder() { return work_.builder(); }
    DebugController& debugger() { return *debugger_; }
    bool launchOptionsApplied() const { return launchOptionsApplied_; }

    void setMode(StudioMode mode);
    // Opens an editable copy of a bundled preset as a new tab and brings the editor; a reader hears
    // the new tab's name, the focus staying where the preset was chosen.
    void openPreset(const std::string& name, const std::string& source, AppModel& model);
    static std::string openedText(const std::string& tabName);
    void setTab(StudioTab tab);
    void setShowExplorer(bool shown);
    void setShowInspector(bool shown);
    // Replaces a document's breakpoints (1-based lines).
    void setBreakpoints(const QUuid& docID, const std::set<int>& lines);
    // The automation chosen for a document; none forgets the choice.
    void setSelectedAutomation(const QUuid& docID, const std::optional<std::string>& name);
    void setSettings(const SimSettings& settings);
    void setPendingRun(const std::optional<PendingLiveRun>& run);
    void setCloseRequest(const std::optional<QUuid>& docID);
    void setSaveAsRequest(bool open);
    void setSaveAsName(const std::string& name);
    void setLogClearedThroughID(std::int64_t id);
    void setLaunchOptionsApplied(bool applied) { launchOptionsApplied_ = applied; }

    // ---- Documents and editors
    // The document's editor, made on the first request and never rewired afterwards by this studio.
    CodeEditorController& editor(const ScriptDocument& document, AppModel& model);
    // The document's editor when one has been made (by this studio or an earlier one); never made here.
    CodeEditorController* existingEditor(const std::optional<QUuid>& docID);
    // What an editor marks for a document: its last diagnostics (kept on screen while a newer
    // text is validated, so the marks do not blink out with every keystroke), its breakpoints and
    // the line its debug session is paused at.
    struct EditorMarks {
        std::vector<Diagnostic> diagnostics;
        std::set<int> breakpoints;
        std::optional<int> pausedLine;
    };
    EditorMarks editorMarks(const ScriptDocument& document) const;
    // Brings the document's text and marks into its editor.
    void syncEditor(const ScriptDocument& document, AppModel& model);
    // The caret shown becomes the document's: where its editor last reported it, or the start of
    // a document whose editor has reported nothing yet. The editor pane calls it whenever another
    // document becomes the one it shows, however that came about.
    void showCaretOf(const QUuid& docID);
    // Forgets the editor, validation, breakpoints and pending validation of every document that
    // had an editor and is no longer open, and ends what is shown for a closed document: its
    // debug session, its simulation run and its caret. The chosen automations and `validating`
    // stay.
    void prune(const std::vector<ScriptDocument>& openDocuments);
    // The chosen automation when the program still defines it, else the program's first.
    std::optional<std::string> automationName(const QUuid& docID, const Program& program) const;
    // Activates the document in the editor mode now and moves the editor's caret on a later turn.
    void jump(int line, int column, const std::optional<QUuid>& docID, AppModel& model);
    // The same, selecting the whole line; lines below 1 are ignored.
    void selectLine(int line, const std::optional<QUuid>& docID, AppModel& model);

    // ---- Validation
    // Compiles the document after the delay (never inside this call), superseding any pending
    // request of the document. A text equal to the stored one only cancels what is pending.
    void scheduleValidation(const QUuid& docID, const std::string& source, std::chrono::milliseconds delay);
    // Hands the compile result of exactly this text to `done` on the main thread: the stored one
    // at once, or a fresh compile's later (stored only when no newer request was made since).
    void validate(const QUuid& docID, const std::string& source, std::function<void(const CompileResult&)> done);
    std::vector<Diagnostic> diagnostics(const std::optional<ScriptDocument>& document) const;
    // The Validate command: a notice of the counts (and the problems tab) or "\"name\" is valid".
    void validateActive(AppModel& model);

    // ---- Commands and live runs
    void perform(EditorCommand command, AppModel& model);
    void requestRunActive(AppModel& model);
    // Starts a run now, without asking.
    void start(const PendingLiveRun& run, AppModel& model);
    void stopActiveScript(AppModel& model);
    // The application's "Run Script" requests: when the model counts more than were handled,
    // marks them handled and runs the active document once. The studio screen calls it when it
    // is first shown and, from then on, whenever the count changes.
    void handleRunRequests(AppModel& model);
    // The run confirmation: "Run on the live mix?", its message and its three answers.
    static constexpr const char* runConfirmationTitle = "Run on the live mix?";
    std::string runConfirmationMessage(const AppModel& model) const;
    void confirmPendingRun(AppModel& model);
    void simulateInstead(AppModel& model);
    void cancelPendingRun() { setPendingRun(std::nullopt); }

    // ---- Format, duplicate, save as, close
    // Formats the active document on the task pool; the result arrives as a notice or as one
    // undoable edit of that document, and is dropped when the text changed in the meantime or a
    // later Format was asked for.
    void formatActive(AppModel& model);
    void duplicateActive(AppModel& model);
    void beginSaveAs(AppModel& model);
    void confirmSaveAs(AppModel& model);
    static constexpr const char* saveAsTitle = "Save Script As";
    static constexpr const char* saveAsMessage = "The script is stored in the library under this name.";
    static constexpr const char* closeTitle = "Save the changes?";
    std::string closeMessage(const AppModel& model) const;
    void answerClose(CloseAnswer answer, AppModel& model);

    // ---- Simulation
    void simulateActive(AppModel& model);
    void simulate(const std::string& source, const std::string& title, const std::optional<QUuid>& docID,
                  const std::optional<std::string>& automation);

    // ---- Debugging
    void debugActive(AppModel& model);
    void advanceDebugger(bool step);
    // The debugger panel's Stop: the session is dropped and `debug` and `debugMessage` cleared;
    // a start still in flight is dropped when it arrives.
    void stopDebugging();

Q_SIGNALS:
    void modeChanged();
    void tabChanged();
    void showExplorerChanged();
    void showInspectorChanged();
    void validationsChanged();
    void validatingChanged();
    void breakpointsChanged();
    void selectedAutomationChanged();
    void settingsChanged();
    void simulationChanged();
    void simulationBusyChanged();
    void simulationMessageChanged();
    void debugChanged();
    void debugBusyChanged();
    void debugMessageChanged();
    void caretPathChanged();
    void caretLineChanged();
    void caretColumnChanged();
    void hoverPathChanged();
    void pendingRunChanged();
    void closeRequestChanged();
    void saveAsRequestChanged();
    void saveAsNameChanged();
    void logClearedThroughIDChanged();

private:
    template <typename T>
    void assign(T& field, const T& value, void (AutomationStudioState::*changed)()) {
        if (field == value) return;
        field = value;
        Q_EMIT(this->*changed)();
    }
    void setValidation(const QUuid& docID, ScriptValidation validation);
    void setValidating(const QUuid& docID, bool validating);
    void setSimulation(SimulationRun run);
    void setSimulationBusy(bool busy);
    void setSimulationMessage(const std::optional<std::string>& message);
    void setDebug(std::optional<DebugState> state);
    void setDebugBusy(bool busy);
    void setDebugMessage(const std::optional<std::string>& message);
    void setCaret(const std::optional<std::string>& path, int line, int column);
    void setHoverPath(const std::optional<std::string>& path);
    // A new request number for the document, making every earlier one stale.
    std::uint64_t newValidationRequest(const QUuid& docID);
    bool isLatestValidation(const QUuid& docID, std::uint64_t request) const;
    void cancelValidationTask(const QUuid& docID);
    void revealLater(const QUuid& docID, std::function<void(CodeEditorController&)> work);
    void startDebugSession(const ScriptDocument& document, const CompileResult& result, std::uint64_t request,
                           const SimSettings& settings, const std::set<int>& breakpoints,
                           const std::optional<std::string>& chosen);
    // Runs the compile on the task pool; `apply` gets the result on the main thread while the
    // studio lives.
    void compileInBackground(const std::string& source, std::function<void(CompileResult)> apply);
    // A format's result, back on the main thread: told, or written into the document it was made
    // for while that still holds the text it was made from.
    void applyFormat(AppModel& model, const QUuid& docID, const std::string& source,
                     ScriptFormatter::Outcome outcome);
    // Points the editor's callbacks at this studio; an editor taken over from an earlier studio
    // then reports its caret and breakpoints to it.
    CodeEditorController& wire(CodeEditorController& editor, AppModel& model, bool takenOver);

    QPointer<AppModel> model_;
    std::shared_ptr<StudioTimers> timers_;
    std::function<CompileResult(const std::string&)> compile_;
    CodeEditorController::Factory makeEditor_;

    StudioWork& work_;  // the model's, outliving this studio
    StudioMode& mode_;  // work_'s, as are selectedAutomation_ and settings_
    StudioTab tab_ = StudioTab::console;
    bool showExplorer_ = true;
    bool showInspector_ = true;
    std::map<QUuid, ScriptValidation> validations_;
    std::set<QUuid> validating_;
    std::map<QUuid, std::set<int>> breakpoints_;
    std::map<QUuid, std::string>& selectedAutomation_;
    SimSettings& settings_;
    std::optional<SimulationRun> simulation_;
    bool simulationBusy_ = false;
    std::optional<std::string> simulationMessage_;
    std::optional<DebugState> debug_;
    bool debugBusy_ = false;
    std::optional<std::string> debugMessage_;
    std::optional<std::string> caretPath_;
    int caretLine_ = 1;
    int caretColumn_ = 1;
    std::optional<QUuid> caretDocID_;  // the document whose caret is shown
    struct Caret {
        std::optional<std::string> path;
        int line = 1;
        int column = 1;
    };
    std::map<QUuid, Caret> carets_;  // the last caret each document's editor reported
    std::optional<std::string> hoverPath_;
    std::optional<PendingLiveRun> pendingRun_;
    std::optional<QUuid> closeRequest_;
    bool saveAsRequest_ = false;
    std::string saveAsName_;
    std::int64_t logClearedThroughID_ = 0;
    StudioEditors& editors_;  // the model's, outliving this studio
    std::set<QUuid> wired_;   // the editors whose callbacks reach this studio
    std::map<QUuid, StudioTimers::Handle> validationTasks_;
    std::unique_ptr<DebugController> debugger_;
    bool launchOptionsApplied_ = false;

    // The newest validation request of each document; a result of any other is dropped.
    std::map<QUuid, std::uint64_t> latestValidation_;
    std::uint64_t validationRequests_ = 0;
    std::uint64_t formatRequest_ = 0;
    // The newest simulation request; only its outcome is applied and ends the busy state.
    std::uint64_t simulationRequest_ = 0;
    // Raised by every debug start and Stop; a start's answer is applied only while it is newest.
    std::uint64_t debugRequest_ = 0;
    bool latestDebugRequestIsStart_ = false;
};

}  // namespace kova
