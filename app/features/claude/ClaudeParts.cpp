/*
 * Provides the widgets the AI screens are built from: labels, a growing text box, a selectable
 * block of code rows, and flat buttons and rows. Streamed text enters TextWell through append(),
 * waits in a buffer until the next turn of the event loop, and then reaches the editor, whose size
 * change sets the widget's height. CodeRows takes either ready rows or one source string, resets
 * its state in rowsChanged() and lays rows out only when they are painted, measured or hit by the
 * mouse. Colours follow the appearance: palettes are set again on a change, and painted parts read
 * the current colour at each paint.
 */
#include "features/claude/ClaudeParts.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "design/ShapeTokens.h"
#include "design/SymbolText.h"
#include "design/Symbols.h"
#include "features/claude/ClaudeStudioText.h"

namespace kova {

QLabel* plainLabel(const QString& text, const QFont& font, KOVA::Color color, QWidget* parent, bool wrap,
                   bool selectable) {
    auto* label = new QLabel(parent);
    // Without this QLabel guesses the format, and a text holding markup such as <b> would be shown
    // styled instead of word for word.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    label->setWordWrap(wrap);
    if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // A palette stores a fixed colour, so it has to be filled again on each appearance change. The
    // label is the context of the connection below, which therefore ends with the label.
    const auto tint = [label, color] {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, color.current());
        p.setColor(QPalette::Text, color.current());
        label->setPalette(p);
    };
    tint();
    QObject::connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, label, tint);
    return label;
}

TextWell::TextWell(const QString& text, double fontSize, KOVA::Color color, double padding, QWidget* parent)
    : RoundedFill(KOVA::Palette::well, 0.6, KOVA::Radius::control, parent), color_(color), padding_(padding) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    editor_ = new QPlainTextEdit(this);
    editor_->setReadOnly(true);
    editor_->setFrameShape(QFrame::NoFrame);
    editor_->setFont(KOVA::systemFont(fontSize, QFont::Normal, true));
    editor_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Selectable with the mouse; no caret blinks in text nobody edits.
    editor_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    editor_->setFocusPolicy(Qt::ClickFocus);
    editor_->document()->setDocumentMargin(padding);
    // The editor and its viewport paint no background, and Base is transparent below, so the
    // rounded fill of the base class shows through.
    editor_->viewport()->setAutoFillBackground(false);
    editor_->setAutoFillBackground(false);
    // text_ keeps the text as given; the editor gets the version with extra line breaks from
    // shown().
    text_ = text;
    editor_->setPlainText(shown(text));
    const auto tint = [this] {
        QPalette p = editor_->palette();
        p.setColor(QPalette::Text, color_.current());
        p.setColor(QPalette::Base, Qt::transparent);
        editor_->setPalette(p);
    };
    tint();
    connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, this, tint);
    layout->addWidget(editor_);
    // The height follows the laid-out text. fit() may resize the widget and so be called again
    // from resizeEvent(); that ends because it sets a height only when it differs.
    connect(editor_->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { fit(); });
    fit();
}

namespace {
// Shown lines break at the first space past this many characters, or at most this plus a fifth.
constexpr int wellLine = 1000;
}  // namespace

// Adds line breaks to overlong lines. column_ carries over between calls, so a text that arrives
// in pieces breaks where the whole would: after 700 characters without a newline, a space as the
// 300th of the next piece is at column 1000 and the break follows it. With no space from there on,
// the break comes after character 1200.
QString TextWell::shown(const QString& piece) {
    QString out;
    out.reserve(piece.size() + piece.size() / wellLine + 1);
    for (const QChar c : piece) {
        out += c;
        if (c == QLatin1Char('\n')) {
            column_ = 0;
            continue;
        }
        ++column_;
        // Tested after the character was added, so the space stays at the end of its line and the
        // next line starts with the following word.
        if ((column_ >= wellLine && c == QLatin1Char(' ')) || column_ >= wellLine + wellLine / 5) {
            out += QLatin1Char('\n');
            column_ = 0;
        }
    }
    return out;
}

// Collects pieces so that several calls in one turn of the event loop cost one insert and one
// layout. text_ is current at once, the editor only after flush(). flushing_ means that a flush is
// already scheduled.
void TextWell::append(const QString& piece) {
    text_ += piece;
    pending_ += piece;
    if (flushing_) return;
    flushing_ = true;
    QTimer::singleShot(0, this, &TextWell::flush);
}

void TextWell::flush() {
    // Cleared before the early return, or later pieces would never schedule a flush again. The
    // buffer can be empty here when setText() overtook the scheduled flush.
    flushing_ = false;
    if (pending_.isEmpty()) return;
    // Appended at the end without touching the selection or what is already laid out.
    QTextCursor cursor(editor_->document());
    cursor.movePosition(QTextCursor::End);
    // shown() moves column_ forward, so each piece must pass through it exactly once, in order.
    cursor.insertText(shown(pending_));
    pending_.clear();
}

void TextWell::setText(const QString& text) {
    // An unchanged text keeps its selection and scroll position. With pieces still pending the
    // editor lags behind text_, so it is filled even if the texts are equal.
    if (text == text_ && pending_.isEmpty()) return;
    text_ = text;
    pending_.clear();
    // The replacement starts on a fresh line; a column left from the old text would break its
    // first line too early.
    column_ = 0;
    editor_->setPlainText(shown(text));
}

void TextWell::setHeights(int minimum, int maximum) {
    minimum_ = minimum;
    maximum_ = maximum;
    fit();
}

void TextWell::resizeEvent(QResizeEvent* event) {
    RoundedFill::resizeEvent(event);
    fit();
}

void TextWell::fit() {
    // A plain-text layout counts its height in lines, kept current as text is appended; the
    // pixel height is lines times the line spacing plus the margins.
    const QFontMetricsF metrics(editor_->font());
    const double lines = std::max(1.0, editor_->document()->documentLayout()->documentSize().height());
    // The 2 * padding_ is the document margin set in the constructor, above and below. With a line
    // spacing of 15, padding 10 and limits of 220 and 320, 10 lines need 174 pixels and get 220,
    // while 30 lines need 474, get 320 and a scroll bar.
    const int content = int(std::ceil(lines * metrics.lineSpacing() + 2 * padding_ + 4));
    // std::clamp needs ordered limits, so a maximum below the minimum counts as the minimum.
    const int height = std::clamp(content, minimum_, std::max(minimum_, maximum_));
    if (this->height() != height || minimumHeight() != height) setFixedHeight(height);
    editor_->setVerticalScrollBarPolicy(content > maximum_ ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

CodeRows::CodeRows(Geometry geometry, QWidget* parent)
    : QWidget(parent),
      geometry_(geometry),
      font_(KOVA::systemFont(geometry.fontSize, QFont::Normal, true)),
      markerFont_(font_) {
    markerFont_.setBold(true);
    setFont(font_);
    // A click gives the rows the keyboard focus, which Copy and Select All need to arrive in
    // keyPressEvent().
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::IBeamCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void CodeRows::setRows(std::vector<Row> rows) {
    rows_ = std::move(rows);
    source_.clear();
    // An empty starts_ marks the mode in which rows_ holds the text; setSource() fills it, and the
    // other methods choose by it.
    starts_.clear();
    rowsChanged();
}

void CodeRows::setSource(QString source) {
    rows_.clear();
    source_ = std::move(source);
    starts_.clear();
    // Holds the offset at which each row begins. "a\nb\n" gives 0, 2 and 4, so a final newline
    // adds an empty third row, and an empty source is one empty row.
    starts_.push_back(0);
    for (qsizetype at = source_.indexOf(QLatin1Char('\n')); at >= 0; at = source_.indexOf(QLatin1Char('\n'), at + 1))
        starts_.push_back(at + 1);
    rowsChanged();
}

int CodeRows::rowCount() const { return static_cast<int>(starts_.empty() ? rows_.size() : starts_.size()); }

QStringView CodeRows::rowText(int r) const {
    if (starts_.empty()) return rows_[std::size_t(r)].text;
    const auto row = std::size_t(r);
    // The row ends before the newline that precedes the next start: in "ab\ncd" the starts are 0
    // and 3, so row 0 ends at 2 and row 1 at the end of the source. The result is a view into the
    // stored text and is valid only until the rows are replaced.
    const qsizetype end = row + 1 < starts_.size() ? starts_[row + 1] - 1 : source_.size();
    return QStringView(source_).mid(starts_[row], end - starts_[row]);
}

void CodeRows::rowsChanged() {
    // The layouts and the cached width belong to the old text. Both must be reset, and layouts_
    // given its new size, before scrollTo() below, which may measure rows through naturalWidth().
    // The selection is cleared because its places may lie past the new last row.
    layouts_.clear();
    layouts_.resize(std::size_t(rowCount()));
    natural_ = -1;
    anchor_ = cursor_ = Place{};
    // rowTop() of the row count includes a spacing after the last row, which is taken off. Three
    // rows of 20 with spacing 2 and padding 8 above and below give 74 - 2 + 8 = 80. Without rows
    // this falls short of the two paddings, so the next line sets them as the least height.
    const int height = static_cast<int>(std::ceil(rowTop(rowCount()) - geometry_.lineSpacing +
                                                  geometry_.padding.bottom()));
    setFixedHeight(std::max(height, static_cast<int>(std::ceil(geometry_.padding.top() + geometry_.padding.bottom()))));
    scrollTo(offset_);
    updateGeometry();
    update();
}

void CodeRows::setFormatter(Formatter formatter) {
    formatter_ = std::move(formatter);
    // Formats are built into a layout when it is made, so the rows must be laid out again to show
    // the new ones.
    for (auto& made : layouts_) made.reset();
    update();
}

double CodeRows::rowHeight() const { return QFontMetricsF(font_).height() + 2 * geometry_.rowPadding; }

double CodeRows::rowTop(int r) const { return geometry_.padding.top() + r * (rowHeight() + geometry_.lineSpacing); }

double CodeRows::textX() const {
    // The gap counts only with a marker column: left padding 10, frame 14 and gap 6 put the text
    // at 30, and without a frame at 10. Scrolling is not included; callers apply offset_
    // themselves.
    const double marker = geometry_.markerFrame > 0 ? geometry_.markerFrame + geometry_.markerGap : 0;
    return geometry_.padding.left() + marker;
}

QTextLayout& CodeRows::layout(int r) const {
    // Made on first use and kept until the rows or the formatter change, so long sources cost
    // layouts only for rows actually needed.
    auto& made = layouts_[std::size_t(r)];
    if (!made) {
        // An empty line keeps the row's height and can still be selected into.
        made = std::make_unique<QTextLayout>(rowText(r).toString(), font_);
        const QList<QTextLayout::FormatRange> none;
        const QList<QTextLayout::FormatRange>& own = starts_.empty() ? rows_[std::size_t(r)].formats : none;
        // A row's own formats win; the formatter is asked only for a row that has none, which
        // includes all rows of a source.
        made->setFormats(own.isEmpty() && formatter_ ? formatter_(r) : own);
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        made->setTextOption(option);
        made->beginLayout();
        QTextLine line = made->createLine();
        // Wide enough, with wrapping off, to keep the row on one line, so lineAt(0) stands for the
        // whole row elsewhere.
        line.setLineWidth(1e6);
        line.setPosition(QPointF(0, 0));
        made->endLayout();
    }
    return *made;
}

int CodeRows::laidOutRows() const {
    return static_cast<int>(std::count_if(layouts_.begin(), layouts_.end(), [](const auto& l) { return l != nullptr; }));
}

double CodeRows::naturalWidth() const {
    if (natural_ >= 0) return natural_;
    const double advance = QFontMetricsF(font_).horizontalAdvance(QLatin1Char('M'));
    double widest = 0;
    // Laying a row out to measure it costs a layout a row: past a few hundred, a unit counts two
    // advances (a wide character's), which may leave room at the end but never cuts a row short.
    int measured = 0;
    for (int r = 0; r < rowCount(); ++r) {
        const QStringView text = rowText(r);
        // Printable ASCII is taken to be as wide as an M and needs no layout: 80 characters at 7
        // pixels are 560. A tab lies outside this range, so its row is laid out, or past the 256th
        // such row estimated at twice the advance.
        const bool plain = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7f; });
        if (plain) widest = std::max(widest, advance * static_cast<double>(text.size()));
        else if (++measured <= 256) widest = std::max(widest, layout(r).lineAt(0).naturalTextWidth());
        else widest = std::max(widest, 2 * advance * static_cast<double>(text.size()));
    }
    natural_ = std::max(geometry_.minimumRowWidth, textX() + widest + geometry_.padding.right());
    return natural_;
}

int CodeRows::maximumScroll() const { return std::max(0, static_cast<int>(std::ceil(naturalWidth())) - width()); }

void CodeRows::scrollTo(double x) {
    // Stays between 0 and the part that doesn't fit: rows 900 wide in a widget of 600 scroll by
    // 300 at most.
    const double clamped = std::clamp(x, 0.0, static_cast<double>(maximumScroll()));
    if (clamped == offset_) return;
    offset_ = clamped;
    update();
}

QRect CodeRows::rowRect(int r) const {
    return QRectF(0, rowTop(r), width(), rowHeight()).toAlignedRect();
}

QSize CodeRows::sizeHint() const { return {static_cast<int>(std::ceil(naturalWidth())), height()}; }

QSize CodeRows::minimumSizeHint() const { return {160, height()}; }

void CodeRows::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A wider widget has less to scroll, so an offset that was valid before may now be too large
    // and is limited again.
    scrollTo(offset_);
}

void CodeRows::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    const QRect clip = event->rect();
    const double step = rowHeight() + geometry_.lineSpacing;
    const int count = rowCount();
    // Paints only the rows the exposed area touches, from first up to but not including last. With
    // top padding 8 and a step of 22, an area from y 50 to 99 gives floor(42 / 22) = 1 and ceil(92
    // / 22) = 5, so rows 1 to 4.
    const int first = std::clamp(static_cast<int>(std::floor((clip.top() - geometry_.padding.top()) / step)), 0, count);
    const int last = std::clamp(static_cast<int>(std::ceil((clip.bottom() + 1 - geometry_.padding.top()) / step)), 0, count);
    const Place from = std::min(anchor_, cursor_);
    const Place to = std::max(anchor_, cursor_);
    // Backgrounds cover the longest row as well as the visible width, so they reach the right edge
    // at any scroll position.
    const double rowWidth = std::max(static_cast<double>(width()), naturalWidth());
    static const Row plain;
    for (int r = first; r < last; ++r) {
        const Row& row = starts_.empty() ? rows_[std::size_t(r)] : plain;
        const double top = rowTop(r);
        if (row.background.isValid()) p.fillRect(QRectF(-offset_, top, rowWidth, rowHeight()), row.background);
        if (geometry_.markerFrame > 0 && !row.marker.isEmpty()) {
            p.setFont(markerFont_);
            p.setPen(row.markerColor);
            p.drawText(QRectF(geometry_.padding.left() - offset_, top, geometry_.markerFrame, rowHeight()), Qt::AlignCenter,
                       row.marker);
        }
        QList<QTextLayout::FormatRange> selection;
        if (from < to && from.row <= r && r <= to.row) {
            const int start = r == from.row ? from.column : 0;
            // Where the selection goes on to the next row, the range is one longer than the text,
            // so even an empty row inside it gets a range of length 1.
            const int end = r == to.row ? to.column : static_cast<int>(rowText(r).size()) + 1;
            selection.push_back({start, end - start, {}});
            selection.back().format.setBackground(palette().highlight());
            selection.back().format.setForeground(palette().highlightedText());
        }
        layout(r).draw(&p, QPointF(textX() - offset_, top + geometry_.rowPadding), selection);
    }
}

void CodeRows::wheelEvent(QWheelEvent* event) {
    // Sideways only; a vertical turn of the wheel scrolls the conversation around the rows.
    const QPoint pixels = event->pixelDelta();
    const QPoint angle = event->angleDelta();
    const bool shifted = event->modifiers() & Qt::ShiftModifier;
    const double perNotch = 8 * QFontMetricsF(font_).horizontalAdvance(QLatin1Char('M'));
    // One wheel notch is an angle of 120 and moves 8 character widths; a touchpad's pixel
    // distances are used as they are.
    const QPointF delta = pixels.isNull() ? QPointF(angle) / 120.0 * perNotch : QPointF(pixels);
    // A touchpad moves both ways at once: the larger part says which way is meant.
    double dx = std::abs(delta.x()) > std::abs(delta.y()) ? delta.x() : 0;
    if (dx == 0 && shifted) dx = delta.y();
    if (dx == 0 || maximumScroll() == 0) {
        // An ignored event goes on to the parent widget, which can scroll instead. A sideways move
        // that finds the rows already at their end is still accepted below.
        event->ignore();
        return;
    }
    scrollTo(offset_ - dx);
    event->accept();
}

CodeRows::Place CodeRows::placeAt(const QPointF& point) const {
    if (rowCount() == 0) return {};
    const double step = rowHeight() + geometry_.lineSpacing;
    const int r = std::clamp(static_cast<int>(std::floor((point.y() - geometry_.padding.top()) / step)), 0,
                             rowCount() - 1);
    // Reverses the shift used in painting to find the nearest gap between characters. Points above
    // or below the rows count for the first or last row, so a drag may leave the widget.
    return {r, layout(r).lineAt(0).xToCursor(point.x() + offset_ - textX())};
}

void CodeRows::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // Both ends at one place make an empty selection, so a plain click clears the old one.
    anchor_ = cursor_ = placeAt(event->position());
    update();
}

void CodeRows::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return;
    // Dragging past either side scrolls the rows along.
    if (event->position().x() > width()) scrollTo(offset_ + event->position().x() - width());
    else if (event->position().x() < 0) scrollTo(offset_ + event->position().x());
    // Read after the scrolling, because placeAt() depends on offset_: a pointer 20 pixels past the
    // right edge first scrolls by up to 20, then selects to the text now under it.
    cursor_ = placeAt(event->position());
    update();
}

QString CodeRows::selectedText() const {
    const Place from = std::min(anchor_, cursor_);
    const Place to = std::max(anchor_, cursor_);
    // The ends are ordered first, so dragging upwards gives the same text. In "ab\ncd", from row 0
    // column 1 to row 1 column 1 gives "b\nc"; markers are not part of it.
    if (!(from < to)) return {};
    QStringList lines;
    for (int r = from.row; r <= to.row; ++r) {
        const QStringView text = rowText(r);
        const int start = r == from.row ? from.column : 0;
        const int end = r == to.row ? to.column : static_cast<int>(text.size());
        lines.push_back(text.mid(start, end - start).toString());
    }
    return lines.join(QLatin1Char('\n'));
}

void CodeRows::keyPressEvent(QKeyEvent* event) {
    // Without a selection the key goes to the base class, which leaves it to the parent, and the
    // clipboard keeps its content.
    if (event->matches(QKeySequence::Copy) && !selectedText().isEmpty()) {
        QGuiApplication::clipboard()->setText(selectedText());
        return;
    }
    if (event->matches(QKeySequence::SelectAll) && rowCount() > 0) {
        anchor_ = {};
        cursor_ = {rowCount() - 1, static_cast<int>(rowText(rowCount() - 1).size())};
        update();
        return;
    }
    QWidget::keyPressEvent(event);
}

ClaudeRequestHeader::ClaudeRequestHeader(AssistantTask task, const std::string& prompt, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* badgeBox = new RoundedFill(KOVA::Palette::accent, 0.12, 11, this);
    auto* badgeRow = new QHBoxLayout(badgeBox);
    badgeRow->setContentsMargins(8, 3, 8, 3);
    auto* badge = new SymbolText(badgeBox);
    badge->setSymbol(std::string(ClaudeStudioText::symbol(task)));
    // The length is passed along with the pointer, so the title needs no terminating null.
    badge->setText(QString::fromUtf8(title(task).data(), qsizetype(title(task).size())));
    badge->setFont(KOVA::systemFont(11, QFont::DemiBold));
    badge->setColor(KOVA::Palette::accent);
    badge->setObjectName(QStringLiteral("claude-task-badge"));
    badgeRow->addWidget(badge);
    row->addWidget(badgeBox, 0, Qt::AlignTop);
    if (!prompt.empty()) {
        QLabel* text = plainLabel(QString::fromStdString(prompt), KOVA::systemFont(13, QFont::Medium),
                                  KOVA::Palette::textPrimary, this, true, true);
        text->setObjectName(QStringLiteral("claude-request-prompt"));
        row->addWidget(text, 1);
    } else {
        // The stretch takes the place of the prompt and keeps the badge at the left.
        row->addStretch(1);
    }
}

ClaudeButton::ClaudeButton(std::string symbol, const QString& title, bool prominent, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), prominent_(prominent) {
    setText(title);
    setAccessibleName(title);
    setFont(KOVA::systemFont(12, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    // A click does not take the focus, so a selection being read or a field being edited elsewhere
    // keeps it.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, this,
            qOverload<>(&QWidget::update));
}

void ClaudeButton::setLabel(std::string symbol, const QString& title) {
    if (symbol == symbol_ && title == text()) return;
    symbol_ = std::move(symbol);
    setText(title);
    setAccessibleName(title);
    // The size policy is fixed, so the layout must ask for sizeHint() again or the new title would
    // be drawn at the old width.
    updateGeometry();
    update();
}

void ClaudeButton::setTint(KOVA::Color tint) {
    // Only a prominent button paints with the tint; on others it has no visible effect.
    tint_ = tint;
    update();
}

QSize ClaudeButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // 14 for the symbol and 6 for the gap, the same numbers as in paintEvent(). A title 40 wide
    // with a symbol gives 40 + 20 + 20 + 2 = 82.
    const int symbol = symbol_.empty() ? 0 : 14 + 6;
    return {metrics.horizontalAdvance(text()) + symbol + 2 * 10 + 2, prominent_ ? 28 : 26};
}

void ClaudeButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(0.4);
    // Half a pixel inwards, so the one-pixel outline falls on whole pixels and isn't cut at the
    // edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor ink;
    if (prominent_) {
        QColor fill = tint_.current();
        if (isDown()) fill = fill.darker(115);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(box, KOVA::Radius::chip, KOVA::Radius::chip);
        ink = KOVA::Palette::onTint.current();
    } else {
        QColor fill = KOVA::Palette::surfaceRaised.current();
        if (isDown()) fill = fill.darker(108);
        p.setBrush(fill);
        p.setPen(QPen(KOVA::Palette::hairline.current(), 1));
        p.drawRoundedRect(box, KOVA::Radius::chip, KOVA::Radius::chip);
        ink = KOVA::Palette::textPrimary.current();
    }
    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(KOVA::Palette::accent.current(), 1.5));
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), KOVA::Radius::chip - 1, KOVA::Radius::chip - 1);
    }
    const QFontMetrics metrics(font());
    const int textWidth = metrics.horizontalAdvance(text());
    const int symbolWidth = symbol_.empty() ? 0 : 14 + 6;
    // Centres symbol and title as one block: in a width of 82 with 60 of content the symbol starts
    // at 11 and the title at 31.
    double x = (width() - (textWidth + symbolWidth)) / 2.0;
    if (!symbol_.empty()) {
        Symbols::draw(p, QRectF(x, (height() - 14) / 2.0, 14, 14), symbol_, ink);
        x += symbolWidth;
    }
    p.setFont(font());
    p.setPen(ink);
    p.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

FlatRow::FlatRow(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void FlatRow::setSelectedLook(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    update();
}

void FlatRow::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    update();
}

void FlatRow::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    update();
}

void FlatRow::paintEvent(QPaintEvent*) {
    // A row at rest paints nothing and shows what lies behind it. A selected row gets the full
    // fill, one only under the mouse 60 percent of it. The button's text isn't drawn here, so
    // visible content has to come from child widgets or a subclass.
    if (!selected_ && !underMouse()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = KOVA::Palette::surfaceRaised.current();
    if (!selected_) fill.setAlphaF(0.6f);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), KOVA::Radius::control, KOVA::Radius::control);
}

}  // namespace kova

#include "moc_ClaudeParts.cpp"
