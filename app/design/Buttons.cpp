/*
 * Draws the chip, the pad and the deck badge by hand, with colours looked up at each paint. Owners
 * push state in through the setters, which return early when nothing changed and otherwise
 * schedule a repaint, plus a new layout where the size depends on the change. The size hints and
 * the paint code use the same font and symbol sizes, so a change to a margin or gap has to be made
 * in both.
 */
#include "design/Buttons.h"

#include "design/ControlAccessibility.h"
#include "design/ControlText.h"
#include "design/ShapeTokens.h"
#include "design/Symbols.h"
#include "script/values/ScriptLanguage.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QVariant>

#include <cmath>

namespace kova {

namespace {

// Used for measuring as well as painting; with two different fonts the centring and the size hints
// would no longer fit the text.
QFont chipFont() { return KOVA::systemFont(11, QFont::DemiBold); }
constexpr double chipSymbol = 10;
constexpr double padSymbol = 11;

void drawTintedBox(QPainter& p, const QRectF& r, const QColor& fill, const QColor& border) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(fill);
    p.setPen(QPen(border, 1));
    // A pen one unit wide straddles its path, so the path is inset by half a unit: at height 24 it
    // runs from 0.5 to 23.5 and the stroke covers 0 to 24 without being cut off.
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), KOVA::Radius::row, KOVA::Radius::row);
}

}  // namespace

ToggleChip::ToggleChip(const QString& title, std::string symbol, KOVA::Color tint, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), tint_(tint) {
    // Comes before the name is set, because setting an accessible text can already make Qt create
    // the widget's element, and the factory must be there by then.
    installControlAccessibility();
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setAccessibleOn(*this, false);
}

void ToggleChip::setOn(bool on) {
    // An owner may repeat the same state freely: nothing is repainted or told to a screen reader
    // again.
    if (on == on_) return;
    on_ = on;
    setAccessibleOn(*this, on);
    update();
}

QSize ToggleChip::sizeHint() const {
    // Eight units of margin on each side, plus the symbol and its gap of 4. A text 40.3 wide with
    // a symbol needs 16 + 40.3 + 14 = 70.3, rounded up to 71 so the text is not squeezed.
    double w = 16 + QFontMetricsF(chipFont()).horizontalAdvance(text());
    if (!symbol_.empty()) w += chipSymbol + 4;
    return QSize(static_cast<int>(std::ceil(w)), 24);
}

void ToggleChip::setTint(KOVA::Color tint) {
    if (tint.light == tint_.light && tint.dark == tint_.dark) return;
    tint_ = tint;
    update();
}

void ToggleChip::setSymbol(const std::string& symbol) {
    if (symbol == symbol_) return;
    symbol_ = symbol;
    // The symbol's presence changes sizeHint(), so the layout is asked again; a new tint needs
    // only a repaint.
    updateGeometry();
    update();
}

void ToggleChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF r = rect();
    drawTintedBox(p, r, on_ ? tint_.current() : KOVA::Palette::surfaceRaised.current(),
                  on_ ? tint_.current() : KOVA::Palette::hairline.current());
    const QColor ink = on_ ? KOVA::Palette::onTint.current() : KOVA::Palette::textPrimary.current();
    const double textWidth = QFontMetricsF(chipFont()).horizontalAdvance(text());
    const double total = textWidth + (symbol_.empty() ? 0 : chipSymbol + 4);
    // Centres symbol and text together, but never starts left of the margin. In a chip that is too
    // narrow x stays at 8 and drawFittedText() gets whatever width remains.
    double x = std::max(8.0, (r.width() - total) / 2.0);
    if (!symbol_.empty()) {
        Symbols::draw(p, QRectF(x, (r.height() - chipSymbol) / 2.0, chipSymbol, chipSymbol), symbol_, ink);
        x += chipSymbol + 4;
    }
    p.setPen(ink);
    drawFittedText(p, QRectF(x, 0, r.width() - x - 8, r.height()), text(), chipFont(), Qt::AlignLeft | Qt::AlignVCenter,
                   1.0);
}

PadButton::PadButton(const QString& title, std::string symbol, KOVA::Color tint, double minWidth, double height,
                     QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), tint_(tint), minWidth_(minWidth), height_(height) {
    setText(title);
    if (!title.isEmpty()) setAccessibleName(title);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void PadButton::setFilled(bool filled) {
    if (filled == filled_) return;
    filled_ = filled;
    update();
}

void PadButton::setTint(KOVA::Color tint) {
    if (tint.light == tint_.light && tint.dark == tint_.dark) return;
    tint_ = tint;
    update();
}

void PadButton::setTitle(const QString& title) {
    // Rows set their titles on every deck change: only a new text is laid out and painted.
    if (title == text()) return;
    setText(title);
    updateGeometry();
    update();
}

double PadButton::contentWidth() const {
    double w = 0;
    if (!symbol_.empty()) w += padSymbol;
    if (!text().isEmpty()) {
        // The gap counts only between a symbol and a text: with a text 30 wide the sum is 11 + 4 +
        // 30 = 45, with the symbol alone it is 11.
        if (w > 0) w += 4;
        w += QFontMetricsF(chipFont()).horizontalAdvance(text());
    }
    return w;
}

QSize PadButton::sizeHint() const {
    // With a minimum width of 44 and content of 45, the hint is 45 + 12 = 57.
    return QSize(static_cast<int>(std::ceil(std::max(minWidth_, contentWidth() + 12))),
                 static_cast<int>(std::ceil(std::max(height_, 20.0))));
}

QSize PadButton::minimumSizeHint() const {
    // Leaves the title out on purpose of layout: a long one can widen the preferred size but
    // cannot stop the pad from shrinking to its given minimum.
    return QSize(static_cast<int>(std::ceil(minWidth_)), static_cast<int>(std::ceil(height_)));
}

void PadButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF r = rect();
    drawTintedBox(p, r, filled_ ? tint_.current() : KOVA::Palette::surfaceRaised.current(),
                  filled_ ? tint_.current() : KOVA::Palette::hairline.current());
    const QColor ink = filled_ ? KOVA::Palette::onTint.current() : tint_.current();
    const double inner = r.width() - 12;
    // Capped at the inner width so that x cannot fall below the margin of 6. In a pad 80 wide with
    // content of 45, inner is 68 and x is 6 + 23 / 2 = 17.5.
    const double total = std::min(contentWidth(), inner);
    double x = 6 + (inner - total) / 2.0;
    if (!symbol_.empty()) {
        Symbols::draw(p, QRectF(x, (r.height() - padSymbol) / 2.0, padSymbol, padSymbol), symbol_, ink);
        x += padSymbol + 4;
    }
    if (!text().isEmpty()) {
        p.setPen(ink);
        drawFittedText(p, QRectF(x, 0, r.right() - 6 - x, r.height()), text(), chipFont(),
                       Qt::AlignLeft | Qt::AlignVCenter);
    }
}

DeckBadge::DeckBadge(int index, double size, QWidget* parent) : QWidget(parent), index_(index), size_(size) {
    makeAccessibleText(*this);
    setAccessibleName(QStringLiteral("Deck ") + letter());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString DeckBadge::letter() const {
    // An index outside A-D has no letter; the badge then shows only its colour.
    if (index_ < 0 || index_ >= static_cast<int>(deckLetters.size())) return {};
    const std::string_view l = deckLetters[static_cast<std::size_t>(index_)];
    // A string_view need not end in a null character, so the length is passed along.
    return QString::fromUtf8(l.data(), static_cast<qsizetype>(l.size()));
}

QSize DeckBadge::sizeHint() const {
    const int s = static_cast<int>(std::ceil(size_));
    return QSize(s, s);
}

void DeckBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The widget's size is rounded up to whole units while the square keeps its exact size,
    // centred: a size of 17.5 sits in a widget of 18 with 0.25 around it.
    const QRectF square((width() - size_) / 2.0, (height() - size_) / 2.0, size_, size_);
    p.setPen(Qt::NoPen);
    p.setBrush(KOVA::deck(index_).current());
    p.drawRoundedRect(square, 0.28 * size_, 0.28 * size_);
    p.setPen(KOVA::Palette::onTint.current());
    p.setFont(KOVA::systemFont(0.6 * size_, QFont::Black));
    p.drawText(square, Qt::AlignCenter, letter());
}

}  // namespace kova

#include "moc_Buttons.cpp"
