#pragma once

#include <QDialog>

#include <functional>
#include <string>

#include "features/claude/ClaudeStudioModel.h"

namespace kova {

// What a request will send and to whom, before it leaves: the new message word for word, how
// many earlier messages go with it, the language reference (its size, and its text on demand),
// what is never sent and the model. Send and Cancel call back; the sheet itself sends nothing.
// A window-modal dialog: Return sends, Escape cancels.
class ClaudeConfirmSheet : public QDialog {
    Q_OBJECT
public:
    ClaudeConfirmSheet(const ClaudePendingRequest& pending, const std::string& host, const std::string& modelID,
                       std::size_t historyCount, std::function<void()> onCancel, std::function<void()> onSend,
                       QWidget* parent = nullptr);

    const QUuid& pendingID() const { return pendingID_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void reject() override;

private:
    void send();
    QUuid pendingID_;
    std::function<void()> onCancel_;
    std::function<void()> onSend_;
    bool answered_ = false;
};

}  // namespace kova
