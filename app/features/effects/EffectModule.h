#pragma once

#include "engine/EngineTypes.h"
#include "script/values/ParamAddress.h"

#include <QAbstractButton>
#include <QWidget>

#include <optional>
#include <vector>

namespace kova {

class AppModel;
class DJEngine;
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
// status at every pulse (update). The card never trusts the slot position it was last given:
// every action looks the card's kind up in the engine's rack status at the moment of the press
// (a kind is unique within a rack), so a move, removal or chain load made in the same tick, by
// a script or by MIDI, never lets a press reach another effect. When the kind is gone the
// press does nothing. Parameter knob drags write through the parameter's address, which names
// the kind itself.
class EffectModule : public QWidget {
    Q_OBJECT
public:
    EffectModule(AppModel& model, std::optional<int> rack, const EffectSlotStatus& slot, int index, int count,
                 QWidget* parent = nullptr);

    EffectKind kind() const { return slot_.kind; }
    std::optional<int> rack() const { return rack_; }
    int index() const { return index_; }
    const EffectSlotStatus& slot() const { return slot_; }
    // Shows a fresh status of the same kind at its position in a rack of count slots.
    void update(const EffectSlotStatus& slot, int index, int count);

    // "deck.{L}.fx.{K}" on a deck rack, "fx.{K}" on the master rack.
    static QString pathText(std::optional<int> rack, EffectKind kind);
    // The position of kind in the rack as the engine holds it now; none when it is not there.
    static std::optional<int> currentSlot(const DJEngine& engine, std::optional<int> rack, EffectKind kind);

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
    std::optional<int> resolve() const;
    ParamAddress address(int parameter) const;

    AppModel& model_;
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
