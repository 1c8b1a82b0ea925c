#pragma once

#include <optional>
#include <vector>

#include "engine/AudioDevices.h"
#include "features/settings/SettingsComponents.h"

class QPushButton;

namespace kova {

class AppModel;
class EngineStateLabel;
class RenderReadouts;
class SettingsPolling;
class Switch;

// The audio page: output device, rate, buffer and routing, each stored at once; the engine gets
// them only on "Apply". A device choice first fits the other choices to the device.
//
// Design: main thread. The widgets are built once; sync() updates them in place from the
// stored settings, the device list and the model, so a refresh never writes a setting. The list
// is read on the model's devices' thread (it can take seconds): the page shows the last list the
// model knows, or says that the devices are being read, and takes the list it asked for when it
// is in.
class AudioSettingsTab : public SettingsPage {
    Q_OBJECT
public:
    explicit AudioSettingsTab(AppModel& model, QWidget* parent = nullptr);

    const std::vector<AudioDeviceInfo>& devices() const { return devices_; }
    std::optional<AudioDeviceInfo> device() const;
    // Asks for the device list afresh; once it is in, the page shows it and the slow mirror runs.
    void refreshDevices();
    // A list asked for is not in yet.
    bool devicesPending() const { return waiting_; }
    // "Apply": the stored settings to the engine, then the list again.
    void apply();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void chooseDevice(const std::string& uid);
    void takeDevices();
    void sync();
    // Apply's outcome to a screen reader, once it is in.
    void tellApplied();

    AppModel& model_;
    std::vector<AudioDeviceInfo> devices_;
    // A list has been shown (before, the devices are being read); one asked for is awaited.
    bool listed_ = false;
    // An Apply whose outcome a screen reader has not heard yet.
    bool applyUntold_ = false;
    bool waiting_ = false;
    SettingsNote* reading_;
    QComboBox* devicePicker_;
    QComboBox* ratePicker_;
    QComboBox* bufferPicker_;
    QComboBox* masterPicker_;
    QComboBox* cuePicker_;
    Switch* split_;
    SettingsRow* deviceRow_;
    SettingsNote* noDevice_;
    SettingsRow* rateRow_;
    SettingsRow* bufferRow_;
    QWidget* latencyLine_;
    SettingsReadout* bufferLatency_;
    SettingsReadout* deviceLatency_;
    SettingsReadout* totalLatency_;
    Divider* latencySeparator_;
    SettingsNote* latencyNote_;
    SettingsCard* routing_;
    SettingsRow* cueRow_;
    SettingsNote* samePair_;
    SettingsRow* splitRow_;
    QPushButton* apply_;
    EngineStateLabel* engineState_;
    RenderReadouts* readouts_;
};

// The engine-state label beside "Apply": error, running, silent or stopped.
class EngineStateLabel : public QWidget {
    Q_OBJECT
public:
    explicit EngineStateLabel(QWidget* parent = nullptr);
    void show(const AudioSettingsRules::EngineState& state);
    // The whole state; shownText() is what fits two lines of the width.
    QString text() const;
    QString shownText() const;
    const AudioSettingsRules::EngineState& state() const { return state_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit();

    AudioSettingsRules::EngineState state_{AudioSettingsRules::EngineState::Kind::stopped, "", "",
                                           SettingsTint::warning};
    QWidget* mark_;
    TokenText* title_;
};

// The "Engine measurements" card: render times, load, overloads and clipped blocks.
class RenderReadouts : public SettingsCard {
    Q_OBJECT
public:
    explicit RenderReadouts(AppModel& model, QWidget* parent = nullptr);
    void sync();
    const std::vector<SettingsReadout*>& readouts() const { return readouts_; }
    // Follows the render mirror only while shown.
    const SettingsPolling* polling() const { return polling_; }

private:
    AppModel& model_;
    std::vector<SettingsReadout*> readouts_;
    SettingsPolling* polling_;
};

}  // namespace kova
