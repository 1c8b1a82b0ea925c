// Compiles of the studio's documents: debounced while typing, awaited before a run, a
// simulation or a debug session, and the Validate command.
#include "features/automation/AutomationStudioState.h"
#include "design/UserText.h"

#include "shell/AppModel.h"

namespace kova {

namespace {

// Adds a plain "s" for every count but one, zero included: 0 gives "0 errors", 1 gives "1 error".
// The word passed in must form its plural that way.
std::string counted(std::size_t count, const std::string& word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

}  // namespace

// The job holds its own copies of compile_ and the source, so later edits cannot change the text
// being compiled. Without a model it returns at once and apply is not called.
void AutomationStudioState::compileInBackground(const std::string& source, std::function<void(CompileResult)> apply) {
    if (!model_) return;
    model_->runInBackground(
        this, [compile = compile_, source] { return compile(source); },
        [apply = std::move(apply)](CompileResult result) { apply(std::move(result)); });
}

// One counter serves all documents, and storing the new number makes the document's earlier
// requests stale. If A gets 1, B gets 2 and A then gets 3, request 1 no longer counts while 2
// still does.
std::uint64_t AutomationStudioState::newValidationRequest(const QUuid& docID) {
    const std::uint64_t request = ++validationRequests_;
    latestValidation_[docID] = request;
    return request;
}

bool AutomationStudioState::isLatestValidation(const QUuid& docID, std::uint64_t request) const {
    const auto found = latestValidation_.find(docID);
    return found != latestValidation_.end() && found->second == request;
}

// Stops only a task still waiting for its delay; a compile already started goes on, and its result
// is turned away by the request number instead.
void AutomationStudioState::cancelValidationTask(const QUuid& docID) {
    const auto found = validationTasks_.find(docID);
    if (found != validationTasks_.end()) timers_->cancel(found->second);
}

// A new call restarts the wait. With a delay of 300 ms and edits at 0 and 200 ms, the first task
// is cancelled and the compile starts at about 500 ms.
void AutomationStudioState::scheduleValidation(const QUuid& docID, const std::string& source,
                                               std::chrono::milliseconds delay) {
    const auto stored = validations_.find(docID);
    if (stored != validations_.end() && stored->second.source == source) {
        // Back to the text already validated (an edit undone within the delay): what is pending
        // or compiling describes a text that is gone, so none of it may replace the store.
        cancelValidationTask(docID);
        newValidationRequest(docID);
        setValidating(docID, false);
        return;
    }
    cancelValidationTask(docID);
    const std::uint64_t request = newValidationRequest(docID);
    setValidating(docID, true);
    QPointer<AutomationStudioState> studio(this);
    validationTasks_[docID] = timers_->schedule(delay, [studio, docID, source, request] {
        // Checked here to skip a compile that is already outdated, and again when the result
        // arrives, since a newer request may come in meanwhile.
        if (!studio || !studio->isLatestValidation(docID, request)) return;
        studio->compileInBackground(source, [studio, docID, source, request](CompileResult result) {
            if (!studio->isLatestValidation(docID, request)) return;
            studio->setValidation(docID, {source, std::move(result)});
            studio->setValidating(docID, false);
        });
    });
}

// For text already validated, done runs before this method returns; otherwise it runs later, from
// the compile's callback. Callers must cope with both.
void AutomationStudioState::validate(const QUuid& docID, const std::string& source,
                                     std::function<void(const CompileResult&)> done) {
    const auto stored = validations_.find(docID);
    if (stored != validations_.end() && stored->second.source == source) {
        done(stored->second.result);
        return;
    }
    cancelValidationTask(docID);
    const std::uint64_t request = newValidationRequest(docID);
    setValidating(docID, true);
    QPointer<AutomationStudioState> studio(this);
    compileInBackground(source, [studio, docID, source, request, done = std::move(done)](CompileResult result) {
        // The caller always gets its answer; the store only takes the newest request's.
        if (studio->isLatestValidation(docID, request)) {
            studio->setValidation(docID, {source, result});
            studio->setValidating(docID, false);
        }
        done(result);
    });
}

// Reads the last stored result, which can describe older text than the document now holds while a
// new compile is pending.
std::vector<Diagnostic> AutomationStudioState::diagnostics(const std::optional<ScriptDocument>& document) const {
    if (!document) return {};
    const auto found = validations_.find(document->id);
    return found == validations_.end() ? std::vector<Diagnostic>{} : found->second.result.diagnostics;
}

void AutomationStudioState::validateActive(AppModel& model) {
    const std::optional<ScriptDocument> document = model.activeDocument();
    if (!document) return;
    QPointer<AutomationStudioState> studio(this);
    QPointer<AppModel> app(&model);
    validate(document->id, document->source, [studio, app, name = document->name](const CompileResult& result) {
        if (!studio || !app) return;
        // Warnings alone also lead to the problems tab: two of them and no error give "0 errors, 2
        // warnings".
        if (!result.diagnostics.empty()) {
            studio->setTab(StudioTab::problems);
            app->showNotice(counted(result.errors().size(), "error") + ", " +
                            counted(result.warnings().size(), "warning"));
        } else {
            app->showNotice("\"" + UserText::name(name) + "\" is valid");
        }
    });
}

}  // namespace kova
