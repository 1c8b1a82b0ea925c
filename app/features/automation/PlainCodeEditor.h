#pragma once

#include <QPointer>

#include "features/automation/CodeEditorController.h"

namespace kova {

// The studio's editor until the full code editor is plugged in: a plain text view without
// colouring, folding, gutter or completion that keeps the studio's contract (edits, caret,
// commands never sent, scripted caret, typing and Return).
class PlainCodeEditor final : public CodeEditorController {
public:
    PlainCodeEditor(const QUuid& docID, const std::string& source);
    ~PlainCodeEditor() override;

    void reveal(int line, int column, bool select) override;
    std::optional<TextRange> rangeOfLine(int line) const override;
    void unfold(TextRange) override {}
    void replaceAll(const std::string& text, bool undoable) override;
    void perform(const std::string& actions) override;
    // The plain view draws no marks: only the text is brought in.
    void sync(const std::string& source, const std::vector<Diagnostic>& diagnostics,
              const std::set<int>& breakpoints, std::optional<int> pausedLine) override;
    QPlainTextEdit* textView() override { return view_; }
    QWidget* widget() const override;

private:
    QPointer<QPlainTextEdit> view_;
    bool applyingExternalText_ = false;
};

}  // namespace kova
