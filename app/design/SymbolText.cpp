/*
 * Draws an optional symbol and one line of text, eliding the text to the room left. The size hints
 * and the painting measure with the same font and symbol side, so those must change together. For
 * a screen reader the text is the accessible name until a label is set; after that the label is
 * the name and text changes only update the value.
 */
#include "design/SymbolText.h"

#include "design/ControlAccessibility.h"
#include "design/Symbols.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace kova {

SymbolText::SymbolText(QWidget* parent) : QWidget(parent), font_(KOVA::systemFont(11)) {
    makeAccessibleText(*this);
    // Never wider than the content; a long audio error may shrink and elide.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void SymbolText::setSymbol(const std::string& symbol) {
    if (symbol == symbol_) return;
    symbol_ = symbol;
    updateGeometry();
    update();
}

void SymbolText::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    if (accessibleLabel_.isEmpty())
        setAccessibleName(text);
    else
        setAccessibleValue(*this, accessibleValueOf(text));
    updateGeometry();
    update();
}

void SymbolText::setAccessibleLabel(const QString& label) {
    accessibleLabel_ = label;
    setAccessibleName(label);
    // Derived again from the current text, so the label can be set before or after it.
    // accessibleLabel_ has to be assigned first, as accessibleValueOf reads it.
    setAccessibleValue(*this, accessibleValueOf(text_));
}

QString SymbolText::accessibleValueOf(const QString& text) const {
    // The space is part of the match: with the label "DSP", a text "DSPs 3" is returned whole.
    const QString lead = accessibleLabel_ + QLatin1Char(' ');
    return text.startsWith(lead) ? text.mid(lead.size()) : text;
}

void SymbolText::setColor(KOVA::Color color) {
    // Both variants are compared, so a colour that differs only in its dark value still counts as
    // a change.
    if (color.light == color_.light && color.dark == color_.dark) return;
    color_ = color;
    update();
}

void SymbolText::setSymbolColor(KOVA::Color color) {
    // The status strip sets it on every refresh; an unchanged colour must not repaint.
    if (symbolColor_ && color.light == symbolColor_->light && color.dark == symbolColor_->dark) return;
    // From the first call on, the symbol no longer follows setColor.
    symbolColor_ = color;
    update();
}

void SymbolText::setFont(const QFont& font) {
    font_ = font;
    updateGeometry();
    update();
}

void SymbolText::setSpacing(double spacing) {
    spacing_ = spacing;
    updateGeometry();
}

double SymbolText::symbolSide() const {
    return std::round(QFontMetricsF(font_).height() * 0.85);
}

QSize SymbolText::sizeHint() const {
    const QFontMetricsF m(font_);
    double w = m.horizontalAdvance(text_);
    // The spacing counts only between a symbol and a text: a side of 14, a spacing of 5 and a text
    // of 40 make 59, and the spare pixel below makes 60, so rounding does not elide the text at
    // its own hint.
    if (!symbol_.empty()) w += symbolSide() + (text_.isEmpty() ? 0 : spacing_);
    return QSize(static_cast<int>(std::ceil(w)) + 1, static_cast<int>(std::ceil(m.height())));
}

QSize SymbolText::minimumSizeHint() const {
    const QFontMetricsF m(font_);
    // The least worth showing: the symbol alone, or without one the ellipsis.
    const double w = symbol_.empty() ? m.horizontalAdvance(QStringLiteral("…")) : symbolSide();
    return QSize(static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(m.height())));
}

void SymbolText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    double x = 0;
    if (!symbol_.empty()) {
        const double side = symbolSide();
        Symbols::draw(p, QRectF(0, (height() - side) / 2.0, side, side), symbol_, symbolColor().current());
        x = side + spacing_;
    }
    p.setFont(font_);
    p.setPen(color_.current());
    const QRectF rect(x, 0, width() - x, height());
    p.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               QFontMetricsF(font_).elidedText(text_, Qt::ElideRight, rect.width()));
}

}  // namespace kova

#include "moc_SymbolText.cpp"
