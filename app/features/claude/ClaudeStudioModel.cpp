/*
 * Runs a conversation with Claude from a typed prompt to a saved or running script. A request is
 * built from the prompt, the chosen context and earlier turns, may wait for confirmation, needs a
 * key, then streams on the pool and is evaluated there before it becomes a turn. State changes in
 * methods and completion callbacks, and signals tell the views. Generation counters make late
 * callbacks harmless, and turns are addressed by id because the list can change while work is
 * under way. Script checks run beside this with a counter of their own.
 */
#include "features/claude/ClaudeStudioModel.h"
#include "design/UserText.h"

#include "files/NameRule.h"
#include "files/ScriptTextCap.h"

#include <QTimer>

#include "assistant/APIKeyStore.h"
#include "assistant/AnthropicClient.h"
#include "assistant/AnthropicError.h"
#include "design/ScriptOutcome.h"
#include "features/claude/ClaudeAccess.h"
#include "features/claude/ClaudeStudioText.h"
#include "features/midi/UniqueName.h"
#include "library/LibraryStore.h"
#include "shell/AppModel.h"

namespace kova {

namespace {

std::string trimmedText(const std::string& text) { return APIKeyStore::trimmed(text); }

// What the pool hands back for one request.
struct SendOutcome {
    // Filled when the call returns. When it throws, this stays empty and the error text is set
    // instead, so finish() tells success from failure by this field alone.
    std::optional<AnthropicResult> result;
    std::optional<std::string> error;
};

}  // namespace

ClaudeStudioModel::ClaudeStudioModel(AppModel& model, QObject* parent) : QObject(parent), model_(model) {}

ClaudeStudioModel::~ClaudeStudioModel() = default;

// The first call creates the instance as a child of the model and later calls find it there, so
// one model keeps one conversation. The parent also owns it, so callers must not delete it.
ClaudeStudioModel& ClaudeStudioModel::of(AppModel& model) {
    if (auto* kept = model.findChild<ClaudeStudioModel*>(QString(), Qt::FindDirectChildrenOnly)) return *kept;
    return *new ClaudeStudioModel(model, &model);
}

void ClaudeStudioModel::setTask(AssistantTask task) {
    if (task_ == task) return;
    task_ = task;
    // Changing the task overrides the script switch, including one the user set by hand. Setting
    // the same task again returns earlier and leaves the switch as it was.
    includeScript_ = ClaudeStudioText::worksOnScript(task);
    Q_EMIT changed();
}

void ClaudeStudioModel::setPrompt(const std::string& prompt) {
    if (prompt_ == prompt) return;
    prompt_ = prompt;
    Q_EMIT promptChanged();
    Q_EMIT changed();
}

void ClaudeStudioModel::setIncludeDecks(bool on) { assign(includeDecks_, on); }
void ClaudeStudioModel::setIncludeTitles(bool on) { assign(includeTitles_, on); }
void ClaudeStudioModel::setIncludeEffects(bool on) { assign(includeEffects_, on); }
void ClaudeStudioModel::setIncludeScript(bool on) { assign(includeScript_, on); }
void ClaudeStudioModel::setIncludeDiagnostics(bool on) { assign(includeDiagnostics_, on); }
void ClaudeStudioModel::setIncludeController(bool on) { assign(includeController_, on); }
void ClaudeStudioModel::setDocumentID(const std::optional<QUuid>& id) { assign(documentID_, id); }

void ClaudeStudioModel::setPending(const std::optional<ClaudePendingRequest>& pending) {
    // Two requests count as the same when both are absent or their ids match. The new value is
    // stored either way, but views hear only of a request that appeared, went away or was replaced
    // by one with another id.
    const bool same = pending_.has_value() == pending.has_value() && (!pending || pending_->id == pending->id);
    pending_ = pending;
    if (same) return;
    Q_EMIT pendingChanged();
    Q_EMIT changed();
}

// The chosen document wins while it is still among the model's documents. If it is gone, or none
// was chosen, the active document is used, so a stale id needs no clean-up. The result is a copy
// and does not follow later edits.
std::optional<ScriptDocument> ClaudeStudioModel::document() const {
    if (documentID_)
        for (const ScriptDocument& document : model_.documents())
            if (document.id == *documentID_) return document;
    return model_.activeDocument();
}

// Starts from a capture of the engine and then applies the user's switches. Script, diagnostics
// and controller names are added here because they come from the documents, the last check and the
// MIDI sources.
AssistantContext ClaudeStudioModel::context() const {
    AssistantContext context = AssistantContext::capture(model_.session().engine());
    context.includeDecks = includeDecks_;
    // Titles go along only with the decks: with decks off, the titles switch has no effect even
    // when it is on.
    context.includeTitles = includeDecks_ && includeTitles_;
    context.includeEffects = includeEffects_;
    context.includeScript = includeScript_;
    context.includeDiagnostics = includeDiagnostics_;
    if (includeScript_) {
        if (const std::optional<ScriptDocument> shared = document()) {
            context.script = shared->source;
            // A check made for an older text of the document is not shared.
            if (includeDiagnostics_ && scriptCheck_ && scriptCheck_->source == shared->source) {
                context.diagnostics = scriptCheck_->diagnostics;
                context.simulationSummary = scriptCheck_->summary;
            }
        }
    }
    if (task_ == AssistantTask::midi && includeController_) {
        std::vector<std::string> names;
        for (const MIDIDeviceInfo& source : model_.midiSources())
            if (source.isOnline) names.push_back(source.name);
        if (!names.empty()) {
            std::string joined;
            // The separator goes before each name but the first, so two online sources "A" and "B"
            // give "A, B". With none online the description is left unset.
            for (std::size_t i = 0; i < names.size(); ++i) joined += (i ? ", " : "") + names[i];
            context.controllerDescription = joined;
        }
    }
    return context;
}

std::vector<AnthropicMessage> ClaudeStudioModel::history() const {
    std::vector<AnthropicMessage> messages;
    for (const ClaudeTurn& turn : turns_) {
        // A failed turn is left out whole, question and answer, so the messages keep alternating
        // between user and assistant. For the others the text that was sent is repeated, not the
        // shorter prompt shown in the conversation.
        if (turn.error) continue;
        messages.push_back({"user", turn.sentText});
        messages.push_back({"assistant", turn.answer});
    }
    return messages;
}

// Gives the first reason why a request can't be sent, or nothing when it can. A running request
// comes first, then what the task needs from the script, then the prompt. Explaining and fixing
// are the two tasks that may go without a prompt.
std::optional<std::string> ClaudeStudioModel::blocker() const {
    if (streaming_ || validating_) return std::string("A request is in progress.");
    if (ClaudeStudioText::worksOnScript(task_)) {
        if (!includeScript_)
            return std::string("This task works on the current script: switch \"Current script\" on in the context.");
        const std::optional<ScriptDocument> shared = document();
        if (!shared || trimmedText(shared->source).empty()) return std::string("The current script is empty.");
    }
    if (task_ != AssistantTask::explain && task_ != AssistantTask::fix && trimmedText(prompt_).empty())
        return std::string("Describe what you want first.");
    return std::nullopt;
}

ClaudePendingRequest ClaudeStudioModel::buildRequest() const {
    // Empty when the script is not shared, so the request then carries no original text or name.
    // When it is shared, the text is kept as it was at this moment, and later edits to the
    // document don't alter it.
    const std::optional<ScriptDocument> shared = includeScript_ ? document() : std::nullopt;
    ClaudePendingRequest pending;
    pending.id = QUuid::createUuid();
    pending.request = ScriptAssistant::request(task_, prompt_, context(), history());
    pending.task = task_;
    pending.prompt = trimmedText(prompt_);
    if (shared) {
        pending.originalScript = shared->source;
        pending.originalName = shared->name;
    }
    return pending;
}

// Searches from the newest turn back and skips turns without a result, such as failed ones. The
// pointer leads into the list of turns, so use it at once and don't keep it across an append or a
// clear.
const AnthropicResult* ClaudeStudioModel::lastResult() const {
    for (auto turn = turns_.rbegin(); turn != turns_.rend(); ++turn)
        if (turn->result) return &*turn->result;
    return nullptr;
}

int ClaudeStudioModel::turnIndex(const QUuid& id) const {
    for (std::size_t i = 0; i < turns_.size(); ++i)
        if (turns_[i].id == id) return int(i);
    return -1;
}

void ClaudeStudioModel::send() {
    if (refuseWhileReadingKey()) return;
    // The reason is dropped here: a blocked press does nothing, and whoever wants to show why asks
    // blocker() itself.
    if (blocker()) return;
    ClaudePendingRequest pending = buildRequest();
    if (model_.settings().anthropic().confirmBeforeSending) setPending(pending);
    else perform(pending);
}

void ClaudeStudioModel::confirmPending() {
    if (!pending_) return;
    // Copied before the pending request is cleared, since perform() still needs it after the
    // member is empty. Clearing first also means a second confirmation finds nothing to send.
    const ClaudePendingRequest pending = *pending_;
    setPending(std::nullopt);
    perform(pending);
}

bool ClaudeStudioModel::refuseWhileReadingKey() {
    // The request before is between Send and streaming: saying so beats a press that does nothing.
    if (!readingKey_) return false;
    model_.showNotice(readingKeyNotice);
    return true;
}

// Reads the key first, and streaming begins in the callback. Until then streaming_ is still false,
// so readingKey_ is what keeps a second request out.
void ClaudeStudioModel::perform(const ClaudePendingRequest& pending) {
    // One request at a time.
    if (refuseWhileReadingKey() || streaming_) return;
    // The last message is the new question as it is sent. It is stored in the turn so that
    // history() can repeat it word for word in later requests.
    const std::string sentText = pending.request.messages.empty() ? std::string() : pending.request.messages.back().content;
    readingKey_ = true;
    ClaudeAccess::shared().loadKey(this, [this, pending, sentText](std::optional<std::string> key) {
        readingKey_ = false;
        // Without a key the attempt is still recorded as a failed turn. start() is never reached,
        // so the prompt stays in the editor and no streaming signals are sent.
        if (!key || key->empty()) {
            ClaudeTurn turn;
            turn.id = QUuid::createUuid();
            turn.task = pending.task;
            turn.prompt = pending.prompt;
            turn.sentText = sentText;
            turn.error = AnthropicError::noKey().errorDescription();
            appendTurn(std::move(turn));
            return;
        }
        start(pending, sentText, *key);
    });
}

void ClaudeStudioModel::start(const ClaudePendingRequest& pending, const std::string& sentText, const std::string& key) {
    const AnthropicSettings settings = model_.settings().anthropic();  // copied now, as sent
    // Marks the callbacks of this request. Pieces and completions carry the number, and one that
    // no longer matches the member is dropped.
    const std::uint64_t generation = ++generation_;
    streaming_ = true;
    validating_ = false;
    streamText_.clear();
    streamingTask_ = pending.task;
    streamingPrompt_ = pending.prompt;
    // The prompt exactly as typed, line breaks and all, for the editor should the request fail.
    sentPrompt_ = prompt_;
    prompt_.clear();
    // Held jointly with the background job, so finish() can let go of it while the job's own copy
    // stays valid. Each request gets a new one because a stop can't be taken back.
    sendStop_ = std::make_shared<std::stop_source>();
    Q_EMIT streamTextReset();
    Q_EMIT promptChanged();
    Q_EMIT changed();
    Q_EMIT streamingStarted();

    ClaudeTurn turn;
    turn.id = QUuid::createUuid();
    turn.task = pending.task;
    turn.prompt = pending.prompt;
    turn.sentText = sentText;
    turn.originalScript = pending.originalScript;
    turn.originalName = pending.originalName;

    // Each delta is posted to the main thread as it arrives; the completion is posted by the
    // pool after send() returned, so after the last delta.
    auto onText = AppModel::guardedReturn(this, [this, generation](std::string piece) { appendPiece(generation, piece); });
    AnthropicClient* client = &model_.anthropic();
    model_.runInBackground(
        this,
        [client, request = pending.request, settings, key, stop = sendStop_, shutdown = model_.shutdownToken(),
         onText]() mutable {
            // The model's shutdown ends the call as a Stop would.
            std::stop_callback linked(shutdown, [stop] { stop->request_stop(); });
            SendOutcome outcome;
            // Failures become text here, so the completion gets one kind of value whether the call
            // succeeded or threw.
            try {
                outcome.result = client->send(request, settings, key, [&onText](const std::string& piece) { onText(piece); },
                                              stop->get_token());
            } catch (const AnthropicError& error) {
                outcome.error = error.errorDescription();
            } catch (const std::exception& error) {
                outcome.error = error.what();
            }
            return outcome;
        },
        [this, generation, turn = std::move(turn)](SendOutcome outcome) mutable {
            finish(generation, std::move(turn), std::move(outcome.result), std::move(outcome.error));
        });
}

void ClaudeStudioModel::appendPiece(std::uint64_t generation, const std::string& piece) {
    // Once validating begins, finish() has settled the live text, and a piece added after that
    // would make it differ from the final answer.
    if (generation != generation_ || !streaming_ || validating_) return;
    streamText_ += piece;
    Q_EMIT streamTextAppended(QString::fromStdString(piece));
}

// Ends the streaming part on the main thread. A failure is recorded as a turn straight away, while
// a result first goes back to the pool to be evaluated, with streaming_ still set so no other
// request can start in between.
void ClaudeStudioModel::finish(std::uint64_t generation, ClaudeTurn turn, std::optional<AnthropicResult> result,
                               std::optional<std::string> error) {
    if (generation != generation_) return;
    sendStop_.reset();
    if (!result) {
        // What had arrived before the failure is kept as the answer. If there is neither a result
        // nor an error text, the turn is reported as cancelled.
        turn.answer = streamText_;
        turn.error = error.value_or(AnthropicError::cancelled().errorDescription());
        // Worked out before the turn is moved away, because its prompt may be the fallback.
        const std::string prompt = sentPrompt_.empty() ? turn.prompt : sentPrompt_;
        appendTurn(std::move(turn));
        endRequest();
        // The prompt returns only to an empty editor, so anything typed while the request ran is
        // kept.
        if (prompt_.empty() && !prompt.empty()) setPrompt(prompt);
        return;
    }
    turn.answer = result->text;
    turn.result = result;
    validating_ = true;
    // The deltas already hold the whole answer; the live text is replaced only if the final
    // text differs from them.
    if (streamText_ != result->text) {
        streamText_ = result->text;
        Q_EMIT streamTextReset();
        Q_EMIT streamTextAppended(QString::fromStdString(streamText_));
    }
    Q_EMIT changed();
    const AssistantTask task = turn.task;
    model_.runInBackground(
        this,
        [answer = result->text, task] {
            AssistantProposal proposal = ScriptAssistant::evaluate(answer, task, SimulationConfig());
            auto explanation = std::make_shared<const std::string>(proposal.explanation);
            return std::make_pair(std::move(proposal), std::move(explanation));
        },
        [this, generation, turn = std::move(turn)](std::pair<AssistantProposal, std::shared_ptr<const std::string>> made) mutable {
            if (generation != generation_) return;
            turn.proposal = std::move(made.first);
            turn.explanation = std::move(made.second);
            // The turn is added before the live text is cleared, so the answer is already in the
            // conversation when the streaming view empties.
            appendTurn(std::move(turn));
            endRequest();
        });
}

void ClaudeStudioModel::endRequest() {
    streaming_ = false;
    validating_ = false;
    streamText_.clear();
    streamingTask_.reset();
    Q_EMIT streamTextReset();
    Q_EMIT changed();
}

void ClaudeStudioModel::appendTurn(ClaudeTurn turn) {
    turns_.push_back(std::move(turn));
    Q_EMIT turnAppended(int(turns_.size()) - 1);
    Q_EMIT changed();
}

void ClaudeStudioModel::cancel() {
    // Only asks the call to stop. The state is cleaned up later in finish(), when the call has
    // come back. During evaluation there is no stop source any more, so nothing happens.
    if (canCancel() && sendStop_) sendStop_->request_stop();
}

void ClaudeStudioModel::newConversation() {
    cancel();
    if (turns_.empty()) return;
    turns_.clear();
    Q_EMIT turnsCleared();
    Q_EMIT changed();
}

void ClaudeStudioModel::setScriptCheck(const std::optional<ScriptCheck>& check) { assign(scriptCheck_, check); }

// Raising the counter is enough: a waiting timer or a running check finds its number out of date
// and drops out. The last finished check stays.
void ClaudeStudioModel::cancelCheck() { ++checkGeneration_; }

void ClaudeStudioModel::check(const std::optional<std::string>& source) {
    // Raised before the early returns, so these also call off a waiting check. Say text A is
    // checked and an edit to B waits as number 5: undoing to A raises it to 6 and returns, and B's
    // timer then sees that 5 is not 6 and stops.
    const std::uint64_t generation = ++checkGeneration_;
    if (!source || source->empty()) {
        setScriptCheck(std::nullopt);
        return;
    }
    if (scriptCheck_ && scriptCheck_->source == *source) return;
    // The delay gathers quick edits: each new call outdates the one before, so only the last text
    // is checked once typing pauses. The counter is compared again when the result arrives, as the
    // text may have changed during the check.
    QTimer::singleShot(checkDelay_, this, [this, generation, text = *source] {
        if (generation != checkGeneration_) return;
        ++checksRun_;
        model_.runInBackground(this, [text] { return ScriptCheck::run(text); },
                               [this, generation](ScriptCheck result) {
                                   if (generation == checkGeneration_) setScriptCheck(result);
                               });
    });
}

void ClaudeStudioModel::retest(const QUuid& id) {
    const int index = turnIndex(id);
    if (index < 0) return;
    const ClaudeTurn& turn = turns_[std::size_t(index)];
    if (!turn.proposal || !turn.proposal->script) return;
    // The script is copied into the job, and the callback takes the id, not the index or a
    // reference, because turns may be added or cleared before it runs.
    model_.runInBackground(this, [script = *turn.proposal->script] { return ScriptOutcome::evaluate(script, true); },
                           [this, id](ScriptOutcome outcome) {
                               const int at = turnIndex(id);
                               if (at < 0) return;  // the conversation was cleared meanwhile
                               ClaudeTurn& current = turns_[std::size_t(at)];
                               if (current.proposal) current.proposal->simulation = outcome.simulation;
                               current.retested = true;
                               Q_EMIT turnUpdated(at);
                           });
}

void ClaudeStudioModel::markSaved(const QUuid& id) {
    const int index = turnIndex(id);
    if (index < 0 || turns_[std::size_t(index)].saved) return;
    turns_[std::size_t(index)].saved = true;
    Q_EMIT turnUpdated(index);
}

namespace {
// The kind under which the session stores MIDI profiles as library documents.
constexpr const char* midiMappingKind = "midi-mapping";
}  // namespace

void ClaudeStudioModel::saveScript(const QUuid& id) {
    const int index = turnIndex(id);
    if (index < 0) return;
    const ClaudeTurn& turn = turns_[std::size_t(index)];
    if (!turn.proposal || !turn.proposal->script || turn.saved) return;
    // A script the editor would refuse to open is not stored.
    if (const auto why = ScriptTextCap::breach(*turn.proposal->script)) {
        model_.showNotice(std::string(*why));
        return;
    }
    const std::string name = ClaudeStudioText::automationName(*turn.proposal);
    ScriptRecord record;
    try {
        record = model_.session().library().createScript(name, *turn.proposal->script, {}, false, ScriptRecord::Origin::ai);
    } catch (const std::exception& error) {
        model_.showNotice(error.what());
        return;
    }
    model_.raiseLibraryRevision();
    // Marked only after the library has stored the script, so a refused or failed save can be
    // tried again, while a second press after a success does nothing.
    markSaved(id);
    model_.showNotice("Saved \"" + UserText::name(record.name) + "\" to the script library");
}

void ClaudeStudioModel::editScript(const QUuid& id) {
    const int index = turnIndex(id);
    if (index < 0) return;
    const ClaudeTurn& turn = turns_[std::size_t(index)];
    if (!turn.proposal || !turn.proposal->script) return;
    model_.openInEditor(ClaudeStudioText::automationName(*turn.proposal), *turn.proposal->script, ScriptRecord::Origin::ai);
}

std::optional<std::string> ClaudeStudioModel::runWarning(const QUuid& id) const {
    const int index = turnIndex(id);
    if (index < 0 || !turns_[std::size_t(index)].proposal) return std::nullopt;
    return ClaudeStudioText::runWarning(*turns_[std::size_t(index)].proposal, model_.decks());
}

void ClaudeStudioModel::runLive(const QUuid& id) {
    const int index = turnIndex(id);
    if (index < 0) return;
    const ClaudeTurn& turn = turns_[std::size_t(index)];
    // Validity is checked again here, not only when Run was pressed.
    if (!turn.proposal || !turn.proposal->isValid() || !turn.proposal->script) return;
    const std::vector<Diagnostic> errors = model_.run(*turn.proposal->script, "claude");
    // Only the first error is shown, even when the run reports several.
    if (!errors.empty()) model_.showNotice(errors.front().message);
}

// The name a save would use now, also usable to show it beforehand. Nothing comes back when the
// turn or its profile is missing, or when no free name is found.
std::optional<std::string> ClaudeStudioModel::mappingSaveName(const QUuid& id) const {
    const int index = turnIndex(id);
    if (index < 0) return std::nullopt;
    const ClaudeTurn& turn = turns_[std::size_t(index)];
    if (!turn.proposal || !turn.proposal->midiProfile) return std::nullopt;
    std::vector<std::string> taken;
    try {
        for (const LibraryDocument& document : model_.session().library().documents(midiMappingKind))
            taken.push_back(document.name);
    } catch (const std::exception&) {
        // An unreadable list: the save itself reports the library's error.
    }
    return uniqueName(turn.proposal->midiProfile->name, taken);
}

void ClaudeStudioModel::saveMapping(const QUuid& id, bool activate) {
    const int index = turnIndex(id);
    if (index < 0) return;
    const ClaudeTurn& turn = turns_[std::size_t(index)];
    if (!turn.proposal || !turn.proposal->midiProfile || turn.saved) return;
    // A stored profile of the same name (letter case ignored) is the user's own mapping: the
    // proposal goes under the next free name instead of replacing it.
    MIDIMappingProfile profile = *turn.proposal->midiProfile;
    const std::optional<std::string> name = mappingSaveName(id);
    // The turn and its profile were checked above, so an empty name can only mean here that no
    // free one was found.
    if (!name) {
        model_.showNotice("Not saved: " + NameRule::noFreeName(UserText::name(profile.name)) + ".");
        return;
    }
    // Changes the copy alone: the proposal in the conversation keeps the name it came with.
    profile.name = *name;
    try {
        model_.session().saveMIDIProfile(profile, activate);
    } catch (const std::exception& error) {
        model_.showNotice(error.what());
        return;
    }
    markSaved(id);
    model_.refreshSlow();
    model_.showNotice(ClaudeStudioText::mappingSavedNotice(profile.name, activate));
}

}  // namespace kova

#include "moc_ClaudeStudioModel.cpp"
