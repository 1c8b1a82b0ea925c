#pragma once

#include <QFont>
#include <QStringList>
#include <QWidget>

#include <optional>

namespace kova {

class CodeEditor;
struct CompletionPopup;

// The open completion list of an editor, laid over the editor area: at most eight rows of 22
// px, the selected item's documentation below them, placed under the typed word's line (or
// above it when there is no room) and kept inside the area.
class CompletionPopupView final : public QWidget {
public:
    static constexpr int listWidth = 380;
    static constexpr int rowHeight = 22;
    static constexpr int maxRows = 8;
    static constexpr int docHeight = 46;

    explicit CompletionPopupView(CodeEditor& editor, QWidget* area);

    // Shows the editor's list, or hides when none is open.
    void refresh();
    // Where a list of the given height goes in an area of the given size.
    static QRect placement(const CompletionPopup& popup, QSize area);
    static int heightOf(const CompletionPopup& popup);
    // The documentation as drawn: wrapped to the width, at most three lines, the third ending in
    // an ellipsis when more text follows.
    static QStringList documentationLines(const QString& doc, const QFont& font, double width);
    int firstRow() const { return firstRow_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    CodeEditor& editor_;
    int firstRow_ = 0;
};

}  // namespace kova
