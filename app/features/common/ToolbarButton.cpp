/*
 * Paints a toolbar button of fixed height and opens its menu, if it has one, on a click. sizeHint
 * and paintEvent use the same font and the same spacing figures, so a change to one must be made
 * in the other or the title is cut off.
 */
#include "features/common/ToolbarButton.h"

#include "design/ControlAccessibility.h"
#include "design/DesignTokens.h"
#include "design/ShapeTokens.h"
#include "design/Symbols.h"

#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>

#include <cmath>

namespace kova {

namespace {
QFont toolbarTitleFont() { return KOVA::systemFont(12, QFont::Medium); }
}  // namespace

ToolbarButton::ToolbarButton(std::string symbol, const QString& title, bool bordered, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), bordered_(bordered) {
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // menu_ is read at the time of the click, so the menu may be set or replaced after
        // construction. popup returns at once, without waiting for a choice.
        if (menu_) menu_->popup(mapToGlobal(QPoint(0, height())));
    });
}

// The button does not take ownership; the menu must stay alive for as long as a click can open it.
void ToolbarButton::setMenu(QMenu* menu) {
    menu_ = menu;
    setAccessibleMenu(*this, menu);
}

QSize ToolbarButton::sizeHint() const {
    // 18 is the 13-wide symbol and a gap of 5, and 16 is a margin of 8 on each side: a title 40.2
    // wide with a symbol gives 74.2, rounded up to 75.
    double w = QFontMetricsF(toolbarTitleFont()).horizontalAdvance(text()) + (symbol_.empty() ? 0 : 18) + 16;
    return QSize(static_cast<int>(std::ceil(w)), 28);
}

void ToolbarButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a unit in on each side, the one-wide outline falls on whole pixels and is not clipped
    // at the widget's edge.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A borderless button has a background only while it is pressed or hovered, and none when
    // disabled.
    if (bordered_ || (isEnabled() && (isDown() || underMouse()))) {
        p.setBrush(bordered_ ? KOVA::Palette::surfaceRaised.current() : KOVA::Palette::surface.current());
        p.setPen(QPen(KOVA::Palette::hairline.current(), 1));
        p.drawRoundedRect(r, KOVA::Radius::control, KOVA::Radius::control);
    }
    QColor ink = KOVA::Palette::textPrimary.current();
    if (!isEnabled()) ink.setAlphaF(0.35);
    double x = 8;
    if (!symbol_.empty()) {
        Symbols::draw(p, QRectF(x, (height() - 13) / 2.0, 13, 13), symbol_, ink);
        x += 18;
    }
    p.setPen(ink);
    p.setFont(toolbarTitleFont());
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

}  // namespace kova

#include "moc_ToolbarButton.cpp"
