#pragma once

#include "design/Panel.h"
#include "session/AutoDJRecords.h"

#include <functional>

class QComboBox;
class QLabel;
class QSpinBox;

namespace kova {

class AppModel;
class AutoDJController;
class Switch;

// The transition options of the Auto DJ screen. Every control shows one field of the
// controller's settings; a change writes the whole settings to the controller (which recomputes
// the preview only on a real change) and, every time, to the session. The controls follow the
// controller under signal blockers, so showing a value never writes it back.
class AutoDJSettingsPanel : public Panel {
    Q_OBJECT
public:
    AutoDJSettingsPanel(AppModel& model, AutoDJController& controller, QWidget* parent = nullptr);

    QComboBox* styleBox() const { return style_; }
    QComboBox* barsBox() const { return bars_; }
    QLabel* descriptionLabel() const { return description_; }
    Switch* smartOrderSwitch() const { return smartOrder_; }
    Switch* syncSwitch() const { return sync_; }
    Switch* autoGainSwitch() const { return autoGain_; }
    QSpinBox* maxTempoBox() const { return maxTempo_; }

private:
    // The write-back of one control: a copy of the settings with one field changed.
    void write(const std::function<void(AutoDJSettings&)>& change);
    void sync();
    Switch* addSwitchRow(const QString& title, const QString& help, const QString& id);

    AppModel& model_;
    AutoDJController& controller_;
    QComboBox* style_;
    QLabel* description_;
    QComboBox* bars_;
    Switch* smartOrder_;
    Switch* sync_;
    Switch* autoGain_;
    QSpinBox* maxTempo_;
};

}  // namespace kova
