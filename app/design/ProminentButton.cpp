/*
 * Sizes and paints a filled button with a symbol to the left of its title. sizeHint and paintEvent
 * measure with the same font and the same symbol and gap constants, so a change to one must be
 * carried into the other or the content no longer fits. The fixed size policy keeps a layout from
 * stretching the button beyond its hint.
 */
#include "design/ProminentButton.h"

#include "design/ShapeTokens.h"
#include "design/Symbols.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace kova {

namespace {
QFont buttonTitleFont() { return KOVA::systemFont(13, QFont::DemiBold); }
constexpr double symbolSide = 12;
constexpr double gap = 6;
constexpr double inset = 10;  // the label's own 6 points plus the bezel's
}  // namespace

ProminentButton::ProminentButton(std::string symbol, const QString& title, KOVA::Color tint, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), tint_(tint) {
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ProminentButton::sizeHint() const {
    // A title 50 wide gives 20 + 12 + 6 + 50 = 88, rounded up with one spare pixel to 89.
    const double w = 2 * inset + symbolSide + gap + QFontMetricsF(buttonTitleFont()).horizontalAdvance(text());
    return QSize(static_cast<int>(std::ceil(w)) + 1, 26);
}

void ProminentButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Set before anything is drawn, so the fill, symbol and title all fade together.
    if (!isEnabled()) p.setOpacity(0.4);
    QColor fill = tint_.current();
    if (isDown()) fill = fill.darker(115);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.drawRoundedRect(r, KOVA::Radius::chip, KOVA::Radius::chip);
    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(KOVA::Palette::textPrimary.current(), 1));
        // The focus ring lies one pixel inside the fill, and its radius shrinks by the same pixel
        // to keep the two curves parallel.
        p.drawRoundedRect(r.adjusted(1, 1, -1, -1), KOVA::Radius::chip - 1, KOVA::Radius::chip - 1);
    }
    const QColor ink = KOVA::Palette::onTint.current();
    const double textWidth = QFontMetricsF(buttonTitleFont()).horizontalAdvance(text());
    const double content = symbolSide + gap + textWidth;
    // Symbol, gap and title are centred as one block. At width 89 with a title 50 wide, the symbol
    // starts at 10.5 and the title at 28.5.
    double x = (width() - content) / 2.0;
    Symbols::draw(p, QRectF(x, (height() - symbolSide) / 2.0, symbolSide, symbolSide), symbol_, ink);
    x += symbolSide + gap;
    p.setFont(buttonTitleFont());
    p.setPen(ink);
    p.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

}  // namespace kova

#include "moc_ProminentButton.cpp"
