/*
 * Renders a symbol in a token's current colour, puts it on a label, button or action, and repeats
 * that whenever the appearance changes. The three overloads differ only in how they hand over the
 * pixmap.
 */
#include "design/TintedSymbol.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>

#include "design/Symbols.h"

namespace kova {

namespace {

// Runs `tint` now and at every appearance switch while `owner` lives.
template <typename Tint>
void tintNowAndOnSwitch(QObject* owner, Tint tint) {
    tint();
    // The owner is the connection's context, so the link goes when it is destroyed and the raw
    // pointer captured in the tint is not used afterwards. Calls on one owner add up: at a switch
    // they run in connection order, and the last symbol set wins.
    QObject::connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged,
                     owner, tint);
}

}  // namespace

void showTintedSymbol(QLabel* label, std::string symbol, double side, KOVA::Color tint, double ratio) {
    tintNowAndOnSwitch(label, [label, symbol = std::move(symbol), side, tint, ratio] {
        label->setPixmap(Symbols::pixmap(symbol, side, tint.current(), ratio));
    });
}

void showTintedSymbol(QAbstractButton* button, std::string symbol, double side, KOVA::Color tint,
                      double ratio) {
    tintNowAndOnSwitch(button, [button, symbol = std::move(symbol), side, tint, ratio] {
        button->setIcon(QIcon(Symbols::pixmap(symbol, side, tint.current(), ratio)));
    });
}

void showTintedSymbol(QAction* item, std::string symbol, double side, KOVA::Color tint, double ratio) {
    tintNowAndOnSwitch(item, [item, symbol = std::move(symbol), side, tint, ratio] {
        item->setIcon(QIcon(Symbols::pixmap(symbol, side, tint.current(), ratio)));
    });
}

}  // namespace kova
