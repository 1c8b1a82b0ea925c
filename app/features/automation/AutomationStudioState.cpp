/*
 * Keeps the studio's state behind setters that signal changes, and ties one code editor to each
 * open document. An edit travels from the editor's callback into the application model and on to a
 * delayed validation, while diagnostics, breakpoints and the paused line travel back through
 * `syncEditor`. Mode, simulation settings and chosen automations are references into storage that
 * outlives the studio, so setting them here writes there directly. An editor must be wired before
 * its reports reach this studio, and `prune` must run with the open documents to release what
 * belongs to closed ones.
 */
#include "features/automation/AutomationStudioState.h"

#include <QPlainTextEdit>
#include <QTextCursor>

#include <algorithm>

#include "design/UserText.h"
#include "features/automation/builder/VisualBuilderState.h"
#include "features/automation/editor/CodeEditor.h"
#include "shell/AppModel.h"

namespace kova {

// The texts are what `studioModeFromString` matches against, so changing one also changes which
// text is accepted. The return after the switch covers a value outside the enumerators.
std::string toString(StudioMode mode) {
    switch (mode) {
        case StudioMode::editor: return "editor";
        case StudioMode::presets: return "presets";
        case StudioMode::builder: return "builder";
    }
    return "editor";
}

std::string toString(StudioTab tab) {
    switch (tab) {
        case StudioTab::console: return "console";
        case StudioTab::simulator: return "simulator";
        case StudioTab::debugger: return "debugger";
        case StudioTab::problems: return "problems";
        case StudioTab::log: return "log";
        case StudioTab::monitor: return "monitor";
    }
    return "console";
}

std::optional<StudioMode> studioModeFromString(const std::string& text) {
    // Searching through `toString` keeps both directions in step, but the list is written by hand:
    // a new mode missing here would have a text that cannot be read back. The tab lookup below
    // works the same way.
    for (StudioMode mode : {StudioMode::editor, StudioMode::presets, StudioMode::builder})
        if (toString(mode) == text) return mode;
    return std::nullopt;
}

std::optional<StudioTab> studioTabFromString(const std::string& text) {
    for (StudioTab tab : {StudioTab::console, StudioTab::simulator, StudioTab::debugger, StudioTab::problems,
                          StudioTab::log, StudioTab::monitor})
        if (toString(tab) == text) return tab;
    return std::nullopt;
}

AutomationStudioState::AutomationStudioState(AppModel& model, QObject* parent)
    : AutomationStudioState(model, Services{}, parent) {}

// Each service left empty gets its real counterpart. `work_` is declared before the references
// bound to its parts, and members initialise in declaration order, so that order in the class must
// stay.
AutomationStudioState::AutomationStudioState(AppModel& model, Services services, QObject* parent)
    : QObject(parent),
      model_(&model),
      timers_(services.timers ? std::move(services.timers) : std::make_shared<QtStudioTimers>()),
      compile_(services.compile ? std::move(services.compile)
                                : [](const std::string& source) {
                                      return ScriptCompiler::compile(source, Capabilities::full());
                                  }),
      makeEditor_(services.makeEditor ? std::move(services.makeEditor)
                                      : [](const QUuid& id, const std::string& source) {
                                            return std::unique_ptr<CodeEditorController>(
                                                std::make_unique<CodeEditor>(id, source));
                                        }),
      work_(StudioWork::of(model)),
      mode_(work_.mode),
      selectedAutomation_(work_.selectedAutomation),
      settings_(work_.settings),
      editors_(StudioEditors::of(model)),
      debugger_(std::make_unique<DebugController>()) {
    // The editors an earlier studio made for documents still open: this studio takes them over
    // with their carets and breakpoints, as they were left.
    editors_.prune(model.documents());
    // Wiring comes after pruning, so only editors of open documents are taken over. Each one then
    // restates its caret and breakpoints, which fills `carets_` and `breakpoints_` of this new
    // studio.
    for (const QUuid& id : editors_.ids()) wire(*editors_.find(id), model, true);
}

// The timers are shared and can outlive the studio, so pending validations are cancelled by handle
// before the members go.
AutomationStudioState::~AutomationStudioState() {
    for (const auto& [id, handle] : validationTasks_) timers_->cancel(handle);
    // The debug session's thread ends with the studio.
    debugger_->shutdown();
}

// ---- Fields

void AutomationStudioState::setMode(StudioMode mode) { assign(mode_, mode, &AutomationStudioState::modeChanged); }
// The announcement uses the name read back from the active document, not the `name` passed in, so
// it matches the tab as the model holds it.
void AutomationStudioState::openPreset(const std::string& name, const std::string& source, AppModel& model) {
    model.newDocument(name, source, ScriptRecord::Origin::preset);
    if (mode_ != StudioMode::editor) setMode(StudioMode::editor);
    if (const std::optional<ScriptDocument> opened = model.activeDocument()) model.announce(openedText(opened->name));
}

std::string AutomationStudioState::openedText(const std::string& tabName) {
    return "Opened " + UserText::name(tabName) + " in a new tab";
}

void AutomationStudioState::setTab(StudioTab tab) { assign(tab_, tab, &AutomationStudioState::tabChanged); }
void AutomationStudioState::setShowExplorer(bool shown) {
    assign(showExplorer_, shown, &AutomationStudioState::showExplorerChanged);
}
void AutomationStudioState::setShowInspector(bool shown) {
    assign(showInspector_, shown, &AutomationStudioState::showInspectorChanged);
}

// Equal lines return early, so an editor reporting the breakpoints it was just given does not
// signal again. A document without an entry is stored and signalled even when `lines` is empty.
void AutomationStudioState::setBreakpoints(const QUuid& docID, const std::set<int>& lines) {
    const auto found = breakpoints_.find(docID);
    if (found != breakpoints_.end() && found->second == lines) return;
    breakpoints_[docID] = lines;
    Q_EMIT breakpointsChanged();
}

// Edits a copy and lets `assign` compare the whole maps: choosing the same name again, or
// forgetting a choice that was never made, changes nothing and sends no signal.
void AutomationStudioState::setSelectedAutomation(const QUuid& docID, const std::optional<std::string>& name) {
    std::map<QUuid, std::string> next = selectedAutomation_;
    if (name)
        next[docID] = *name;
    else
        next.erase(docID);
    assign(selectedAutomation_, next, &AutomationStudioState::selectedAutomationChanged);
}

void AutomationStudioState::setSettings(const SimSettings& settings) {
    assign(settings_, settings, &AutomationStudioState::settingsChanged);
}

void AutomationStudioState::setPendingRun(const std::optional<PendingLiveRun>& run) {
    pendingRun_ = run;
    Q_EMIT pendingRunChanged();
}

void AutomationStudioState::setCloseRequest(const std::optional<QUuid>& docID) {
    assign(closeRequest_, docID, &AutomationStudioState::closeRequestChanged);
}
void AutomationStudioState::setSaveAsRequest(bool open) {
    assign(saveAsRequest_, open, &AutomationStudioState::saveAsRequestChanged);
}
void AutomationStudioState::setSaveAsName(const std::string& name) {
    assign(saveAsName_, name, &AutomationStudioState::saveAsNameChanged);
}
void AutomationStudioState::setLogClearedThroughID(std::int64_t id) {
    assign(logClearedThroughID_, id, &AutomationStudioState::logClearedThroughIDChanged);
}

void AutomationStudioState::setValidation(const QUuid& docID, ScriptValidation validation) {
    validations_[docID] = std::move(validation);
    Q_EMIT validationsChanged();
}

// The set itself tells whether anything changed: `insert` reports whether the id was new and
// `erase` how many entries it removed. Repeating the same state therefore sends no signal.
void AutomationStudioState::setValidating(const QUuid& docID, bool validating) {
    const bool changed = validating ? validating_.insert(docID).second : validating_.erase(docID) > 0;
    if (changed) Q_EMIT validatingChanged();
}

void AutomationStudioState::setSimulation(SimulationRun run) {
    simulation_ = std::move(run);
    Q_EMIT simulationChanged();
}
void AutomationStudioState::setSimulationBusy(bool busy) {
    assign(simulationBusy_, busy, &AutomationStudioState::simulationBusyChanged);
}
void AutomationStudioState::setSimulationMessage(const std::optional<std::string>& message) {
    assign(simulationMessage_, message, &AutomationStudioState::simulationMessageChanged);
}
void AutomationStudioState::setDebug(std::optional<DebugState> state) {
    debug_ = std::move(state);
    Q_EMIT debugChanged();
}
void AutomationStudioState::setDebugBusy(bool busy) { assign(debugBusy_, busy, &AutomationStudioState::debugBusyChanged); }
void AutomationStudioState::setDebugMessage(const std::optional<std::string>& message) {
    assign(debugMessage_, message, &AutomationStudioState::debugMessageChanged);
}

// Each part signals on its own as it is assigned. A listener to the path's signal still reads the
// old line and column, and one to the line's signal the old column.
void AutomationStudioState::setCaret(const std::optional<std::string>& path, int line, int column) {
    assign(caretPath_, path, &AutomationStudioState::caretPathChanged);
    assign(caretLine_, line, &AutomationStudioState::caretLineChanged);
    assign(caretColumn_, column, &AutomationStudioState::caretColumnChanged);
}

void AutomationStudioState::setHoverPath(const std::optional<std::string>& path) {
    assign(hoverPath_, path, &AutomationStudioState::hoverPathChanged);
}

// ---- Documents and editors

CodeEditorController& AutomationStudioState::editor(const ScriptDocument& document, AppModel& model) {
    // Three cases: an editor already wired is returned untouched, one that is kept but not wired
    // here is taken over, and a missing one is made, handed to the shared store and wired without
    // restating, as it has nothing earlier to report.
    if (CodeEditorController* kept = editors_.find(document.id))
        return wired_.contains(document.id) ? *kept : wire(*kept, model, true);
    return wire(editors_.keep(makeEditor_(document.id, document.source)), model, false);
}

// The callbacks replace those of an earlier studio, so edits and commands go to one studio at a
// time. They capture weak pointers and the document's id, not the document, because the editor can
// outlive the studio and the text keeps changing.
CodeEditorController& AutomationStudioState::wire(CodeEditorController& editor, AppModel& model,
                                                  bool takenOver) {
    const QUuid id = editor.docID();
    QPointer<AutomationStudioState> studio(this);
    QPointer<AppModel> app(&model);
    editor.onTextChange = [studio, app, id](const std::string& text) {
        if (!studio || !app) return;
        const std::vector<ScriptDocument>& documents = app->documents();
        const auto doc = std::find_if(documents.begin(), documents.end(),
                                      [&](const ScriptDocument& d) { return d.id == id; });
        // An editor may still report after its document has closed; without this return a
        // validation would be scheduled for an id that `prune` has already cleaned up.
        if (doc == documents.end()) return;
        // Text that already matches the model, as after a sync from it, is not written back.
        // Validation is still requested below, which also replaces a pending request for an older
        // text.
        if (doc->source != text) {
            ScriptDocument changed = *doc;
            changed.source = text;
            app->setActiveDocument(changed);
        }
        studio->scheduleValidation(id, text, typingDelay);
    };
    editor.onCaret = [studio, id](const std::optional<std::string>& path, int line, int column) {
        if (!studio) return;
        // Stored before the check for the active document, so `showCaretOf` can restore the
        // position when the tab is shown again.
        studio->carets_[id] = Caret{path, line, column};
        // The caret shown is the active document's: another editor moving (its text replaced
        // while its tab is in the background) is kept for when its tab is shown again.
        if (studio->model_ && studio->model_->activeDocumentID() != id) return;
        // Remembers whose caret is on display; `prune` uses it to tell whether closing a document
        // must reset the caret fields.
        studio->caretDocID_ = id;
        studio->setCaret(path, line, column);
    };
    editor.onHover = [studio](const std::optional<std::string>& path) {
        if (studio) studio->setHoverPath(path);
    };
    editor.onBreakpointsChange = [studio, id](const std::set<int>& lines) {
        if (studio) studio->setBreakpoints(id, lines);
    };
    editor.onCommand = [studio, app](EditorCommand command) {
        if (studio && app) studio->perform(command, *app);
    };
    // Marked before `restate`, so a listener that asks for this editor during the restated reports
    // finds it wired and does not wire it a second time.
    wired_.insert(id);
    if (takenOver) editor.restate();
    return editor;
}

// Unlike `editor`, it returns null when no id is given or no editor has been kept. A caller can
// thus act on an editor without creating one for a tab that was never shown.
CodeEditorController* AutomationStudioState::existingEditor(const std::optional<QUuid>& docID) {
    if (!docID) return nullptr;
    CodeEditorController* kept = editors_.find(*docID);
    // Made by another studio: its edits and commands must reach this one.
    if (kept != nullptr && !wired_.contains(*docID) && model_) wire(*kept, *model_, true);
    return kept;
}

// Gathers the marks without changing anything. A document with no breakpoint entry gets an empty
// set, and one without a matching debug session gets no paused line.
AutomationStudioState::EditorMarks AutomationStudioState::editorMarks(const ScriptDocument& document) const {
    EditorMarks marks;
    marks.diagnostics = diagnostics(document);
    if (const auto found = breakpoints_.find(document.id); found != breakpoints_.end()) marks.breakpoints = found->second;
    // The paused line belongs to the exact text debugged: after an edit it would point elsewhere.
    if (debug_ && debug_->docID == document.id && debug_->source == document.source)
        marks.pausedLine = debug_->snapshot.pausedLine;
    return marks;
}

void AutomationStudioState::syncEditor(const ScriptDocument& document, AppModel& model) {
    // The editor first: one taken over reports its breakpoints, which the marks must then hold.
    CodeEditorController& shown = editor(document, model);
    const EditorMarks marks = editorMarks(document);
    shown.sync(document.source, marks.diagnostics, marks.breakpoints, marks.pausedLine);
}

void AutomationStudioState::showCaretOf(const QUuid& docID) {
    const auto found = carets_.find(docID);
    const Caret caret = found == carets_.end() ? Caret{} : found->second;
    caretDocID_ = docID;
    setCaret(caret.path, caret.line, caret.column);
}

// Works from the open documents and not from a single closing, so several tabs closed together are
// handled in one pass and a repeated call finds nothing left to drop. With editors wired for A and
// B and only B open, A alone is cleaned up.
void AutomationStudioState::prune(const std::vector<ScriptDocument>& openDocuments) {
    std::set<QUuid> open;
    for (const ScriptDocument& document : openDocuments) open.insert(document.id);
    // Collected first because the loop below erases from `wired_`, which would invalidate an
    // iterator walking that set.
    std::vector<QUuid> closed;
    for (const QUuid& id : wired_)
        if (!open.contains(id)) closed.push_back(id);
    std::erase_if(carets_, [&](const auto& entry) { return !open.contains(entry.first); });
    editors_.prune(openDocuments);
    for (const QUuid& id : closed) {
        wired_.erase(id);
        if (validations_.erase(id) > 0) Q_EMIT validationsChanged();
        if (breakpoints_.erase(id) > 0) Q_EMIT breakpointsChanged();
        // The pending timer is cancelled while its handle is still stored; erasing the entry first
        // would lose the handle and let the validation fire for a closed document.
        cancelValidationTask(id);
        validationTasks_.erase(id);
        // A compile still running for the closed document is dropped when it arrives.
        latestValidation_.erase(id);
    }
    // Nothing shown for a closed tab outlives it: its debug session (trace and paused line), its
    // simulation run and its caret position.
    if (debug_ && !open.contains(debug_->docID)) stopDebugging();
    // A run simulated without a document id belongs to no tab and stays shown. Only a run tied to
    // a document that is no longer open is cleared, along with the message.
    if (simulation_ && simulation_->docID && !open.contains(*simulation_->docID)) {
        simulation_.reset();
        Q_EMIT simulationChanged();
        setSimulationMessage(std::nullopt);
    }
    // The hover path goes with the caret, as both describe the text of the document that was on
    // display.
    if (caretDocID_ && !open.contains(*caretDocID_)) {
        caretDocID_.reset();
        setCaret(std::nullopt, 1, 1);
        setHoverPath(std::nullopt);
    }
}

// The stored choice is kept even when the program stops defining it. With "Drop" chosen and a
// program holding "Intro" and "Build", the answer is "Intro"; once "Drop" is defined again, it is
// picked again. An empty program yields nothing.
std::optional<std::string> AutomationStudioState::automationName(const QUuid& docID, const Program& program) const {
    const auto chosen = selectedAutomation_.find(docID);
    if (chosen != selectedAutomation_.end() && program.automation(chosen->second) != nullptr) return chosen->second;
    if (program.automations.empty()) return std::nullopt;
    return program.automations.front().name;
}

namespace {

bool isOpen(const AppModel& model, const QUuid& id) {
    return std::any_of(model.documents().begin(), model.documents().end(),
                       [&](const ScriptDocument& d) { return d.id == id; });
}

}  // namespace

// The editor is looked up when the timer fires, not now, and the work is skipped if there is none,
// for instance because the document closed in between. The timer's handle is not kept for the
// destructor to cancel, so the weak pointer is what guards against a studio that has gone.
void AutomationStudioState::revealLater(const QUuid& docID, std::function<void(CodeEditorController&)> work) {
    // A later turn: by then the editor pane has shown the newly active document and made its editor.
    QPointer<AutomationStudioState> studio(this);
    timers_->schedule(std::chrono::milliseconds(0), [studio, docID, work = std::move(work)] {
        if (!studio) return;
        if (CodeEditorController* editor = studio->existingEditor(docID)) work(*editor);
    });
}

// A diagnostic or trace can refer to a document closed since; the request is then ignored before
// the mode or the active tab changes. Both are switched first, so the editor pane has the right
// document before the delayed reveal.
void AutomationStudioState::jump(int line, int column, const std::optional<QUuid>& docID, AppModel& model) {
    if (!docID || !isOpen(model, *docID)) return;
    setMode(StudioMode::editor);
    model.setActiveDocumentID(*docID);
    revealLater(*docID, [line, column](CodeEditorController& editor) { editor.reveal(line, column, true); });
}

// The line is turned into a range only on the later turn, against the text the editor holds by
// then. A line that no longer exists gives no range and leaves the caret where it was, though mode
// and tab have already switched.
void AutomationStudioState::selectLine(int line, const std::optional<QUuid>& docID, AppModel& model) {
    if (line < 1 || !docID || !isOpen(model, *docID)) return;
    setMode(StudioMode::editor);
    model.setActiveDocumentID(*docID);
    revealLater(*docID, [line](CodeEditorController& editor) {
        const std::optional<TextRange> range = editor.rangeOfLine(line);
        if (!range) return;
        // Opens any fold over the line before the selection is set, so that the selected text is
        // visible.
        editor.unfold(*range);
        QPlainTextEdit* view = editor.textView();
        if (view == nullptr) return;
        QTextCursor cursor(view->document());
        // The first call places anchor and position together, the second moves only the position.
        // A line at 120 with length 15 is selected from 120 to 135, leaving the caret at its end.
        cursor.setPosition(range->location);
        cursor.setPosition(range->location + range->length, QTextCursor::KeepAnchor);
        // `cursor` is a separate object, so the view's own selection changes only with this call;
        // scrolling must follow it, because `ensureCursorVisible` uses the view's cursor.
        view->setTextCursor(cursor);
        view->ensureCursorVisible();
        view->setFocus();
    });
}

}  // namespace kova

#include "moc_AutomationStudioState.cpp"
