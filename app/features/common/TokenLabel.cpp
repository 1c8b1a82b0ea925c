/*
 * Paints a text and keeps its measured width beside it, so size hints need no new measurement.
 * Setters store their value and ask for the least work it needs: a repaint for looks, a new layout
 * as well where the hint may change. paintEvent then elides a single line or wraps several through
 * QTextLayout. textWidth_ has to match text_ and font_ at all times, so whatever changes either
 * one measures again.
 */
#include "features/common/TokenLabel.h"

#include "design/ControlAccessibility.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace kova {

// widths_ is built from font_ after the parameter has been moved into it, which relies on font_
// being declared before widths_.
TokenLabel::TokenLabel(const QString& text, QFont font, KOVA::Color color, QWidget* parent)
    : QWidget(parent), text_(text), spoken_(text), font_(std::move(font)), widths_(font_), color_(color) {
    makeAccessibleText(*this);
    textWidth_ = widths_.width(text_);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(text);
}

void TokenLabel::setText(const QString& text) { setText(text, text); }

void TokenLabel::setText(const QString& text, const QString& spoken) {
    // Both strings are compared, since the spoken form can change while the short text stays the
    // same.
    if (text == text_ && spoken == spoken_) return;
    spoken_ = spoken;
    // Values refreshed 30 times a second: the new text is measured once, the old one was kept.
    const qreal width = widths_.width(text);
    // Compared with the previous text, not the widest so far: going from 9.9 to 10.0 asks for a
    // new layout, while going back to 9.9 only repaints.
    const bool wider = width > textWidth_;
    text_ = text;
    textWidth_ = width;
    if (accessibleLabel_.isEmpty())
        setAccessibleName(text);
    else
        setAccessibleValue(*this, spoken_);
    if (wider) updateGeometry();
    update();
}

void TokenLabel::setAccessibleLabel(const QString& label) {
    accessibleLabel_ = label;
    setAccessibleName(label);
    // The value is handed over here because a later setText with unchanged text returns early and
    // would not supply it.
    setAccessibleValue(*this, spoken_);
}

void TokenLabel::setColor(KOVA::Color color) {
    if (color.light == color_.light && color.dark == color_.dark) return;
    color_ = color;
    update();
}

void TokenLabel::setFont(const QFont& font) {
    font_ = font;
    // The width table must have the new font before the text is measured, or the old font's width
    // would be kept.
    widths_.setFont(font_);
    textWidth_ = widths_.width(text_);
    updateGeometry();
    update();
}

void TokenLabel::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

void TokenLabel::setMaximumLines(int lines) {
    // Zero and negative counts become 1, so paintEvent has at least one line to draw.
    maximumLines_ = std::max(1, lines);
    updateGeometry();
    update();
}

void TokenLabel::setCapsule(std::optional<KOVA::Color> fill, double horizontalInset) {
    capsule_ = fill;
    inset_ = horizontalInset;
    updateGeometry();
    update();
}

void TokenLabel::setOpacity(double opacity) {
    if (opacity == opacity_) return;
    opacity_ = opacity;
    update();
}

QSize TokenLabel::sizeHint() const {
    const QFontMetricsF metrics(font_);
    // Rounding up plus one leaves slack, so a label at its hinted width does not elide its text: a
    // width of 40.3 with insets of 6 gives 53.3, then 54.
    double w = std::ceil(textWidth_ + 2 * inset_ + 1);
    // Wrapped text asks for a column's width, not its one-line length; the layout widens it.
    if (maximumLines_ > 1) w = std::min(w, 170.0);
    const double h = std::ceil(metrics.height() * maximumLines_);
    return QSize(static_cast<int>(w), static_cast<int>(h));
}

QSize TokenLabel::minimumSizeHint() const {
    if (maximumLines_ > 1) return QSize(40, sizeHint().height());
    return sizeHint();
}

void TokenLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(opacity_);
    const QRectF r = rect();
    if (capsule_) {
        p.setPen(Qt::NoPen);
        p.setBrush(capsule_->current());
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }
    p.setFont(font_);
    p.setPen(color_.current());
    const QRectF inner = r.adjusted(inset_, 0, -inset_, 0);
    if (maximumLines_ == 1) {
        const QString shown = QFontMetricsF(font_).elidedText(text_, Qt::ElideRight, inner.width());
        p.drawText(inner, static_cast<int>(alignment_), shown);
        return;
    }
    // Wrapped at word boundaries, at most maximumLines_ lines, the last one elided.
    QTextLayout layout(text_, font_);
    layout.beginLayout();
    const QFontMetricsF metrics(font_);
    double y = 0;
    int lines = 0;
    while (lines < maximumLines_) {
        QTextLine line = layout.createLine();
        // The layout runs out of text before the line limit when the text is short.
        if (!line.isValid()) break;
        line.setLineWidth(inner.width());
        const bool last = lines + 1 == maximumLines_;
        // The last line takes all the remaining text rather than its own wrapped part; otherwise
        // the overflow would vanish without an ellipsis. simplified() also turns line breaks in
        // that rest into spaces.
        QString piece = text_.mid(line.textStart(), last ? -1 : line.textLength());
        if (last) piece = metrics.elidedText(piece.simplified(), Qt::ElideRight, inner.width());
        p.drawText(QRectF(inner.left(), y, inner.width(), metrics.height()), Qt::AlignLeft | Qt::AlignTop,
                   piece.trimmed());
        y += metrics.height();
        ++lines;
    }
    layout.endLayout();
}

}  // namespace kova

#include "moc_TokenLabel.cpp"
