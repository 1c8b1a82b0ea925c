#pragma once

#include <QPlainTextEdit>
#include <QRectF>

#include <optional>
#include <vector>

namespace kova {

class CodeEditor;

// The text view of a code editor: the editor's typing aids, its key commands while focused,
// the completion keys, hover and diagnostic tool tips, and the current and paused line bands.
class CodeTextView final : public QPlainTextEdit {
public:
    static constexpr int gutterWidth = 68;

    explicit CodeTextView(CodeEditor& editor);

    // One gutter row per visible line: its number and its first line's band in viewport
    // coordinates (a wrapped line gets one row).
    struct Row {
        int line = 0;
        QRectF rect;
    };
    std::vector<Row> rows() const;
    // The band of a 1-based line in viewport coordinates; empty when the line is not laid out.
    QRectF lineRect(int line) const;
    // The offset of the character under a viewport point, when the point lies in its box or
    // within 2 of it.
    std::optional<int> glyphAt(QPointF point) const;

protected:
    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    void dropEvent(QDropEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    bool handleCommand(QKeyEvent* event, bool perform);
    bool typeCharacter(QChar c);
    // Whether a key the platform's text view edits with keeps the script's rules.
    bool admitsKey(QKeyEvent* event);
    friend class CodeEditor;
    void placeGutter();

    CodeEditor& editor_;
    bool dropping_ = false;  // inside dropEvent: text inserted now is dropped, not pasted
};

}  // namespace kova
