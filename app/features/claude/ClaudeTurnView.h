#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "assistant/ScriptAssistant.h"


class QVBoxLayout;

namespace kova {

class ClaudeStudioModel;
class CodeRows;
struct AssistantProposal;
struct ClaudeTurn;

// The line changes of a proposed script against the shared one: a summary and one row per line
// ("+", "−" or blank marker centred in a 12-point frame), never wrapped, each at least 560 wide;
// wide lines scroll sideways with the whole list.
class ClaudeDiffView : public QWidget {
    Q_OBJECT
public:
    ClaudeDiffView(const std::string& oldText, const std::string& newText, QWidget* parent = nullptr);
    int added() const { return added_; }
    int removed() const { return removed_; }
    CodeRows* lines() const { return lines_; }
    // The rows as shown; assistive technology reads each as one element labelled by its kind
    // ("Added", "Removed", "Unchanged") with the line as its value.
    const std::vector<DiffLine>& rows() const { return diff_; }
    static QString kindLabel(DiffLine::Kind kind);

private:
    void fill();
    std::vector<DiffLine> diff_;
    CodeRows* lines_ = nullptr;
    int added_ = 0;
    int removed_ = 0;
};

// One turn of the conversation: the request header, "What was sent" and the outcome (the error
// with any partial answer, or the script or MIDI card with the explanation).
//
// Design: built once per turn and kept; when the turn changes in the model (saved, re-tested)
// only the outcome is rebuilt, so the disclosure and the trace keep their state, and the script,
// diff and explanation blocks move into it unchanged. Showing or hiding the trace replaces only
// the simulation summary. A long explanation is parsed on the model's task pool and its blocks
// arrive when it is read, so the window keeps drawing while a long answer is prepared. The actions go to the studio model; the two confirmations are
// window-modal message boxes.
class ClaudeTurnView : public QWidget {
    Q_OBJECT
public:
    ClaudeTurnView(ClaudeStudioModel& studio, const QUuid& id, QWidget* parent = nullptr);

    const QUuid& turnID() const { return id_; }
    bool showSent() const { return showSent_; }
    bool showTrace() const { return showTrace_; }
    // The open live-run or MIDI confirmation, if any.
    QMessageBox* runAlert() const { return runAlert_; }
    QMessageBox* mappingDialog() const { return mappingDialog_; }
    // Rebuilds the outcome from the turn as the model now holds it.
    void refresh();

private:
    const ClaudeTurn* turn() const;
    void buildOutcome();
    QWidget* scriptCard(const ClaudeTurn& turn, const AssistantProposal& proposal);
    QWidget* buildScriptWell(const AssistantProposal& proposal, QWidget* parent);
    QWidget* midiCard(const ClaudeTurn& turn, const AssistantProposal& proposal);
    QWidget* explanation(const AssistantProposal& proposal);
    void askToRun();
    void askToSaveMapping();

    ClaudeStudioModel& studio_;
    QUuid id_;
    bool showSent_ = false;
    bool showTrace_ = false;
    QVBoxLayout* column_ = nullptr;
    QWidget* outcome_ = nullptr;
    // Built once per turn and moved into each rebuilt outcome while their texts stay the same.
    QPointer<QWidget> scriptWell_;
    std::string wellScript_;
    QPointer<ClaudeDiffView> diff_;
    std::pair<std::string, std::string> diffTexts_;
    QPointer<QWidget> explanation_;
    std::shared_ptr<const std::string> explanationText_;
    QPointer<QMessageBox> runAlert_;
    QPointer<QMessageBox> mappingDialog_;
};

}  // namespace kova
