// The studio's commands: live runs and Stop, formatting, duplicating, Save As and the close
// question.
#include "features/automation/AutomationStudioState.h"
#include "design/UserText.h"
#include "files/ScriptTextCap.h"

#include <QLocale>

#include <algorithm>

#include "script/syntax/Parser.h"
#include "script/tools/ScriptFormatter.h"
#include "script/tools/ToolText.h"
#include "script/values/ScriptLanguage.h"
#include "session/AutomationHost.h"
#include "shell/AppModel.h"

namespace kova {

namespace {

std::string firstErrorNotice(const CompileResult& result) {
    const std::vector<Diagnostic> errors = result.errors();
    if (errors.empty()) return "";
    return "Line " + std::to_string(errors.front().location.line) + ": " + errors.front().message;
}

// Hands out a copy, so a change made to it reaches the model only when the caller puts it back.
std::optional<ScriptDocument> openDocument(const AppModel& model, const QUuid& id) {
    for (const ScriptDocument& document : model.documents())
        if (document.id == id) return document;
    return std::nullopt;
}

}  // namespace

void AutomationStudioState::perform(EditorCommand command, AppModel& model) {
    switch (command) {
        case EditorCommand::save: {
            const std::optional<ScriptDocument> document = model.activeDocument();
            if (!document) return;
            // A document without a record has no place in the script library yet, so Save has to
            // ask for a name first.
            if (document->recordID)
                model.saveActiveDocument();
            else
                beginSaveAs(model);
            return;
        }
        case EditorCommand::saveAs: beginSaveAs(model); return;
        case EditorCommand::run: requestRunActive(model); return;
        case EditorCommand::stop: stopActiveScript(model); return;
        case EditorCommand::validate: validateActive(model); return;
        case EditorCommand::simulate: simulateActive(model); return;
        case EditorCommand::format: formatActive(model); return;
    }
}

// Validates a copy of the active document and then takes one of three ways: errors end it in the
// Problems tab, a playing deck parks the run in pendingRun_ for the user to confirm, and otherwise
// it starts at once. A parked run goes on through confirmPendingRun() or simulateInstead().
void AutomationStudioState::requestRunActive(AppModel& model) {
    // A copy: text typed after Run was chosen does not reach this run.
    const std::optional<ScriptDocument> document = model.activeDocument();
    if (!document) return;
    // The result may arrive after the studio or the model is gone, so the callback holds both
    // weakly and gives up if either has been destroyed.
    QPointer<AutomationStudioState> studio(this);
    QPointer<AppModel> app(&model);
    validate(document->id, document->source, [studio, app, document = *document](const CompileResult& result) {
        if (!studio || !app) return;
        if (!result.program) {
            app->session().host().noteValidationError();
            studio->setTab(StudioTab::problems);
            if (!result.errors().empty()) app->showNotice(firstErrorNotice(result));
            return;
        }
        PendingLiveRun run;
        run.source = document.source;
        run.automation = studio->automationName(document.id, *result.program);
        run.title = document.name;
        run.origin = "editor";
        const auto& decks = app->decks();
        // Looks at every deck, and does so when validation ends rather than when Run was chosen,
        // so a deck started in between still brings up the question.
        if (std::any_of(decks.begin(), decks.end(), [](const DeckStatus& d) { return d.playing; })) {
            studio->setPendingRun(run);
            return;
        }
        studio->start(run, *app);
    });
}

void AutomationStudioState::start(const PendingLiveRun& run, AppModel& model) {
    // Clears the question before anything can fail, so it closes whether or not the run starts.
    setPendingRun(std::nullopt);
    // Compiles the text of the run itself, since a PendingLiveRun carries source and not a
    // program.
    const CompileResult result = compile_(run.source);
    AutomationHost& host = model.session().host();
    if (!result.program) {
        host.noteValidationError();
        if (!result.errors().empty()) model.showNotice(firstErrorNotice(result));
        return;
    }
    const Program& program = *result.program;
    // The model's own run path serves when no automation was named or the named one comes first.
    // In a script with "Intro" and then "Drop", choosing "Drop" goes on to the host below, which
    // is given the name.
    if (!run.automation || (!program.automations.empty() && program.automations.front().name == *run.automation)) {
        model.run(run.source, run.origin);
        return;
    }
    // The notice depends on the host accepting the run; the refresh after it happens either way.
    if (host.start(result.program, run.automation, run.origin))
        model.showNotice("Automation \"" + UserText::name(*run.automation) + "\" started");
    model.refreshSlow();
}

// Stops the runs whose names match an automation of the active document, and if there are none,
// every run. With "Drop" in the document, and "Intro" and "Drop" running, only "Drop" stops; with
// "Intro" alone running, the command stops it too.
void AutomationStudioState::stopActiveScript(AppModel& model) {
    std::set<std::string> names;
    if (const std::optional<ScriptDocument> document = model.activeDocument()) {
        // The names come from the last stored validation, not from a new compile. A document not
        // validated yet, or one with errors, adds no names and so leads to stopping everything.
        const auto found = validations_.find(document->id);
        if (found != validations_.end() && found->second.result.program)
            for (const CompiledAutomation& automation : found->second.result.program->automations)
                names.insert(automation.name);
    }
    AutomationHost& host = model.session().host();
    std::vector<std::int64_t> own;
    for (const AutomationRunInfo& run : model.runs())
        if (names.contains(run.name)) own.push_back(run.id);
    // Counted before stopping, because afterwards the active runs would no longer tell how many
    // there were.
    const std::size_t stopped = own.empty() ? host.activeRuns().size() : own.size();
    if (own.empty())
        host.stopAll();
    else
        for (const std::int64_t id : own) host.stop(id);
    model.refreshSlow();
    model.announce(AppModel::stoppedText(stopped));
}

void AutomationStudioState::handleRunRequests(AppModel& model) {
    if (model.runRequests() == model.handledRunRequests()) return;
    // Marked as handled before the run is performed, so a call arriving meanwhile finds nothing to
    // do. Several requests merge into one run: with 5 requested and 3 handled, the script runs
    // once and the handled count becomes 5.
    model.setHandledRunRequests(model.runRequests());
    perform(EditorCommand::run, model);
}

std::string AutomationStudioState::runConfirmationMessage(const AppModel& model) const {
    std::string letters;
    // Lists the decks that play when the message is built, in the order of the model: decks 0 and
    // 2 give "A, C".
    for (const DeckStatus& deck : model.decks()) {
        if (!deck.playing) continue;
        if (!letters.empty()) letters += ", ";
        letters += deckLetter(deck.index);
    }
    const std::string title = pendingRun_ ? UserText::name(pendingRun_->title) : "";
    return "Deck " + letters + " is playing. \"" + title +
           "\" will act on the live mix: it can move faders, filters and effects and start or stop decks while the "
           "audience hears it.";
}

void AutomationStudioState::confirmPendingRun(AppModel& model) {
    if (!pendingRun_) return;
    // Has to be a copy: start() takes the run by reference and clears pendingRun_ first, which
    // would leave a reference into it dangling.
    const PendingLiveRun run = *pendingRun_;
    start(run, model);
}

void AutomationStudioState::simulateInstead(AppModel& model) {
    if (!pendingRun_) return;
    const PendingLiveRun run = *pendingRun_;
    setPendingRun(std::nullopt);
    const std::optional<ScriptDocument> active = model.activeDocument();
    // The simulation is tied to the active document only if that still holds exactly the text of
    // the run. If the user has typed or switched to a different text since, it runs without a
    // document.
    const std::optional<QUuid> docID =
        active && active->source == run.source ? std::optional<QUuid>(active->id) : std::nullopt;
    simulate(run.source, run.title, docID, run.automation);
}

// ---- Format, duplicate, save as, close

void AutomationStudioState::formatActive(AppModel& model) {
    const std::optional<ScriptDocument> document = model.activeDocument();
    if (!document) return;
    // Off the interface thread: a text at the cap takes tens of milliseconds to lex. The result
    // is measured before it is built, so a text whose formatted form would pass the cap (nested
    // lines grow with the square of their depth) costs one reading and nothing more.
    const std::uint64_t request = ++formatRequest_;
    // Guards the model for the time the formatter works, since the answer comes back later.
    QPointer<AppModel> app(&model);
    model.runInBackground(
        this,
        [source = document->source] {
            // Works on its own copy of the text, so typing goes on undisturbed meanwhile; both
            // caps go along so that the formatter can refuse.
            return ScriptFormatter::format(source, {ScriptTextCap::maxBytes, ScriptTextCap::maxLineUnits});
        },
        [this, app, request, id = document->id, source = document->source](ScriptFormatter::Outcome outcome) {
            // Only the newest request may apply its result. If Format is chosen twice, the first
            // answer carries number 1 while the counter stands at 2, and it is dropped.
            if (!app || request != formatRequest_) return;
            applyFormat(*app, id, source, std::move(outcome));
        });
}

void AutomationStudioState::applyFormat(AppModel& model, const QUuid& docID, const std::string& source,
                                        ScriptFormatter::Outcome outcome) {
    std::optional<ScriptDocument> document = openDocument(model, docID);
    // Typed into, or closed, while it was formatted: the result is of a text that is gone.
    if (!document || document->source != source) return;
    // A refusal leaves the document untouched and only tells the user which cap was met.
    switch (outcome.refusal) {
        case ScriptFormatter::Outcome::Refusal::none: break;
        case ScriptFormatter::Outcome::Refusal::tooLarge:
            model.showNotice("Not formatted: the script would be larger than " +
                             std::to_string(ScriptTextCap::maxBytes / 1024) + " KB.");
            return;
        case ScriptFormatter::Outcome::Refusal::lineTooLong:
            // The English locale groups digits the same way on every system, so 10000 would read
            // "10,000" whatever the user's language.
            model.showNotice("Not formatted: a line would be longer than " +
                             QLocale(QLocale::English).toString(qsizetype(ScriptTextCap::maxLineUnits)).toStdString() +
                             " characters.");
            return;
    }
    // Leaves before any write, so formatting a tidy script does not count as an edit.
    if (outcome.text == source) {
        model.showNotice("Already formatted");
        return;
    }
    // An open editor holds its own text, so the change goes in through it; writing only to the
    // document would leave the two apart.
    if (CodeEditorController* editor = existingEditor(docID)) {
        // Reported back like an edit: the document follows and is validated after the delay.
        editor->replaceAll(outcome.text, true);
        return;
    }
    // Without an editor the text goes into the local copy, which must then be handed back to the
    // model.
    document->source = std::move(outcome.text);
    model.setActiveDocument(document);
}

void AutomationStudioState::duplicateActive(AppModel& model) {
    const std::optional<ScriptDocument> document = model.activeDocument();
    if (!document) return;
    // Takes the text as it stands, including edits not saved yet.
    model.newDocument(document->name + " copy", document->source, ScriptRecord::Origin::user);
}

void AutomationStudioState::beginSaveAs(AppModel& model) {
    const std::optional<ScriptDocument> document = model.activeDocument();
    if (!document) return;
    std::string proposal;
    if (document->recordID) {
        // A recorded document already uses its name in the library, so a different one is
        // proposed.
        proposal = document->name + " copy";
    } else {
        // Only parses, without compiling, so a script that would not compile can still offer the
        // name of its first automation. Without one, the document's name is used.
        const ParseResult parsed = Parser::parse(document->source, false);
        proposal = parsed.file.automations.empty() ? document->name : parsed.file.automations.front().name;
    }
    // The name is set before the request, so it is in place when the question appears.
    setSaveAsName(proposal);
    setSaveAsRequest(true);
}

void AutomationStudioState::confirmSaveAs(AppModel& model) {
    // Unicode white space too: a name of non-breaking spaces alone is no name.
    const std::string name(ToolText::trimWhitespaceAndNewlines(saveAsName_));
    if (name.empty()) return;
    // The question closes only after a successful save; a blank name or a failed save leaves it
    // open for another try.
    if (model.saveActiveDocument(name)) setSaveAsRequest(false);
}

std::string AutomationStudioState::closeMessage(const AppModel& model) const {
    // Stays empty if no close is pending or the document is already gone.
    std::string name;
    if (closeRequest_)
        if (const std::optional<ScriptDocument> document = openDocument(model, *closeRequest_)) name = document->name;
    return "\"" + UserText::name(name) + "\" has changes that are not saved in the script library.";
}

void AutomationStudioState::answerClose(CloseAnswer answer, AppModel& model) {
    const std::optional<QUuid> id = closeRequest_;
    // Cleared before acting, with the id copied out first, so every answer closes the question and
    // Cancel needs nothing more.
    setCloseRequest(std::nullopt);
    if (!id) return;
    switch (answer) {
        case CloseAnswer::save: {
            const std::optional<ScriptDocument> document = openDocument(model, *id);
            if (!document) return;
            // Saving works on the active document, so the one being closed has to become active
            // first, even if another tab was in front.
            model.setActiveDocumentID(*id);
            if (document->recordID) {
                // Closes only once the save has succeeded; after a failure the document stays open
                // with its changes.
                if (model.saveActiveDocument()) model.close(*id);
            } else {
                // The name is still to be asked for, so the document is left open here instead of
                // being closed.
                beginSaveAs(model);
            }
            return;
        }
        case CloseAnswer::discardChanges: model.close(*id); return;
        case CloseAnswer::cancel: return;
    }
}

}  // namespace kova
