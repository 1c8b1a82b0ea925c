#pragma once

#include <QProxyStyle>

namespace kova {

// Fusion, with push buttons and framed tool buttons drawn like the screens' own bordered buttons: a rounded panel of the
// raised surface with a hairline edge, the default button filled with the accent. Dialogs, sheets
// and the library's buttons then match the rest of the window in both appearances instead of
// showing Fusion's grey bevels. Colours are read from the tokens at paint time, so an appearance
// change needs no restyling.
class AppStyle : public QProxyStyle {
public:
    AppStyle();

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
};

}  // namespace kova
