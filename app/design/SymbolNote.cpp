/*
 * Paints a status symbol with wrapped text beside it, both in one colour. layOut breaks the text
 * for a given width, and the drawn lines, the height for a width and the tooltip are all derived
 * from it, so they agree as long as they ask for the same width. Nothing is cached: each call lays
 * the text out again from the text, font and line limit. The setters therefore refresh the
 * tooltip, the geometry and the picture.
 */
#include "design/SymbolNote.h"

#include "design/ControlAccessibility.h"
#include "design/Symbols.h"
#include "design/UserText.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace kova {

namespace {

constexpr double symbolGap = 5;

// No line on any screen holds this many characters: a longer text limited to a few lines is
// laid out only this far, so a pasted page never holds the window.
constexpr qsizetype charactersPerLine = 1000;

}  // namespace

SymbolNote::SymbolNote(std::string symbol, KOVA::Color color, QFont font, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), color_(color), font_(std::move(font)) {
    // Painted, it is still text a screen reader reads like any label's.
    makeAccessibleText(*this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void SymbolNote::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text);
    updateToolTip();
    updateGeometry();
    update();
}

void SymbolNote::setMaximumLines(int lines) {
    // A negative count becomes 0, which means no limit.
    maximumLines_ = std::max(0, lines);
    updateToolTip();
    updateGeometry();
    update();
}

double SymbolNote::symbolSide() const {
    // A line height of 16 gives 13.6, rounded to a symbol of 14.
    return std::round(QFontMetricsF(font_).height() * 0.85);
}

int SymbolNote::textLeft() const {
    return static_cast<int>(std::ceil(symbolSide() + symbolGap));
}

QRectF SymbolNote::symbolRect() const {
    const double side = symbolSide();
    const double line = QFontMetricsF(font_).height();
    // Centres the symbol on the first line, not on the widget: a line of 16 and a side of 14 put
    // it at y = 1.
    return QRectF(0, std::max(0.0, (line - side) / 2.0), side, side);
}

QRect SymbolNote::textRect() const {
    const int left = textLeft();
    return QRect(left, 0, std::max(0, width() - left), height());
}

SymbolNote::Broken SymbolNote::layOut(int width) const {
    const double room = std::max(1, width - textLeft());
    // The extra character keeps an overflow visible after the cut: with a limit of 2, 2001
    // characters are laid out, so even two lines of 1000 would leave one over.
    QString laid = maximumLines_ > 0 ? text_.left(maximumLines_ * charactersPerLine + 1) : text_;
    // QTextLayout does not break at a line feed, only at a line separator. The swap is one for
    // one, so positions in the laid text stay valid.
    laid.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(laid, font_);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    Broken broken;
    bool more = false;
    qsizetype lastStart = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(room);
        // A line beyond the limit is created only to learn that there is more text; it is not
        // kept.
        if (maximumLines_ > 0 && broken.lines.size() == maximumLines_) {
            more = true;
            break;
        }
        lastStart = line.textStart();
        broken.lines << laid.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    if (more) {
        // The last line takes the rest of the text as far as it goes, ending in "…".
        const QString rest = laid.mid(lastStart).replace(QChar::LineSeparator, QLatin1Char(' ')).simplified();
        broken.lines.back() = QFontMetricsF(font_).elidedText(rest, Qt::ElideRight, room);
        // Joining the remaining lines can make them fit: with a limit of 1, "a", a line feed and
        // "b" become "a b", which counts as cut only if it had to be elided.
        broken.cut = broken.lines.back() != rest;
    }
    for (QString& line : broken.lines) line = line.remove(QChar::LineSeparator).trimmed();
    return broken;
}

QStringList SymbolNote::lines(int width) const {
    return layOut(width).lines;
}

bool SymbolNote::shortened() const {
    return layOut(width()).cut;
}

int SymbolNote::heightForWidth(int width) const {
    // An empty text still takes one line, so the widget does not collapse.
    const qsizetype count = std::max<qsizetype>(1, lines(width).size());
    const double height = static_cast<double>(count) * QFontMetricsF(font_).height();
    return static_cast<int>(std::ceil(std::max(height, symbolSide())));
}

QSize SymbolNote::sizeHint() const {
    // A long text asks for a column's width, not its one-line length; the layout widens it.
    const double oneLine = QFontMetricsF(font_).horizontalAdvance(text_.left(charactersPerLine));
    // The spare pixel absorbs rounding, so a short text is not wrapped at its own hint: a symbol
    // of 14 and a text 100.2 wide give 19 + 101 + 1 = 121.
    const int width = textLeft() + static_cast<int>(std::ceil(std::min(oneLine, 360.0))) + 1;
    return QSize(width, heightForWidth(width));
}

QSize SymbolNote::minimumSizeHint() const {
    return QSize(textLeft() + 40, static_cast<int>(std::ceil(QFontMetricsF(font_).height())));
}

void SymbolNote::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Whether the text is shortened depends on the width, so a resize can add or remove the
    // tooltip.
    updateToolTip();
}

void SymbolNote::updateToolTip() {
    setToolTip(shortened() ? UserText::toolTip(text_) : QString());
}

void SymbolNote::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = color_.current();
    Symbols::draw(p, symbolRect(), symbol_, color);
    p.setFont(font_);
    p.setPen(color);
    const double line = QFontMetricsF(font_).height();
    const QRect room = textRect();
    double y = 0;
    // Steps by the same line height that heightForWidth multiplies, so the last line ends within
    // the height asked for.
    for (const QString& text : lines(width())) {
        p.drawText(QRectF(room.left(), y, room.width(), line),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
        y += line;
    }
}

}  // namespace kova

#include "moc_SymbolNote.cpp"
