#pragma once

#include <QWidget>

namespace kova {

class CodeEditor;
class CodeTextView;

// The strip left of the text: per visible line the paused band, the breakpoint tag, the worst
// diagnostic, the number and the fold chevron. A click left of the numbers toggles the line's
// breakpoint, one on the right its fold (or its breakpoint where nothing folds).
class CodeGutter final : public QWidget {
public:
    CodeGutter(CodeEditor& editor, CodeTextView& view);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    CodeEditor& editor_;
    CodeTextView& view_;
};

}  // namespace kova
