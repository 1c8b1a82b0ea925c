/*
 * Paints the strip beside the text and turns presses on it into breakpoint and fold changes.
 * Painting and hit testing both walk the view's rows, so a press lands on the line whose marks are
 * drawn there. It keeps no state of its own: the marks come from the editor at each paint, and a
 * change there shows once the strip is painted again.
 */
#include "features/automation/editor/CodeGutter.h"

#include "design/DesignTokens.h"
#include "features/automation/editor/CodeEditor.h"
#include "features/automation/editor/CodeTextView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextCursor>

namespace kova {

// Only references are kept, so the editor and the view must be alive whenever the gutter is
// painted or pressed.
CodeGutter::CodeGutter(CodeEditor& editor, CodeTextView& view)
    : QWidget(view.parentWidget()), editor_(editor), view_(view) {
    // A sibling laid over the text view's left margin: as a child of the scroll area it would
    // take part in the area's own layout of its viewport.
    setObjectName("automation-editor-gutter");
    setAccessibleName("Editor gutter: breakpoints and folding");
    setCursor(Qt::PointingHandCursor);
}

void CodeGutter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The right-hand columns are measured from this width: numbers end at t - 18, chevrons centre
    // on t - 9, and mousePressEvent splits its clicks at 17 from the same edge. Move them
    // together.
    const double t = CodeTextView::gutterWidth;
    p.fillRect(rect(), KOVA::Palette::surface.current());
    p.fillRect(QRectF(width() - 1, 0, 1, height()), KOVA::Palette::hairline.current());
    const int caretLine = editor_.lineAt(view_.textCursor().selectionStart());
    QFont font = KOVA::systemFont(10.5, QFont::Normal, true);
    p.setFont(font);
    for (const CodeTextView::Row& row : view_.rows()) {
        const double m = row.rect.center().y();
        // An empty pausedLine equals no line number, so no band is drawn while nothing is paused.
        // The band comes first in the row so that the marks lie on top of it.
        if (editor_.pausedLine() == row.line) {
            QColor band = KOVA::Palette::warning.current();
            band.setAlphaF(0.22);
            p.fillRect(row.rect, band);
        }
        // The previous row leaves its number or chevron pen set, which would outline the error
        // dot.
        p.setPen(Qt::NoPen);
        if (editor_.breakpoints().count(row.line)) {
            QPainterPath tag;
            tag.moveTo(3, m - 5);
            tag.lineTo(10, m - 5);
            tag.lineTo(14, m);
            tag.lineTo(10, m + 5);
            tag.lineTo(3, m + 5);
            tag.closeSubpath();
            p.fillPath(tag, KOVA::Palette::accent.current());
        }
        // The severities differ in shape as well as colour: a dot, a triangle and a square.
        if (const auto severity = editor_.severity(row.line)) {
            switch (*severity) {
                case DiagnosticSeverity::error:
                    p.setBrush(KOVA::Palette::danger.current());
                    p.drawEllipse(QRectF(16, m - 4, 8, 8));
                    break;
                case DiagnosticSeverity::warning: {
                    QPainterPath triangle;
                    triangle.moveTo(20, m - 4.5);
                    triangle.lineTo(24.5, m + 4);
                    triangle.lineTo(15.5, m + 4);
                    triangle.closeSubpath();
                    p.fillPath(triangle, KOVA::Palette::warning.current());
                    break;
                }
                case DiagnosticSeverity::note:
                    p.fillRect(QRectF(17, m - 3, 6, 6), KOVA::Palette::accentSecondary.current());
                    break;
            }
        }
        p.setPen(row.line == caretLine ? KOVA::Palette::textPrimary.current()
                                       : KOVA::Palette::textTertiary.current());
        p.drawText(QRectF(0, row.rect.top(), t - 18, row.rect.height()), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(row.line));
        if (editor_.foldablePair(row.line)) {
            const double c = t - 9;
            const bool folded = editor_.isFolded(row.line);
            QPen pen(
                folded ? KOVA::Palette::accentSecondary.current() : KOVA::Palette::textTertiary.current(),
                1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            p.setPen(pen);
            // drawPath also fills, and an error dot leaves its brush set, so without this the
            // chevron would be filled in.
            p.setBrush(Qt::NoBrush);
            QPainterPath chevron;
            // A folded line's chevron points right, an open one's points down.
            if (folded) {
                chevron.moveTo(c - 2, m - 3.5);
                chevron.lineTo(c + 2, m);
                chevron.lineTo(c - 2, m + 3.5);
            } else {
                chevron.moveTo(c - 3.5, m - 2);
                chevron.lineTo(c, m + 2);
                chevron.lineTo(c + 3.5, m - 2);
            }
            p.drawPath(chevron);
        }
    }
}

void CodeGutter::mousePressEvent(QMouseEvent* event) {
    const QPointF at = event->position();
    for (const CodeTextView::Row& row : view_.rows()) {
        // The top edge belongs to the row and the bottom edge to the next, so a press on a shared
        // border acts on one line.
        if (at.y() < row.rect.top() || at.y() >= row.rect.bottom()) continue;
        if (at.x() < CodeTextView::gutterWidth - 17 || !editor_.foldablePair(row.line))
            editor_.toggleBreakpoint(row.line);
        else
            editor_.toggleFold(row.line);
        break;
    }
    // Accepted even when no row was hit, so a press below the last line does not pass to the
    // parent widget.
    event->accept();
}

}  // namespace kova
