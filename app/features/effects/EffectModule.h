#pragma once

#include "engine/EngineTypes.h"

#include <QAbstractButton>
#include <QWidget>

#include <optional>
#include <vector>

namespace kova {

class EffectsController;
class Knob;
class SymbolButton;
class ToggleChip;
class TokenLabel;

// The round power button of an effect card.
class EffectPowerButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit EffectPowerButton(QWidget* parent = nullptr);
    void setOn(bool on);
    bool isOn() const { return on_; }
    QSize sizeHint() const override { return QSize(24, 24); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool on_ = false;
};

// One slot of an effect rack: power, name and state, move and remove, the mix knob, one control
// per catalog parameter and the scripting path.
//
// Design: the effects screen keeps one card per effect kind and hands it the rack's fresh slot
// status at every pulse (update). The card lays out, forwards and repaints: every action goes to
// EffectsController with the card's rack and kind, never a slot position, and the controller
// looks the kind up in the engine at the moment of the press. A remove or a move rebuilds the
// screen's row inside the card's own click handler, so the screen retires cards with hide() and
// deleteLater(), never by deleting them mid-event.
class EffectModule : public QWidget {
    Q_OBJECT
public:
    EffectModule(EffectsController& controller, std::optional<int> rack, const EffectSlotStatus& slot, int index,
                 int count, QWidget* parent = nullptr);

    EffectKind kind() const { return slot_.kind; }
    std::optional<int> rack() const { return rack_; }
    int index() const { return index_; }
    const EffectSlotStatus& slot() const { return slot_; }
    // Shows a fresh status of the same kind at its position in a rack of count slots.
    void update(const EffectSlotStatus& slot, int index, int count);

    // "deck.{L}.fx.{K}" on a deck rack, "fx.{K}" on the master rack.
    static QString pathText(std::optional<int> rack, EffectKind kind);

    // The card's actions, as its controls perform them.
    void togglePower();
    void moveEarlier();
    void moveLater();
    void remove();
    void changeMix(double mix);
    void resetMix();
    void toggleParameter(int parameter);
    void resetParameter(int parameter);

    EffectPowerButton* powerButton() const { return power_; }
    SymbolButton* earlierButton() const { return earlier_; }
    SymbolButton* laterButton() const { return later_; }
    SymbolButton* removeButton() const { return remove_; }
    Knob* mixKnob() const { return mix_; }
    TokenLabel* pathLabel() const { return path_; }
    TokenLabel* statusLabel() const { return status_; }
    // The control of parameter i: a Knob or a ToggleChip.
    QWidget* parameterControl(int parameter) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    EffectsController& controller_;
    std::optional<int> rack_;
    EffectSlotStatus slot_;
    int index_ = 0;
    int count_ = 1;
    EffectPowerButton* power_;
    TokenLabel* status_;
    SymbolButton* earlier_;
    SymbolButton* later_;
    SymbolButton* remove_;
    Knob* mix_;
    std::vector<QWidget*> controls_;
    TokenLabel* path_;
};

}  // namespace kova
