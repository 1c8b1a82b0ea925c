#pragma once

#include <QWidget>

#include <cstdint>
#include <set>
#include <vector>

#include "design/Panel.h"
#include "midi/MIDIDeviceInfo.h"

class QPushButton;
class QVBoxLayout;

namespace kova {

class AppModel;
class TokenLabel;

// The MIDI inputs and outputs the manager knows, which inputs are listened to, an honest note
// on what was tested, the three message counters, Rescan and Reset. Keeps no state of its own:
// the lists are re-read when the model's mirror or a Rescan says they may have changed, and the
// rows are rebuilt only when a list really changed.
class MIDIDevicesPanel : public Panel {
    Q_OBJECT
public:
    explicit MIDIDevicesPanel(AppModel& model, QWidget* parent = nullptr);

    // Reads the lists and counters again (what the model's signals and Rescan call).
    void refresh();

    // One row's chips, in order: "virtual", "listening", then "online" or "offline".
    static std::vector<QString> chipTitles(const MIDIDeviceInfo& device, bool listening);
    // "<manufacturer> · <model>" without empty parts; "–" when both are empty.
    static QString details(const MIDIDeviceInfo& device);

private:
    void rebuildDevices();
    void refreshCounters();

    AppModel& model_;
    QWidget* block_;
    QVBoxLayout* blockLayout_;
    TokenLabel* received_;
    TokenLabel* dropped_;
    TokenLabel* actions_;
    std::vector<MIDIDeviceInfo> inputs_;
    std::vector<MIDIDeviceInfo> outputs_;
    std::set<std::int32_t> listening_;
    QPushButton* rescan_;
    bool running_ = false;
    bool built_ = false;
};

}  // namespace kova
