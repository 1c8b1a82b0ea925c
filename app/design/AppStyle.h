#pragma once

#include <QProxyStyle>

namespace kova {

// Fusion, with push buttons and framed tool buttons drawn like the screens' own bordered buttons: a rounded panel of the
// raised surface with a hairline edge, the default button filled with the accent. Dialogs, sheets
// and the library's buttons then match the rest of the window in both appearances instead of
// showing Fusion's grey bevels. Colours are read from the tokens at paint time, so an appearance
// change needs no restyling.
//
// Three rules for the whole application live here too, because every widget passes through the
// style: a label shows its text literally unless its owner set it to rich text on purpose (Qt's
// automatic format takes a name like "<img src=…>" for markup), a menu item or button marked
// destructive (UserText::markDestructive, or a message-box button of the destructive role) is
// drawn in the danger colour, and a scroll area is no Tab stop of its own: it holds controls, which
// Tab reaches and scrolls into view, and a keyboard stop on the pane around them is a nameless
// one a screen reader's user can do nothing with. A pane that scrolls what no control reaches (a
// page of text) keeps its stop, given with scrollByKeys (FocusChain.h).
class AppStyle : public QProxyStyle {
public:
    // Set on a scroll area that keeps its Tab stop.
    static constexpr const char* scrollsByKeysProperty = "kovaScrollsByKeys";

    AppStyle();

    void polish(QWidget* widget) override;
    using QProxyStyle::polish;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
};

}  // namespace kova
