/*
 * Paints the rows of the Auto DJ queue and handles their buttons, tooltips and element
 * descriptions without a widget per row. One column layout and one button list, both worked out
 * afresh from the row's rectangle and the queue's state, serve painting, hit testing, help and
 * descriptions, so what is drawn and what reacts stay in the same place. A click or an element's
 * action ends in press(), which checks the row and the button again before it calls the
 * controller. Tracks come from the model, while the tempo limit and the choice of buttons come
 * from the controller.
 */
#include "features/autodj/AutoDJQueueDelegate.h"

#include <cmath>
#include <QAbstractItemView>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include "design/DesignTokens.h"
#include "design/Symbols.h"
#include "design/UserText.h"
#include "features/autodj/AutoDJController.h"
#include "features/autodj/AutoDJQueueModel.h"
#include "features/autodj/AutoDJText.h"

namespace kova {

namespace {

constexpr int rowInset = 8;
constexpr int spacing = 8;
constexpr int positionWidth = 22;
constexpr int tempoWidth = 46;
constexpr int keyWidth = 32;
constexpr int lengthWidth = 36;
constexpr int stepWidth = 196;
// Must hold the widest set, three buttons with two gaps: 3 * 20 + 2 * 2 = 64. A fourth button
// would need 86 and run into the step column.
constexpr int buttonsWidth = 70;
constexpr int buttonSide = 20;

// The columns left to right: position, title, tempo, key, length, step, buttons.
struct Columns {
    QRect position, title, tempo, key, length, step, buttons;
};

// Fixed columns take 402 and their six gaps 48; with both insets that is 466, and the title gets
// the rest. A row 800 wide starting at 0 gives a title of 334 at x 38, a step at 518 and buttons
// from 722 up to 792, which leaves the right inset of 8. At 466 or less the title is 0 wide and
// the other columns keep their widths, so in a narrower row they run past its right edge.
Columns columns(const QRect& row) {
    Columns c;
    const int top = row.top();
    const int h = row.height();
    int x = row.left() + rowInset;
    // The 6 counts the gaps between seven columns; adding a column changes it as well as the sum.
    const int fixed = positionWidth + tempoWidth + keyWidth + lengthWidth + stepWidth + buttonsWidth + 6 * spacing;
    const int titleWidth = std::max(0, row.width() - 2 * rowInset - fixed);
    // Each call advances x past the column and one gap, so the calls below must stay in
    // left-to-right order.
    auto take = [&](QRect& r, int w) {
        r = QRect(x, top, w, h);
        x += w + spacing;
    };
    take(c.position, positionWidth);
    take(c.title, titleWidth);
    take(c.tempo, tempoWidth);
    take(c.key, keyWidth);
    take(c.length, lengthWidth);
    take(c.step, stepWidth);
    take(c.buttons, buttonsWidth);
    return c;
}

// Draws one line, centred vertically and cut with an ellipsis at the column's width, so a long
// title can't spill into the tempo. The colour is resolved at each paint and so follows the
// appearance.
void text(QPainter& p, const QRect& r, const QString& s, const QFont& font, KOVA::Color color, Qt::Alignment align) {
    p.setFont(font);
    p.setPen(color.current());
    p.drawText(r, static_cast<int>(align | Qt::AlignVCenter | Qt::TextSingleLine),
               QFontMetricsF(font).elidedText(s, Qt::ElideRight, r.width()));
}

}  // namespace

// The single source of which buttons a row has, where they lie and which are disabled. The first
// row can't go up or be played first, the last can't go down, and with a single row both moves are
// disabled. Remove is enabled on every row.
std::vector<AutoDJQueueDelegate::RowButton> AutoDJQueueDelegate::buttons(const QRect& row, int index, int count,
                                                                         bool smart) {
    std::vector<RowButton> out;
    if (smart) {
        out.push_back({Button::playFirst, "arrow.up.to.line", QStringLiteral("Play first"), index == 0, {}});
    } else {
        out.push_back({Button::moveUp, "chevron.up", QStringLiteral("Move up"), index == 0, {}});
        out.push_back({Button::moveDown, "chevron.down", QStringLiteral("Move down"), index == count - 1, {}});
    }
    out.push_back({Button::remove, "xmark", QStringLiteral("Remove from the queue"), false, {}});
    // Trailing in their column, 2 points apart.
    const QRect column = columns(row).buttons;
    // QRect::right() is the last pixel inside the rectangle, hence the + 1. With the column at 722
    // to 791, three buttons start at 792 - 60 - 4 = 728 and two at 792 - 40 - 2 = 750; either way
    // the last one ends flush with the column.
    int x = column.right() + 1 - static_cast<int>(out.size()) * buttonSide - (static_cast<int>(out.size()) - 1) * 2;
    for (RowButton& b : out) {
        // The + 1 makes up for center() rounding down: in a row 44 high starting at 0 the centre
        // is 21, so the button covers 12 to 31 with 12 pixels free on both sides.
        b.rect = QRect(x, column.center().y() - buttonSide / 2 + 1, buttonSide, buttonSide);
        x += buttonSide + 2;
    }
    return out;
}

QRect AutoDJQueueDelegate::stepRect(const QRect& row) { return columns(row).step; }
QRect AutoDJQueueDelegate::keyRect(const QRect& row) { return columns(row).key; }

AutoDJQueueDelegate::AutoDJQueueDelegate(AutoDJController& controller, AutoDJQueueModel& model, QObject* parent)
    : QStyledItemDelegate(parent), controller_(controller), model_(model) {}

// Only the height counts here; columns() works from the width of the rectangle the view hands to
// paint().
QSize AutoDJQueueDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return QSize(0, rowHeight);
}

// The painter is shared with the view's other rows, so its state is saved here and restored at the
// end; the only early return comes before the save.
void AutoDJQueueDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= model_.rowCount()) return;
    QPainter& p = *painter;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRect row = option.rect;
    const int i = index.row();
    const int count = model_.rowCount();
    const Track& track = model_.track(i);
    const double limit = controller_.settings().maxTempoChange;
    if (option.state & QStyle::State_Selected) {
        QColor fill = KOVA::Palette::accent.current();
        fill.setAlphaF(0.14);
        p.fillRect(row, fill);
    }
    const Columns c = columns(row);
    text(p, c.position, QString::number(i + 1), KOVA::Typeface::value(), KOVA::Palette::textTertiary, Qt::AlignRight);

    const QFont titleFont = KOVA::systemFont(12, QFont::Medium);
    const QFont artistFont = KOVA::systemFont(11);
    // Whole lines rounded up: a truncated height clips the descenders ("Red Siqnal").
    const int titleHeight = static_cast<int>(std::ceil(QFontMetricsF(titleFont).height()));
    const int artistHeight = static_cast<int>(std::ceil(QFontMetricsF(artistFont).height()));
    // Centres title, a 1-pixel gap and artist as one block: heights of 15 and 14 in a row of 44
    // leave 14 pixels, so the block starts 7 below the top.
    const int stackTop = row.top() + (row.height() - titleHeight - 1 - artistHeight) / 2;
    text(p, QRect(c.title.left(), stackTop, c.title.width(), titleHeight), index.data(Qt::DisplayRole).toString(),
         titleFont, KOVA::Palette::textPrimary, Qt::AlignLeft);
    text(p, QRect(c.title.left(), stackTop + titleHeight + 1, c.title.width(), artistHeight),
         UserText::name(AutoDJText::artist(track)), artistFont, KOVA::Palette::textSecondary, Qt::AlignLeft);

    text(p, c.tempo, AutoDJText::tempo(track), KOVA::Typeface::value(), KOVA::Palette::textPrimary, Qt::AlignRight);
    text(p, c.key, AutoDJText::key(track), KOVA::Typeface::value(), KOVA::Palette::textPrimary, Qt::AlignLeft);
    text(p, c.length, AutoDJText::length(track), KOVA::Typeface::caption(), KOVA::Palette::textTertiary,
         Qt::AlignRight);

    // A step describes the passage into the following track, so the last row has none and reading
    // row i + 1 would go past the end.
    if (i + 1 >= count) {
        text(p, c.step, QStringLiteral("last track"), KOVA::Typeface::caption(), KOVA::Palette::textTertiary,
             Qt::AlignLeft);
    } else {
        const AutoDJStep step = AutoDJStep::between(track, model_.track(i + 1));
        // The symbol and its colour depend on the tempo limit in the settings, so changing that
        // setting calls for a repaint even when the tracks stay the same.
        const AutoDJStep::Icon icon = step.icon(limit);
        const int side = 12;
        Symbols::draw(p, QRectF(c.step.left(), c.step.center().y() - side / 2.0 + 0.5, side, side), icon.symbol,
                      icon.color.current());
        text(p, c.step.adjusted(side + 4, 0, 0, 0), step.text(), KOVA::Typeface::caption(),
             KOVA::Palette::textSecondary, Qt::AlignLeft);
    }

    for (const RowButton& b : buttons(row, i, count, controller_.smart())) {
        QColor ink = b.disabled ? KOVA::Palette::textTertiary.current() : KOVA::Palette::textSecondary.current();
        if (b.disabled) ink.setAlphaF(0.4);
        // The symbol is 10 pixels wide inside a 20-pixel button; the whole button still takes the
        // click.
        const QRectF face = QRectF(b.rect).adjusted(5, 5, -5, -5);
        Symbols::draw(p, face, b.symbol, ink);
    }

    if (i + 1 < count) {
        p.setPen(QPen(KOVA::Palette::hairline.current(), 1));
        // bottom() is the row's last pixel line, and half a pixel further is its middle, so the
        // antialiased 1-pixel pen fills one line instead of blurring over two.
        p.drawLine(QPointF(row.left() + rowInset, row.bottom() + 0.5), QPointF(row.right() - rowInset, row.bottom() + 0.5));
    }
    p.restore();
}

// Acts on the release of the left button. Returning true marks the event as handled, also over a
// disabled button, where press() does nothing; a release between buttons or elsewhere in the row
// returns false.
bool AutoDJQueueDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) {
    if (event->type() != QEvent::MouseButtonRelease || !index.isValid() || index.row() >= model_.rowCount())
        return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    const int row = index.row();
    for (const RowButton& b : buttons(option.rect, row, model_.rowCount(), controller_.smart())) {
        if (!b.rect.contains(mouse->position().toPoint())) continue;
        press(b.button, row);
        return true;
    }
    return false;
}

// Builds the row's buttons again instead of relying on the caller, because an element's action may
// run after the queue or its order mode has changed. A button the row no longer has, such as a
// move once the order is smart, matches nothing and is ignored.
void AutoDJQueueDelegate::press(Button button, int row) {
    if (row < 0 || row >= model_.rowCount()) return;
    // Only kinds and disabled flags are read here, so an empty rectangle will do.
    for (const RowButton& b : buttons({}, row, model_.rowCount(), controller_.smart())) {
        if (b.button != button) continue;
        if (b.disabled) return;
        // Copied before the controller is called: the call may change the queue, and with it the
        // track this row refers to.
        const std::int64_t id = model_.track(row).id;
        switch (b.button) {
        case Button::playFirst: controller_.playFirst(id); break;
        case Button::moveUp: controller_.move(id, -1); break;
        case Button::moveDown: controller_.move(id, 1); break;
        case Button::remove: controller_.remove(id); break;
        }
        return;
    }
}

// Describes what paint() draws in the columns from tempo onwards, except the length, with the same
// rectangles. Only the buttons carry an action.
std::vector<PaintedElement> AutoDJQueueDelegate::elements(const QRect& rowRect, int row) {
    std::vector<PaintedElement> out;
    if (row < 0 || row >= model_.rowCount()) return out;
    const Track& track = model_.track(row);
    const Columns c = columns(rowRect);
    out.push_back({QStringLiteral("Tempo"), AutoDJText::tempo(track), {}, false, true, c.tempo, {}});
    out.push_back({QStringLiteral("Key"), AutoDJText::keyAccessibleValue(track), AutoDJText::keyHelp(track), false,
                   true, c.key, {}});
    if (row + 1 < model_.rowCount()) {
        const double limit = controller_.settings().maxTempoChange;
        const AutoDJStep step = AutoDJStep::between(track, model_.track(row + 1));
        out.push_back({QStringLiteral("Into the next track"), step.accessibleValue(limit), step.help(limit), false, true,
                       c.step, {}});
    } else {
        out.push_back({QStringLiteral("last track"), {}, {}, false, true, c.step, {}});
    }
    for (const RowButton& b : buttons(rowRect, row, model_.rowCount(), controller_.smart())) {
        const Button button = b.button;
        // The action holds the row number, not the track, so it applies to whatever track is in
        // that row when it runs.
        out.push_back({b.label, {}, b.label, true, !b.disabled, b.rect, [this, button, row] { press(button, row); }});
    }
    return out;
}

bool AutoDJQueueDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) {
    if (event->type() != QEvent::ToolTip || !index.isValid() || index.row() >= model_.rowCount())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const int row = index.row();
    const QPoint at = event->pos();
    QString help;
    // Looked up in order: buttons, key, step. Disabled buttons show their label too, and the last
    // row has no step help, having no next track.
    for (const RowButton& b : buttons(option.rect, row, model_.rowCount(), controller_.smart()))
        if (b.rect.contains(at)) help = b.label;
    if (help.isEmpty() && keyRect(option.rect).contains(at)) help = AutoDJText::keyHelp(model_.track(row));
    if (help.isEmpty() && stepRect(option.rect).contains(at) && row + 1 < model_.rowCount())
        help = AutoDJStep::between(model_.track(row), model_.track(row + 1)).help(controller_.settings().maxTempoChange);
    if (help.isEmpty()) {
        // Moving onto a spot without help must take down the tip left from the previous one.
        QToolTip::hideText();
        return true;
    }
    QToolTip::showText(event->globalPos(), help, view);
    return true;
}

}  // namespace kova

#include "moc_AutoDJQueueDelegate.cpp"
