#include "features/common/MenuPickerButton.h"

#include "design/ControlAccessibility.h"

#include <QStyleOptionToolButton>
#include <QStylePainter>

namespace kova {

namespace {
// Between the label's end and the indicator, and between the indicator and the right edge.
constexpr int indicatorGap = 2;
constexpr int indicatorMargin = 4;
}  // namespace

MenuPickerButton::MenuPickerButton(QWidget* parent) : QToolButton(parent) {
    setAutoRaise(true);
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
}

void MenuPickerButton::setMenu(QMenu* menu) {
    QToolButton::setMenu(menu);
    setAccessibleMenu(*this, menu);
}

int MenuPickerButton::indicatorSize() const {
    QStyleOptionToolButton option;
    initStyleOption(&option);
    // Fusion's metric is made for a separate menu segment; the arrow itself needs less.
    return std::max(7, style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &option, this) - 4);
}

QSize MenuPickerButton::sizeHint() const {
    // The stock hint leaves no room for an instant popup's arrow; add the indicator's own.
    QSize size = QToolButton::sizeHint();
    size.rwidth() += indicatorGap + indicatorSize() + indicatorMargin;
    // Beside a symbol the label is drawn from the left, so the space the stock hint pads it
    // with on each side would both end up between the label and the indicator.
    if (toolButtonStyle() == Qt::ToolButtonTextBesideIcon && !icon().isNull())
        size.rwidth() -= fontMetrics().horizontalAdvance(QLatin1Char(' '));
    return size;
}

QRect MenuPickerButton::indicatorRect() const {
    const int side = indicatorSize();
    return QRect(width() - indicatorMargin - side, (height() - side) / 2, side, side);
}

QRect MenuPickerButton::labelRect() const {
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    return QRect(frame, frame, std::max(0, indicatorRect().left() - indicatorGap - frame), std::max(0, height() - 2 * frame));
}

QString MenuPickerButton::shownText() const {
    const int space = fontMetrics().horizontalAdvance(QLatin1Char(' '));
    const int labelWidth = labelRect().width();
    int textRoom = labelWidth - 2 * space;
    if (toolButtonStyle() == Qt::ToolButtonTextBesideIcon && !icon().isNull())
        textRoom = labelWidth - iconSize().width() - 4 - space;
    if (fontMetrics().size(Qt::TextShowMnemonic, text()).width() <= textRoom) return text();
    return fontMetrics().elidedText(text(), Qt::ElideRight, std::max(0, textRoom), Qt::TextShowMnemonic);
}

void MenuPickerButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    // The indicator below replaces the style's corner arrow.
    option.features &= ~QStyleOptionToolButton::HasMenu;

    QStyleOptionToolButton panel = option;
    panel.text.clear();
    panel.icon = QIcon();
    painter.drawComplexControl(QStyle::CC_ToolButton, panel);

    QStyleOptionToolButton label = option;
    label.rect = labelRect();
    label.text = shownText();
    painter.drawControl(QStyle::CE_ToolButtonLabel, label);

    QStyleOption arrow = option;
    arrow.rect = indicatorRect();
    painter.drawPrimitive(QStyle::PE_IndicatorArrowDown, arrow);
}

}  // namespace kova

#include "moc_MenuPickerButton.cpp"
