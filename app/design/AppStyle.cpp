#include "design/AppStyle.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QScrollArea>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QStyleOptionMenuItem>
#include <QStyleOptionSlider>

#include <algorithm>

#include "design/DesignTokens.h"
#include "design/ShapeTokens.h"
#include "design/Symbols.h"
#include "design/UserText.h"

namespace kova {

namespace {

// The rounded panel of a bordered button: the raised surface with a hairline edge, the accent
// without an edge for the default button, an accent edge while a keyboard user has focus there.
void drawPanel(QPainter* painter, const QStyleOption& option, bool isDefault, bool destructive) {
    const bool enabled = option.state & QStyle::State_Enabled;
    const bool down = option.state & QStyle::State_Sunken;
    const QColor strong = destructive ? KOVA::Palette::danger.current() : KOVA::Palette::accent.current();
    QColor fill = isDefault ? strong : KOVA::Palette::surfaceRaised.current();
    if (down)
        fill = isDefault ? fill.darker(115) : KOVA::Palette::surface.current();
    else if (enabled && (option.state & QStyle::State_MouseOver))
        fill = fill.lighter(isDefault ? 108 : (KOVA::currentAppearance() == Appearance::dark ? 125 : 102));
    if (!enabled) fill.setAlphaF(0.5f);
    const bool focusRing =
        enabled && (option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_KeyboardFocusChange);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (focusRing)
        painter->setPen(QPen(strong, 2));
    else
        painter->setPen(isDefault ? QPen(Qt::NoPen) : QPen(KOVA::Palette::hairline.current(), 1));
    painter->setBrush(fill);
    const double inset = focusRing ? 1.0 : 0.5;
    painter->drawRoundedRect(QRectF(option.rect).adjusted(inset, inset, -inset, -inset), KOVA::Radius::row,
                             KOVA::Radius::row);
    painter->restore();
}

// The text roles a menu item or button label is drawn from, all in one colour.
void setTextColour(QPalette& palette, const QColor& colour) {
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        for (const QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
            palette.setColor(group, role, colour);
}

bool destructiveButton(const QWidget* widget) {
    const auto* button = qobject_cast<const QAbstractButton*>(widget);
    return button != nullptr && UserText::isDestructive(button);
}

}  // namespace

AppStyle::AppStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}

void AppStyle::polish(QWidget* widget) {
    QProxyStyle::polish(widget);
    // Tooltips keep Qt's automatic format: a user's text reaches them already escaped
    // (UserText::toolTip), and the tooltip label is reused for every tooltip.
    if (auto* label = qobject_cast<QLabel*>(widget);
        label != nullptr && label->textFormat() == Qt::AutoText && !label->inherits("QTipLabel"))
        label->setTextFormat(Qt::PlainText);
    if (auto* area = qobject_cast<QScrollArea*>(widget); area != nullptr && !area->property(scrollsByKeysProperty).toBool())
        area->setFocusPolicy(Qt::NoFocus);
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        if (const auto* box = qobject_cast<const QMessageBox*>(button->window()))
            if (box->buttonRole(button) == QMessageBox::DestructiveRole) UserText::markDestructive(button);
        if (const auto* buttons = qobject_cast<const QDialogButtonBox*>(button->parentWidget()))
            if (buttons->buttonRole(button) == QDialogButtonBox::DestructiveRole) UserText::markDestructive(button);
    }
}

void AppStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                           const QWidget* widget) const {
    // A destructive menu item: its title in the danger colour, white on the selection as any other.
    if (element == CE_MenuItem && !(option->state & State_Selected) && (option->state & State_Enabled))
        if (const auto* menu = qobject_cast<const QMenu*>(widget))
            if (UserText::isDestructive(menu->actionAt(option->rect.center()))) {
                const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
                if (item != nullptr) {
                    QStyleOptionMenuItem danger = *item;
                    setTextColour(danger.palette, KOVA::Palette::danger.current());
                    QProxyStyle::drawControl(element, &danger, painter, widget);
                    return;
                }
            }
    // The default button's title in the colour drawn on the accent.
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (element == CE_PushButtonLabel && button && (button->features & QStyleOptionButton::DefaultButton) &&
        !(button->features & QStyleOptionButton::Flat) && (button->state & State_Enabled)) {
        QStyleOptionButton label = *button;
        label.palette.setColor(QPalette::ButtonText, KOVA::Palette::onTint.current());
        QProxyStyle::drawControl(element, &label, painter, widget);
        return;
    }
    // Any other destructive button: its title in the danger colour on the usual panel.
    if (element == CE_PushButtonLabel && button && (button->state & State_Enabled) && destructiveButton(widget)) {
        QStyleOptionButton label = *button;
        setTextColour(label.palette, KOVA::Palette::danger.current());
        QProxyStyle::drawControl(element, &label, painter, widget);
        return;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void AppStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const {
    // The panel of push buttons, of combo boxes and of framed tool buttons. A checked tool button
    // keeps Fusion's pressed look, which reads as "on".
    if (element == PE_PanelButtonCommand) {
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        QStyleOption panel = *option;
        if (option->state & State_On) panel.state |= State_Sunken;
        drawPanel(painter, panel, button && (button->features & QStyleOptionButton::DefaultButton),
                  destructiveButton(widget));
        return;
    }
    if (element == PE_PanelButtonTool && !(option->state & State_On)) {
        drawPanel(painter, *option, false, false);
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void AppStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                  const QWidget* widget) const {
    // Fusion draws a scroll bar from the light palette's button colour, which in the dark
    // appearance puts a grey band and a near-white handle down the side of every dark screen. There
    // the groove is the well colour and the handle a muted bar on it, so the bar reads as part of
    // the screen. The arrows stay Fusion's, drawn from dark colours so their buttons are not white
    // squares at the ends of the bar.
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control == CC_ScrollBar && bar && KOVA::currentAppearance() == Appearance::dark &&
        (bar->subControls & SC_ScrollBarGroove)) {
        painter->fillRect(option->rect, KOVA::Palette::well.current());
        QStyleOptionSlider rest = *bar;
        rest.subControls &= ~(SC_ScrollBarGroove | SC_ScrollBarAddPage | SC_ScrollBarSubPage | SC_ScrollBarSlider);
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            for (const QPalette::ColorRole role : {QPalette::Button, QPalette::Window, QPalette::Base})
                rest.palette.setColor(group, role, KOVA::Palette::well.current());
            for (const QPalette::ColorRole role : {QPalette::Light, QPalette::Midlight, QPalette::Mid, QPalette::Dark,
                                                   QPalette::Shadow})
                rest.palette.setColor(group, role, KOVA::Palette::hairline.current());
            const QColor arrow =
                group == QPalette::Disabled ? KOVA::Palette::hairline.current() : KOVA::Palette::textSecondary.current();
            for (const QPalette::ColorRole role : {QPalette::ButtonText, QPalette::WindowText, QPalette::Text})
                rest.palette.setColor(group, role, arrow);
        }
        QProxyStyle::drawComplexControl(control, &rest, painter, widget);
        if (bar->subControls & SC_ScrollBarSlider) {
            const QRect handle = subControlRect(control, bar, SC_ScrollBarSlider, widget).adjusted(2, 2, -2, -2);
            QColor colour = KOVA::Palette::textTertiary.current();
            colour.setAlphaF(bar->activeSubControls & SC_ScrollBarSlider ? 0.7 : 0.45);
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            painter->setBrush(colour);
            const qreal radius = std::min(handle.width(), handle.height()) / 2.0;
            painter->drawRoundedRect(handle, radius, radius);
            painter->restore();
        }
        return;
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

QIcon AppStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption* option, const QWidget* widget) const {
    // A field's clear button draws our own symbol. The inherited one is looked up in the desktop's
    // icon themes, which reads their index files from disk on the first field of a process: tens
    // of milliseconds on the interface thread the first time a screen with such a field is built.
    if (standardIcon == SP_LineEditClearButton) {
        const double ratio = widget != nullptr ? widget->devicePixelRatioF() : 1.0;
        return QIcon(Symbols::pixmap("xmark.circle.fill", 14, KOVA::Palette::textTertiary.current(), ratio));
    }
    return QProxyStyle::standardIcon(standardIcon, option, widget);
}

}  // namespace kova
