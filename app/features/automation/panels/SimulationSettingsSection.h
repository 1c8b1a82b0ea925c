#pragma once

#include <QUuid>
#include <QWidget>

#include <array>
#include <functional>
#include <vector>

#include "features/automation/SimSettings.h"

class QCheckBox;

namespace kova {

class AutomationStudioState;
class LazyRows;
class NumberField;
class PanelText;

// The inspector's simulation settings: tempo, beat limit, which simulated decks are loaded and
// play, and numbered triggers at given beats. Every edit is written into the studio's settings
// at once; nothing is kept here.
class SimulationSettingsSection : public QWidget {
    Q_OBJECT
public:
    explicit SimulationSettingsSection(AutomationStudioState& studio, QWidget* parent = nullptr);

    // What a committed number stores: clamped with IEEE 754 maxNum and minNum, so a value that
    // is not a number stores the lower bound and infinities the nearer bound.
    static double storedTempo(double entered);
    static double storedMaxBeats(double entered);

    static constexpr const char* noTriggersText = "None. Add one to test scripts that wait for on trigger(n).";

    // The trigger rows, made for the triggers near the part of the inspector shown.
    LazyRows* triggerRows() const { return triggers_; }
    void editTrigger(const QUuid& id, const std::function<void(SimTrigger&)>& change);
    void removeTrigger(const QUuid& id);

private:
    void refresh();
    void edit(const std::function<void(SimSettings&)>& change);

    AutomationStudioState& studio_;
    NumberField* bpm_;
    NumberField* maxBeats_;
    std::array<QCheckBox*, 4> loaded_{};
    std::array<QCheckBox*, 4> playing_{};
    PanelText* noTriggers_;
    LazyRows* triggers_;
    std::vector<QUuid> triggerIDs_;
};

}  // namespace kova
