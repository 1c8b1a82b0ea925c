/*
 * Draws the open completion list of a code editor as a child widget over the editor area, and
 * turns clicks and wheel turns into choices and scrolling. The list belongs to the editor: the
 * handlers read it afresh through editor_.completion() and leave when there is none, while the
 * widget itself keeps only firstRow_, the index of the top row shown. refresh() has to run after
 * the list, the selection or the area's size changes, as it brings the selection into view and
 * places the widget. Height, painting and hit test share padding, rowHeight and maxRows, so the
 * row clicked is the row drawn.
 */
#include "features/automation/editor/CompletionPopupView.h"

#include "design/DesignTokens.h"
#include "design/ShapeTokens.h"
#include "features/automation/editor/CodeEditor.h"

#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QFontMetricsF>
#include <QWheelEvent>

#include <algorithm>

namespace kova {

namespace {

constexpr int padding = 4;

}  // namespace

// Without a focus policy a click on the list leaves the keyboard with the editor. The widget owns
// the shadow once setGraphicsEffect() has it, and the explicit hide() keeps the popup from
// appearing along with its parent before refresh() finds a list.
CompletionPopupView::CompletionPopupView(CodeEditor& editor, QWidget* area) : QWidget(area), editor_(editor) {
    setObjectName("automation-completions");
    setAccessibleName("Completions");
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 77));
    shadow->setBlurRadius(20);
    shadow->setOffset(0, 4);
    setGraphicsEffect(shadow);
    hide();
}

// The list must hold at least one item: with none, the clamp would get an upper bound of -1 and
// the index would name no element. refresh() checks this before it asks for a placement. Three
// items with documentation on the selected one give 2 * 4 + 22 * 3 + 46 = 120; twenty without give
// 8 + 22 * 8 = 184. The height depends on the selection, so moving it can resize the popup.
int CompletionPopupView::heightOf(const CompletionPopup& popup) {
    const int count = static_cast<int>(popup.items.size());
    const int rows = std::min(count, maxRows);
    const Completion& selected =
        popup.items[static_cast<std::size_t>(std::clamp(popup.selected, 0, count - 1))];
    return 2 * padding + rowHeight * rows + (selected.doc.empty() ? 0 : docHeight);
}

QStringList CompletionPopupView::documentationLines(const QString& doc, const QFont& font, double width) {
    constexpr int maxLines = 3;
    QTextLayout layout(doc, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width decides where this line ends, so it must be set before the next createLine(),
        // which starts from there.
        line.setLineWidth(width);
        if (lines.size() == maxLines - 1) {
            // The last line holds the rest, cut with an ellipsis when it does not fit.
            const QString rest = doc.mid(line.textStart()).simplified();
            // simplified() turns line breaks and runs of spaces into single spaces, so the rest
            // can be measured and drawn as one line.
            lines << QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width);
            break;
        }
        lines << doc.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

// The anchor's y is taken as the bottom of the typed line, hence the lineHeight subtracted to get
// above it. With a height of 120, a line height of 18 and an anchor at y 500 in an area 600 high,
// 500 + 120 + 4 does not fit, so the list goes to 500 - 18 - 120 - 2 = 360. In an area 800 wide x
// is at most 800 - 380 - 8 = 412; when the area is too narrow for that, the left margin of 4 wins.
QRect CompletionPopupView::placement(const CompletionPopup& popup, QSize area) {
    const int height = heightOf(popup);
    const int x = std::min(std::max(area.width() - listWidth - 8, 4), std::max(popup.anchor.x(), 4));
    const int y = popup.anchor.y() + height + 4 <= area.height()
                      ? popup.anchor.y() + 2
                      : std::max(popup.anchor.y() - popup.lineHeight - height - 2, 2);
    return QRect(x, y, listWidth, height);
}

void CompletionPopupView::refresh() {
    const auto& popup = editor_.completion();
    if (!popup || popup->items.empty() || !parentWidget()) {
        hide();
        firstRow_ = 0;
        return;
    }
    const int count = static_cast<int>(popup->items.size());
    const int rows = std::min(count, maxRows);
    // Keep the selected row in view.
    if (popup->selected < firstRow_) firstRow_ = popup->selected;
    // With eight rows shown from 0, selecting item 9 moves the first row to 9 - 8 + 1 = 2, which
    // puts the selection on the last row.
    if (popup->selected >= firstRow_ + rows) firstRow_ = popup->selected - rows + 1;
    // A list that shrank since the last call can leave firstRow_ too far down; the clamp pulls it
    // back so that no empty rows show at the end.
    firstRow_ = std::clamp(firstRow_, 0, std::max(count - rows, 0));
    setGeometry(placement(*popup, parentWidget()->size()));
    raise();
    show();
    update();
}

void CompletionPopupView::paintEvent(QPaintEvent*) {
    const auto& popup = editor_.completion();
    if (!popup || popup->items.empty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards puts the 1 px outline on pixel centres, so it is drawn sharp and not
    // cut at the widget's edge.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(frame, KOVA::Radius::control, KOVA::Radius::control);
    p.fillPath(shape, KOVA::Palette::surface.current());
    p.setPen(QPen(KOVA::Palette::hairline.current(), 1));
    p.drawPath(shape);
    // The row fills are square and as wide as the widget; the clip keeps them inside the rounded
    // corners.
    p.setClipPath(shape);

    const int count = static_cast<int>(popup->items.size());
    const int rows = std::min(count, maxRows);
    const int selected = std::clamp(popup->selected, 0, count - 1);
    const QFont label = KOVA::Typeface::mono();
    const QFont detail = KOVA::systemFont(10);
    for (int r = 0; r < rows; ++r) {
        const int k = firstRow_ + r;
        // A repaint can come after the list got shorter but before refresh() has adjusted
        // firstRow_.
        if (k >= count) break;
        const Completion& item = popup->items[static_cast<std::size_t>(k)];
        const QRectF row(0, padding + r * rowHeight, width(), rowHeight);
        const bool isSelected = k == selected;
        if (isSelected) p.fillRect(row, KOVA::Palette::surfaceRaised.current());
        const double m = row.center().y();
        p.setPen(Qt::NoPen);
        if (isSelected) {
            p.setPen(QPen(KOVA::Palette::accent.current(), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            QPainterPath chevron;
            chevron.moveTo(10, m - 3.5);
            chevron.lineTo(13.5, m);
            chevron.lineTo(10, m + 3.5);
            p.drawPath(chevron);
        } else {
            p.setBrush(KOVA::Palette::textTertiary.current());
            p.drawEllipse(QPointF(11, m), 1.5, 1.5);
        }
        const QString detailText = QString::fromStdString(item.detail);
        p.setFont(detail);
        const int detailWidth = p.fontMetrics().horizontalAdvance(detailText);
        p.setPen(KOVA::Palette::textTertiary.current());
        p.drawText(QRectF(width() - 6 - detailWidth, row.top(), detailWidth, rowHeight), Qt::AlignVCenter,
                   detailText);
        p.setFont(label);
        p.setPen(KOVA::Palette::textPrimary.current());
        // The detail is measured first and the label gets what remains, so a long label is cut and
        // never runs into the detail: a detail 60 wide leaves 380 - 24 - 6 - 60 - 6 = 284.
        const QRectF labelRect(24, row.top(), width() - 24 - 6 - detailWidth - 6, rowHeight);
        p.drawText(labelRect, Qt::AlignVCenter,
                   p.fontMetrics().elidedText(QString::fromStdString(item.label), Qt::ElideRight,
                                              static_cast<int>(labelRect.width())));
    }
    if (rows < count) {
        // A thin indicator of where the rows shown lie in the whole list.
        const double track = rows * rowHeight;
        const double thumb = std::max(track * rows / count, 12.0);
        // With 20 items the track is 176 and the thumb 176 * 8 / 20 = 70.4. At the last position,
        // firstRow_ 12, the top is 4 + 105.6 = 109.6, so the thumb ends exactly at the track's
        // end, 180.
        const double top = padding + (track - thumb) * firstRow_ / std::max(count - rows, 1);
        QColor c = KOVA::Palette::textTertiary.current();
        c.setAlphaF(0.5);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(width() - 4, top, 2.5, thumb), 1.25, 1.25);
    }
    const Completion& current = popup->items[static_cast<std::size_t>(selected)];
    if (!current.doc.empty()) {
        const double top = padding + rows * rowHeight;
        p.fillRect(QRectF(0, top, width(), 1), KOVA::Palette::hairline.current());
        const QFont font = KOVA::systemFont(11);
        p.setFont(font);
        p.setPen(KOVA::Palette::textSecondary.current());
        const double lineHeight = QFontMetricsF(font).lineSpacing();
        double y = top + 6;
        for (const QString& line : documentationLines(QString::fromStdString(current.doc), font, width() - 12)) {
            p.drawText(QRectF(6, y, width() - 12, lineHeight), Qt::AlignLeft | Qt::AlignTop, line);
            y += lineHeight;
        }
    }
}

void CompletionPopupView::mousePressEvent(QMouseEvent* event) {
    const auto& popup = editor_.completion();
    if (!popup) return;
    const int r = static_cast<int>((event->position().y() - padding) / rowHeight);
    const int rows = std::min(static_cast<int>(popup->items.size()), maxRows);
    // The check against padding is needed because the cast truncates towards zero: a click at y 2
    // gives -2 / 22, which becomes row 0. Clicks on the documentation give r >= rows and choose
    // nothing, but are still accepted so they do not pass on to the area below.
    if (event->position().y() >= padding && r < rows) editor_.acceptCompletion(firstRow_ + r);
    event->accept();
}

void CompletionPopupView::wheelEvent(QWheelEvent* event) {
    const auto& popup = editor_.completion();
    if (!popup) return;
    const int count = static_cast<int>(popup->items.size());
    // One row per event, whatever the size of the turn. The selection stays where it is and may
    // scroll out of view; the next refresh() brings it back.
    firstRow_ = std::clamp(firstRow_ + (event->angleDelta().y() < 0 ? 1 : -1), 0,
                           std::max(count - std::min(count, maxRows), 0));
    update();
    event->accept();
}

}  // namespace kova
