/*
 * Measures, wraps, draws and selects the text of panel lists, and supplies the small widgets
 * around them: coloured labels and fills, header bars, a message row, a busy arc and statistic
 * chips. WrappedText asks pitchOf whether a font can be counted; breakCounted or a QTextLayout
 * then makes the lines, and height, drawing, hit testing and selection rectangles are all read
 * from those lines. OneLineFit repeats the counting to give a height before a WrappedText exists.
 * LineStretchSelection turns drags into character positions through WrappedText, and the copier
 * installed by makeRowsCopyable asks it for text before falling back to whole rows.
 */
#include "features/automation/panels/PanelParts.h"

#include "design/Symbols.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace kova {

PanelFill::PanelFill(KOVA::Color color, QWidget* parent) : QWidget(parent), color_(color) {}

// The token is resolved at each paint rather than stored as a QColor, so a repaint after an
// appearance switch is enough to change the fill.
void PanelFill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), color_.current());
}

int layOutWrapped(QTextLayout& layout, int width) {
    QTextOption option = layout.textOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    // Keeps the shaped glyphs after endLayout, so drawing the layout later need not shape the text
    // again.
    layout.setCacheEnabled(true);
    qreal y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width must be set before height() is read, because it decides how much text the line
        // takes. A width of 0 or less, as before a view has its size, is laid out as 1.
        line.setLineWidth(std::max(1, width));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    // Rounded up so that the last line is not cut: three lines of 13.5 give 41, not 40.
    return static_cast<int>(std::ceil(y));
}

namespace {

struct Pitch {
    bool fixed;
    qreal advance;
};

// Whether the face is fixed-pitch and its advance as laid out, taken over a long run so that any
// rounding of glyph positions is in it.
Pitch pitchOf(const QFont& font) {
    // Asked once per row laid out: a few faces, compared as fonts (a font's key is text built
    // anew on every call, dearer than the rest of a short row's measure).
    static std::vector<std::pair<QFont, Pitch>> known;
    for (const auto& [face, pitch] : known)
        if (face == font) return pitch;
    QFont bold = font;
    bold.setBold(true);
    const QString run(64, QChar('m'));
    const qreal regular = QFontMetricsF(font).horizontalAdvance(run) / 64;
    const qreal wide = QFontMetricsF(font).horizontalAdvance(QString(64, QChar('i'))) / 64;
    const qreal heavy = QFontMetricsF(bold).horizontalAdvance(run) / 64;
    // The font's own flag is not enough. Narrow and bold glyphs must advance like the regular 'm'
    // too, because WrappedText::draw places the text after a bold start at a multiple of the one
    // advance.
    const bool fixed =
        QFontInfo(font).fixedPitch() && std::abs(regular - wide) < 0.01 && std::abs(regular - heavy) < 0.01;
    known.emplace_back(font, Pitch{fixed, regular});
    return known.back().second;
}

// Control characters are refused along with non-ASCII ones: a tab or line break does not take one
// column, so counting would misplace everything after it.
bool plainASCII(const QString& text) {
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e) return false;
    return true;
}

// Columns of a fixed-pitch face in `width`.
int countedColumns(int width, qreal advance) {
    // The 0.01 keeps a text that exactly fills the width from losing a column to floating-point
    // error. With an advance of 7, a width of 100 gives 14 columns. The result is at least 1,
    // without which breakCounted would not move forward.
    return std::max(1, static_cast<int>(std::floor((std::max(1, width) + 0.01) / advance)));
}

// Breaks a text of `size` characters into lines of `columns` at most, at the last space that lets
// a line fit (a space just past the column may go too, as trailing spaces take no room); with
// none, the word is cut at the column. `line` receives each line's start and length.
template <typename IsSpace, typename Line>
void breakCounted(int size, int columns, IsSpace isSpace, Line line) {
    int at = 0;
    // The body runs once even for an empty text, which so gets one line of length 0 and the height
    // of one line.
    do {
        if (size - at <= columns) {
            line(at, size - at);
            break;
        }
        int space = -1;
        // Starts one past the last column, which is still inside the text because more than
        // `columns` characters remain. It stops before `at`, so a break never yields an empty
        // line. For "ab cd" in 3 columns, the space at 2 is found and the lines are (0, 2) and (3,
        // 2).
        for (int i = at + columns; i > at; --i)
            if (isSpace(i)) {
                space = i;
                break;
            }
        if (space < 0) {
            line(at, columns);
            at += columns;
        } else {
            line(at, space - at);
            // The spaces at the break belong to no line. If they reach the end of the text, the
            // loop ends without adding an empty line.
            at = space;
            while (at < size && isSpace(at)) ++at;
        }
    } while (at < size);
}

}  // namespace

OneLineFit::OneLineFit(const QFont& font) {
    const Pitch pitch = pitchOf(font);
    fixed_ = pitch.fixed && pitch.advance > 0;
    advance_ = pitch.advance;
    const QFontMetricsF metrics(font);
    // Must stay the same formula as in WrappedText's constructor, or rows measured here would
    // differ in height from what is painted.
    lineHeight_ = std::ceil(metrics.ascent() + metrics.descent());
}

bool OneLineFit::counted(std::string_view utf8) const {
    if (!fixed_) return false;
    for (const char c : utf8)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) return false;
    return true;
}

std::optional<bool> OneLineFit::fits(std::string_view utf8, int width) const {
    if (!counted(utf8)) return std::nullopt;
    // Bytes can stand for characters here because counted() has admitted only ASCII.
    return static_cast<int>(utf8.size()) <= countedColumns(width, advance_);
}

// Runs the breaks of WrappedText but only counts the lines, so no QString or list of lines is
// built.
std::optional<int> OneLineFit::height(std::string_view utf8, int width) const {
    if (!counted(utf8)) return std::nullopt;
    int lines = 0;
    breakCounted(static_cast<int>(utf8.size()), countedColumns(width, advance_),
                 [&](int i) { return utf8[static_cast<std::size_t>(i)] == ' '; }, [&](int, int) { ++lines; });
    return static_cast<int>(std::ceil(lineHeight_ * static_cast<qreal>(lines)));
}

WrappedText::WrappedText(const QString& text, const QFont& font, int width, int bold)
    : text_(text), font_(font), bold_(bold) {
    const Pitch pitch = pitchOf(font);
    const QFontMetricsF metrics(font);
    // This choice holds for the object's life: layout_ stays null in the counted case, and the
    // other methods test it to know which set of lines to read.
    if (pitch.fixed && pitch.advance > 0 && plainASCII(text)) {
        advance_ = pitch.advance;
        ascent_ = metrics.ascent();
        // Whole pixels per line, as a text layout rounds its lines.
        lineHeight_ = std::ceil(metrics.ascent() + metrics.descent());
        // The breaks are stored as offsets into text_, which is not changed afterwards.
        breakCounted(static_cast<int>(text.size()), countedColumns(width, advance_),
                     [&](int i) { return text[i] == QChar(' '); },
                     [&](int start, int length) { lines_.emplace_back(start, length); });
        height_ = static_cast<int>(std::ceil(lineHeight_ * static_cast<qreal>(lines_.size())));
        return;
    }
    layout_ = std::make_unique<QTextLayout>(text, font);
    // The bold format goes in before the lines are made, as bold glyphs may be wider and move the
    // breaks.
    if (bold > 0) {
        QTextLayout::FormatRange range;
        range.start = 0;
        range.length = bold;
        range.format.setFontWeight(QFont::Bold);
        layout_->setFormats({range});
    }
    height_ = layOutWrapped(*layout_, width);
}

void WrappedText::draw(QPainter& painter, QPointF topLeft) const {
    if (layout_) {
        layout_->draw(&painter, topLeft);
        return;
    }
    QFont heavy = font_;
    heavy.setBold(true);
    // drawText takes the baseline rather than the top of the line, hence the ascent. The pen is
    // left as the caller set it, while the counted case changes the painter's font.
    qreal y = topLeft.y() + ascent_;
    for (const auto& [start, length] : lines_) {
        // The part of the bold start that falls on this line. With 5 bold characters, a line at 0
        // of length 3 is all bold, a line at 4 has one bold character, and later lines clamp to 0.
        const int boldHere = std::clamp(bold_ - start, 0, length);
        if (boldHere > 0) {
            painter.setFont(heavy);
            painter.drawText(QPointF(topLeft.x(), y), text_.mid(start, boldHere));
        }
        painter.setFont(font_);
        painter.drawText(QPointF(topLeft.x() + boldHere * advance_, y),
                         text_.mid(start + boldHere, length - boldHere));
        y += lineHeight_;
    }
}

int WrappedText::positionAt(QPointF point) const {
    if (layout_) {
        const int count = layout_->lineCount();
        if (count == 0) return 0;
        // A point below the text falls to the last line, and one above it to the first, so a drag
        // just outside the text still gives a position.
        int index = count - 1;
        for (int i = 0; i < count; ++i)
            if (point.y() < layout_->lineAt(i).rect().bottom()) {
                index = i;
                break;
            }
        return layout_->lineAt(index).xToCursor(point.x());
    }
    if (lines_.empty()) return 0;
    const int index = std::clamp(static_cast<int>(std::floor(point.y() / lineHeight_)), 0,
                                 static_cast<int>(lines_.size()) - 1);
    const auto& [start, length] = lines_[static_cast<std::size_t>(index)];
    // Rounds to the nearest gap between characters: with an advance of 7, x = 24 gives 3 and x =
    // 25 gives 4. The clamp keeps the position on the line when the point is beside it.
    return start + std::clamp(static_cast<int>(std::lround(point.x() / advance_)), 0, length);
}

// Yields one rectangle per line touched. Spaces dropped at a break get none: for "ab cd" broken
// after "ab", the range 0 to 5 covers 0 to 2 and 3 to 5.
std::vector<QRectF> WrappedText::rangeRects(int start, int end) const {
    std::vector<QRectF> rects;
    if (layout_) {
        for (int i = 0; i < layout_->lineCount(); ++i) {
            const QTextLine line = layout_->lineAt(i);
            const int from = std::max(start, line.textStart());
            const int to = std::min(end, line.textStart() + line.textLength());
            if (from >= to) continue;
            const qreal left = line.cursorToX(from);
            const qreal right = line.cursorToX(to);
            // In right-to-left text the later position can lie to the left, so the two ends are
            // put in order.
            rects.emplace_back(std::min(left, right), line.y(), std::abs(right - left), line.height());
        }
        return rects;
    }
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const auto& [lineStart, length] = lines_[i];
        const int from = std::max(start, lineStart);
        const int to = std::min(end, lineStart + length);
        if (from >= to) continue;
        rects.emplace_back((from - lineStart) * advance_, static_cast<qreal>(i) * lineHeight_, (to - from) * advance_,
                           lineHeight_);
    }
    return rects;
}

// The view is the QObject parent and frees this object. The filter sits on the viewport because
// that is the widget of an item view that receives the mouse events.
LineStretchSelection::LineStretchSelection(QAbstractItemView* view, std::function<Placed(const QModelIndex&)> place)
    : QObject(view), view_(view), place_(std::move(place)) {
    view_->viewport()->installEventFilter(this);
}

std::optional<std::pair<int, int>> LineStretchSelection::stretch(const QModelIndex& index) const {
    // A click alone sets anchor_ but leaves cursor_ at -1, so it selects nothing. If the row is
    // removed from the model, the persistent index turns invalid and the stretch ends with it.
    if (!row_.isValid() || index != row_ || anchor_ < 0 || cursor_ < 0 || anchor_ == cursor_) return std::nullopt;
    // A drag may run backwards: an anchor of 9 and a cursor of 4 give 4 to 9.
    return std::pair{std::min(anchor_, cursor_), std::max(anchor_, cursor_)};
}

QString LineStretchSelection::selectedText() const {
    const auto range = stretch(row_);
    if (!range) return {};
    return place_(row_).text.text().mid(range->first, range->second - range->first);
}

void LineStretchSelection::clear() {
    // Must come before row_ is reset, as it is row_ that tells which area to repaint.
    updateRow();
    row_ = QPersistentModelIndex();
    anchor_ = cursor_ = -1;
    pressed_ = false;
}

// Meant to be called before the text is drawn, or the fill would lie over it. `text` has to break
// as the one `place_` returns, since the stored positions were taken from that.
void LineStretchSelection::paint(QPainter& painter, const QModelIndex& index, const WrappedText& text,
                                 QPointF topLeft) const {
    const auto range = stretch(index);
    if (!range) return;
    QColor fill = KOVA::Palette::accent.current();
    fill.setAlphaF(0.35f);
    for (const QRectF& rect : text.rangeRects(range->first, range->second))
        painter.fillRect(rect.translated(topLeft), fill);
}

// Goes from viewport to row to text coordinates. A point at y = 130 in a row whose top is at 100,
// with the text 4 below that, is 26 into the text.
int LineStretchSelection::positionAt(const QModelIndex& index, QPoint inViewport) const {
    const Placed placed = place_(index);
    return placed.text.positionAt(QPointF(inViewport - view_->visualRect(index).topLeft() - placed.offset));
}

void LineStretchSelection::updateRow() {
    if (row_.isValid()) view_->viewport()->update(view_->visualRect(row_));
}

bool LineStretchSelection::eventFilter(QObject* watched, QEvent* event) {
    if (watched != view_->viewport()) return false;
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // Any press drops the old stretch, whichever button or modifier it has. Only a plain
            // left press begins a new one, so Shift and Control clicks are left to the list's row
            // selection.
            clear();
            if (mouse->button() != Qt::LeftButton || mouse->modifiers() != Qt::NoModifier) return false;
            const QModelIndex index = view_->indexAt(mouse->position().toPoint());
            if (!index.isValid()) return false;
            row_ = index;
            anchor_ = positionAt(index, mouse->position().toPoint());
            pressed_ = true;
            pressedAt_ = mouse->position().toPoint();
            return false;  // the list selects the row as usual
        }
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (!pressed_ || !(mouse->buttons() & Qt::LeftButton) || !row_.isValid()) return false;
            const QPoint at = mouse->position().toPoint();
            if (view_->indexAt(at) != row_) {
                // Leaving the row: whole rows again, from the row the drag began in.
                updateRow();
                // Without a cursor there is no stretch, and with pressed_ off the rest of this
                // drag goes to the list, even if the pointer comes back to the row.
                cursor_ = -1;
                pressed_ = false;
                return false;
            }
            // Small movements do not count as a drag but are still kept from the list. With a
            // start distance of 10, a move of 4 across and 3 down adds up to 7 and selects
            // nothing.
            if ((at - pressedAt_).manhattanLength() < QApplication::startDragDistance()) return true;
            cursor_ = positionAt(row_, at);
            updateRow();
            // Consumed, so that the list does not extend its own row selection during the same
            // drag.
            return true;
        }
        // Only the drag ends here. The row and both positions stay, so the stretch can still be
        // painted and copied until the next press or clear().
        case QEvent::MouseButtonRelease:
            pressed_ = false;
            return false;
        default:
            return false;
    }
}

namespace {

// Takes the Copy keys before the view, whose own Copy puts only the current row's display text
// on the clipboard.
class RowCopier : public QObject {
public:
    RowCopier(QAbstractItemView* view, std::function<QString(const QModelIndex&)> text,
              const LineStretchSelection* stretch)
        : QObject(view), view_(view), text_(std::move(text)), stretch_(stretch) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != view_ ||
            (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride))
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (!key->matches(QKeySequence::Copy)) return false;
        // Accepting the override makes Qt deliver the key as a normal KeyPress instead of giving
        // it to a shortcut elsewhere in the window. The copying is then done on that second event.
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
        if (stretch_ != nullptr) {
            if (const QString part = stretch_->selectedText(); !part.isEmpty()) {
                QApplication::clipboard()->setText(part);
                return true;
            }
        }
        QModelIndexList rows =
            view_->selectionModel() ? view_->selectionModel()->selectedIndexes() : QModelIndexList{};
        // With nothing selected the key is still consumed and the clipboard keeps its content.
        if (rows.isEmpty()) return true;
        // The selection model does not promise list order. Rows picked as 7, 2, 5 are copied as 2,
        // 5, 7.
        std::sort(rows.begin(), rows.end(),
                  [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
        QStringList texts;
        for (const QModelIndex& row : rows) texts << text_(row);
        QApplication::clipboard()->setText(texts.join("\n"));
        return true;
    }

private:
    QAbstractItemView* view_;
    std::function<QString(const QModelIndex&)> text_;
    // Not owned, and may be null. It has to live as long as the view can receive keys.
    const LineStretchSelection* stretch_;
};

}  // namespace

void makeRowsCopyable(QAbstractItemView* view, std::function<QString(const QModelIndex&)> text,
                      const LineStretchSelection* stretch) {
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The view owns the copier. A second call on the same view adds another one, and since Qt runs
    // the newest filter first, its text function is the one used.
    view->installEventFilter(new RowCopier(view, std::move(text), stretch));
}

// The bar is a child of `panel` but is in no layout yet; the caller places it and adds the
// controls to `row`.
PanelHeader panelHeader(QWidget* panel, int height, int spacing) {
    auto* bar = new QWidget(panel);
    bar->setFixedHeight(height);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(spacing);
    return {bar, row};
}

PanelText::PanelText(const QString& text, QFont font, KOVA::Color color, bool wraps, QWidget* parent)
    : QLabel(text, parent), color_(color) {
    setFont(font);
    setWordWrap(wraps);
    // Text is shown as it stands. QLabel would otherwise guess the format and could render markup
    // found in a message.
    setTextFormat(Qt::PlainText);
    if (!wraps) setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    applyColor();
    // The palette holds a resolved colour, so it has to be set again at each switch. With `this`
    // as the receiver, the connection ends with the label.
    connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, this,
            &PanelText::applyColor);
}

void PanelText::setColor(KOVA::Color color) {
    color_ = color;
    applyColor();
}

void PanelText::setElides(bool elides) {
    elides_ = elides;
    setProperty("kovaElides", elides);
    // An elided text is a single line, so wrapping is turned off; it is not turned on again by
    // passing false.
    setWordWrap(false);
    updateGeometry();
    update();
}

QSize PanelText::minimumSizeHint() const {
    if (!elides_) return QLabel::minimumSizeHint();
    // Lets a layout squeeze the label to 40 wide, where QLabel would ask for the whole text. A
    // text only 25 wide keeps 25, so it is not given empty room.
    return QSize(std::min(40, QLabel::sizeHint().width()), QLabel::minimumSizeHint().height());
}

// QLabel has no eliding of its own, so this case draws the text itself and shortens it to the
// current width at every paint. text() still returns the full string.
void PanelText::paintEvent(QPaintEvent* event) {
    if (!elides_) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter p(this);
    p.setFont(font());
    p.setPen(color_.current());
    const QRect room = contentsRect();
    p.drawText(room, static_cast<int>(alignment()), fontMetrics().elidedText(text(), Qt::ElideRight, room.width()));
}

void PanelText::applyColor() {
    // Starts from the current palette so that roles other than the two text ones are kept.
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, color_.current());
    pal.setColor(QPalette::Text, color_.current());
    setPalette(pal);
}

PanelMessageRow::PanelMessageRow(QWidget* parent) : QWidget(parent) {
    setObjectName("panel-message");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(6);
    auto* symbol = new QLabel(this);
    symbol->setFixedSize(14, 14);
    const auto paintSymbol = [symbol] {
        symbol->setPixmap(Symbols::pixmap("xmark.octagon.fill", 13, KOVA::Palette::danger.current(),
                                          symbol->devicePixelRatioF()));
    };
    paintSymbol();
    // The pixmap has its colour drawn in, so it is made anew at each switch. The symbol is the
    // receiver, which ends the connection before the captured pointer can dangle.
    connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, symbol, paintSymbol);
    row->addWidget(symbol);
    text_ = new PanelText({}, KOVA::systemFont(11), KOVA::Palette::textPrimary, true, this);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(text_, 1);
}

void PanelMessageRow::setMessage(const QString& message) {
    text_->setText(message);
    setAccessibleName(message);
}

QString PanelMessageRow::message() const { return text_->text(); }

void PanelMessageRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QColor fill = KOVA::Palette::danger.current();
    fill.setAlphaF(0.1f);
    p.fillRect(rect(), fill);
}

BusyIndicator::BusyIndicator(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
    setFixedSize(14, 14);
    setAccessibleName("Working");
    timer_->setInterval(80);
    connect(timer_, &QTimer::timeout, this, [this] {
        // Twelve steps of 30 degrees at 80 ms make one turn in 960 ms, and the remainder keeps the
        // angle below 360.
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

// The timer runs only while the widget is visible, so a hidden indicator causes no wake-ups.
// Showing it again goes on from the last angle.
void BusyIndicator::showEvent(QShowEvent*) { timer_->start(); }
void BusyIndicator::hideEvent(QHideEvent*) { timer_->stop(); }

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen track(KOVA::Palette::hairline.current(), 2);
    p.setPen(track);
    // Half of the 2-wide pen falls outside the ellipse, so the inset keeps the stroke within the
    // widget.
    const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    p.drawEllipse(r);
    QPen arc(KOVA::Palette::textSecondary.current(), 2, Qt::SolidLine, Qt::RoundCap);
    p.setPen(arc);
    // Qt counts arcs in sixteenths of a degree, counter-clockwise. The negated start makes the arc
    // turn clockwise: at 30 degrees it starts at -480, and it spans 100 degrees.
    p.drawArc(r, -angle_ * 16, 100 * 16);
}

StatChip::StatChip(const QString& title, QWidget* parent) : QWidget(parent), title_(title) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(3);
    row->addWidget(new PanelText(title, KOVA::systemFont(11), KOVA::Palette::textTertiary, false, this));
    value_ = new PanelText({}, KOVA::systemFont(11), KOVA::Palette::textPrimary, false, this);
    row->addWidget(value_);
}

// The accessible name is set here and not in the constructor, so the chip has none until its first
// value.
void StatChip::setValue(const QString& value) {
    value_->setText(value);
    setAccessibleName(title_ + " " + value);
}

QString StatChip::value() const { return value_->text(); }

}  // namespace kova

#include "moc_PanelParts.cpp"
