/*
 * Paints the small pieces of an effect row: the arrow between stations, the capsule at either end,
 * and a button that shows one symbol. All of them use fixed measures instead of reacting to their
 * neighbours. The arrow and the capsule share a centre line at 66 from the top, so a change to one
 * vertical offset needs the matching change in the other.
 */
#include "features/effects/FlowDecorations.h"

#include "design/ControlAccessibility.h"
#include "design/DesignTokens.h"
#include "design/ShapeTokens.h"
#include "design/Symbols.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace kova {

FlowArrow::FlowArrow(QWidget* parent) : QWidget(parent) {
    setFixedWidth(26);
    setAccessibleName(QString());
    setFocusPolicy(Qt::NoFocus);
}

void FlowArrow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The 12 wide symbol has 7 on both sides, which makes the fixed width of 26; vertically it
    // spans 60 to 72, centred on 66.
    Symbols::draw(p, QRectF(7, 60, 12, 12), "arrow.right", KOVA::Palette::textTertiary.current());
}

FlowTerminal::FlowTerminal(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
    makeAccessibleText(*this);
    setAccessibleName(text);
    // text_ is already set by the initialiser list, which sizeHint needs to measure it.
    setFixedSize(sizeHint());
}

// Leaves 8 on either side of the text and rounds up: a text 30.2 wide gives 46.2, so 47. The
// height is 54 of empty space above a capsule of 24.
QSize FlowTerminal::sizeHint() const {
    const double w = QFontMetricsF(KOVA::systemFont(10, QFont::Bold)).horizontalAdvance(text_) + 16;
    return QSize(static_cast<int>(std::ceil(w)), 54 + 24);
}

void FlowTerminal::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Spans 54.5 to 77.5, so the one pixel outline stays sharp and ends at the widget's height of
    // 78.
    const QRectF capsule(0.5, 54.5, width() - 1.0, 23.0);
    p.setPen(QPen(KOVA::Palette::hairline.current(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    p.setPen(KOVA::Palette::textSecondary.current());
    p.setFont(KOVA::systemFont(10, QFont::Bold));
    p.drawText(capsule, Qt::AlignCenter, text_);
}

SymbolButton::SymbolButton(std::string symbol, const QString& accessibleName, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)) {
    setAccessibleName(accessibleName);
    setToolTip(accessibleName);
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
}

void SymbolButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A disabled button shows no background under the pointer, just its faded symbol.
    if (isEnabled() && (underMouse() || isDown())) {
        p.setPen(Qt::NoPen);
        p.setBrush(KOVA::Palette::surfaceRaised.current());
        p.drawRoundedRect(QRectF(rect()), KOVA::Radius::inset, KOVA::Radius::inset);
    }
    QColor ink = KOVA::Palette::textSecondary.current();
    if (!isEnabled()) ink.setAlphaF(0.35);
    Symbols::draw(p, QRectF(5, 5, 10, 10), symbol_, ink);
}

}  // namespace kova

#include "moc_FlowDecorations.cpp"
