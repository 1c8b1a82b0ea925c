#pragma once

#include <QObject>
#include <QUuid>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "assistant/AnthropicTypes.h"
#include "assistant/AssistantContext.h"
#include "assistant/AssistantTask.h"
#include "assistant/ScriptAssistant.h"
#include "features/claude/ScriptCheck.h"
#include "shell/ScriptDocument.h"

namespace kova {

class AppModel;

// One request to the AI service and its outcome; failed requests are turns too.
struct ClaudeTurn {
    QUuid id;
    AssistantTask task = AssistantTask::generate;
    std::string prompt;    // trimmed
    std::string sentText;  // the new user message exactly as sent
    std::string answer;    // whole, or the part received before a failure
    std::optional<AssistantProposal> proposal;
    // The proposal's explanation, shared with the views that format it; made on the task pool with
    // the proposal, since copying an answer of megabytes on the interface thread costs a frame.
    std::shared_ptr<const std::string> explanation;
    std::optional<std::string> error;
    std::optional<AnthropicResult> result;
    std::optional<std::string> originalScript;
    std::optional<std::string> originalName;
    bool saved = false;
    bool retested = false;
};

// A built request waiting for the performer's confirmation.
struct ClaudePendingRequest {
    QUuid id;
    AnthropicRequest request;
    AssistantTask task = AssistantTask::generate;
    std::string prompt;  // trimmed
    std::optional<std::string> originalScript;
    std::optional<std::string> originalName;
};

// The state and request flow of Claude Studio: task, prompt, what is shared, the conversation and
// the request in flight. It decides whether a request may be sent, builds it exactly, streams the
// answer in, has it checked and records every outcome as a turn.
//
// Design: a main-thread object kept by the application model (of()) and shared by every Claude
// Studio screen made on it, so the prompt, the shared switches and the conversation survive a
// visit to another section; a request still in flight when the screen goes ends in the
// conversation all the same. The request runs on the application model's task pool
// (AnthropicClient::send with a stop token that Stop, New Conversation and the model's shutdown
// request); each text delta is posted to the main thread in order and the completion after the
// last delta, so `streamText` misses nothing. The answer is checked on the pool too. Every way
// back goes through a guard on this object. The key is read through ClaudeAccess's key-store
// queue.
class ClaudeStudioModel : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultCheckDelay{250};

    explicit ClaudeStudioModel(AppModel& model, QObject* parent = nullptr);
    ~ClaudeStudioModel() override;
    // The model's own, made on the first call as a child of the model.
    static ClaudeStudioModel& of(AppModel& model);

    AppModel& appModel() const { return model_; }

    AssistantTask task() const { return task_; }
    const std::string& prompt() const { return prompt_; }
    bool includeDecks() const { return includeDecks_; }
    bool includeTitles() const { return includeTitles_; }
    bool includeEffects() const { return includeEffects_; }
    bool includeScript() const { return includeScript_; }
    bool includeDiagnostics() const { return includeDiagnostics_; }
    bool includeController() const { return includeController_; }
    const std::optional<QUuid>& documentID() const { return documentID_; }
    const std::optional<ScriptCheck>& scriptCheck() const { return scriptCheck_; }
    const std::vector<ClaudeTurn>& turns() const { return turns_; }
    bool streaming() const { return streaming_; }
    bool validating() const { return validating_; }
    const std::string& streamText() const { return streamText_; }
    const std::optional<AssistantTask>& streamingTask() const { return streamingTask_; }
    const std::string& streamingPrompt() const { return streamingPrompt_; }
    const std::optional<ClaudePendingRequest>& pending() const { return pending_; }

    // A different task switches "Current script" to what the task needs; the same task again
    // changes nothing, so a switch set by hand survives.
    void setTask(AssistantTask task);
    void setPrompt(const std::string& prompt);
    void setIncludeDecks(bool on);
    void setIncludeTitles(bool on);
    void setIncludeEffects(bool on);
    void setIncludeScript(bool on);
    void setIncludeDiagnostics(bool on);
    void setIncludeController(bool on);
    void setDocumentID(const std::optional<QUuid>& id);
    void setPending(const std::optional<ClaudePendingRequest>& pending);

    // The document with documentID, else the active one.
    std::optional<ScriptDocument> document() const;
    AssistantContext context() const;
    // The completed turns as user and assistant messages, oldest first.
    std::vector<AnthropicMessage> history() const;
    std::optional<std::string> blocker() const;
    ClaudePendingRequest buildRequest() const;
    const AnthropicResult* lastResult() const;
    int turnIndex(const QUuid& id) const;

    void send();
    // Shown when Send is pressed again while the key for the request before is still being read.
    static constexpr const char* readingKeyNotice =
        "The request before is still reading the API key from the key store. Send again in a moment.";
    void confirmPending();
    void perform(const ClaudePendingRequest& pending);
    // Stop: ends the service call; nothing while the answer is being checked.
    void cancel();
    void newConversation();
    bool canCancel() const { return streaming_ && !validating_; }

    // Keeps scriptCheck current for the shared source: none or empty clears it; an unchanged text
    // is not checked again; otherwise the check starts after the delay, and a later call (or
    // cancelCheck) drops a check still waiting or running.
    void check(const std::optional<std::string>& source);
    void cancelCheck();
    void setCheckDelay(std::chrono::milliseconds delay) { checkDelay_ = delay; }
    // Checks actually run (tests count the debounce with it).
    int checksRun() const { return checksRun_; }
    void retest(const QUuid& id);
    void markSaved(const QUuid& id);
    // Records a finished turn at the end of the conversation: the last step of every request
    // (benchmarks also use it to show a prepared turn).
    void appendTurn(ClaudeTurn turn);

    // The proposal actions of a turn (all main thread; outcomes reported as notices).
    // Saves the script to the library with the origin ai under the proposal's name.
    void saveScript(const QUuid& id);
    // Opens the script in a new editor tab (origin ai).
    void editScript(const QUuid& id);
    // The live-run confirmation for the turn's proposal, from the decks as they are now.
    std::optional<std::string> runWarning(const QUuid& id) const;
    // Starts the proposal on the live decks with the origin "claude"; nothing unless it is valid.
    void runLive(const QUuid& id);
    // Stores the MIDI profile under a free name (a stored profile is never replaced) and, with
    // activate, makes it the active profile.
    void saveMapping(const QUuid& id, bool activate);
    // The name saveMapping would store the profile under.
    std::optional<std::string> mappingSaveName(const QUuid& id) const;

Q_SIGNALS:
    // Any flag, switch, the task, the prompt, the pending request or the check changed.
    void changed();
    void promptChanged();
    void pendingChanged();
    void turnAppended(int index);
    void turnUpdated(int index);
    void turnsCleared();
    // The live text: one piece appended, or emptied.
    void streamTextAppended(const QString& piece);
    void streamTextReset();
    // Streaming started (the view scrolls to the live section).
    void streamingStarted();

private:
    // True (and the notice shown) while a request's key is being read.
    bool refuseWhileReadingKey();
    struct Request;
    void start(const ClaudePendingRequest& pending, const std::string& sentText, const std::string& key);
    void appendPiece(std::uint64_t generation, const std::string& piece);
    void finish(std::uint64_t generation, ClaudeTurn turn, std::optional<AnthropicResult> result,
                std::optional<std::string> error);
    void endRequest();
    void setScriptCheck(const std::optional<ScriptCheck>& check);
    template <typename T>
    void assign(T& field, const T& value) {
        if (field == value) return;
        field = value;
        Q_EMIT changed();
    }

    AppModel& model_;
    AssistantTask task_ = AssistantTask::generate;
    std::string prompt_;
    bool includeDecks_ = true;
    bool includeTitles_ = false;
    bool includeEffects_ = true;
    bool includeScript_ = false;
    bool includeDiagnostics_ = true;
    bool includeController_ = true;
    std::optional<QUuid> documentID_;
    std::optional<ScriptCheck> scriptCheck_;
    std::vector<ClaudeTurn> turns_;
    bool streaming_ = false;
    bool validating_ = false;
    std::string streamText_;
    std::optional<AssistantTask> streamingTask_;
    std::string streamingPrompt_;
    std::optional<ClaudePendingRequest> pending_;
    // The request in flight: its stop source (the "send task" Stop and New Conversation cancel).
    std::shared_ptr<std::stop_source> sendStop_;
    std::uint64_t generation_ = 0;
    bool readingKey_ = false;
    std::string sentPrompt_;  // the prompt as typed when the request in flight was sent
    std::chrono::milliseconds checkDelay_ = defaultCheckDelay;
    std::uint64_t checkGeneration_ = 0;
    int checksRun_ = 0;
};

}  // namespace kova
