#pragma once

#include "features/settings/SettingsComponents.h"

namespace kova {

class AppModel;
class SegmentedPicker;
class SettingsPolling;
class Switch;

// The mixer page: EQ bands (stored, then sent to the engine), crossfader curve and master
// limiter (engine only, read back on every pulse), and the decks shown at start-up.
//
// Design: main thread. sync() reads the engine after each pulse while the page is shown, and
// updates the controls in place under signal blockers; reading never writes.
class MixerSettingsTab : public SettingsPage {
    Q_OBJECT
public:
    explicit MixerSettingsTab(AppModel& model, QWidget* parent = nullptr);
    void sync();
    // Follows the pulse and the render mirror only while shown.
    const SettingsPolling* polling() const { return polling_; }

private:
    AppModel& model_;
    SettingsPolling* polling_;
    SegmentedPicker* eq_;
    SegmentedPicker* curve_;
    Switch* limiter_;
    SettingsReadout* reduction_;
    SettingsReadout* state_;
    SegmentedPicker* decks_;
    QComboBox* deckMode_;
};

}  // namespace kova
