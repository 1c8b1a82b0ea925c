#pragma once

#include <QWidget>

namespace kova {

class AppModel;
class MIDIController;
class MIDIDevicesPanel;
class MIDIMappingPanel;
class MIDIMonitorPanel;

// The MIDI section: devices and the live monitor on the left, the mapping editor on the right.
// The screen owns its controller, so leaving the section (which discards the screen) drops the
// monitor and unsaved edits, and coming back starts afresh. The controller is attached while the
// screen is shown.
class MIDIView : public QWidget {
    Q_OBJECT
public:
    static void registerScreen();

    explicit MIDIView(AppModel& model, QWidget* parent = nullptr);
    ~MIDIView() override;

    MIDIController& controller() const { return *controller_; }
    MIDIDevicesPanel& devices() const { return *devices_; }
    MIDIMonitorPanel& monitor() const { return *monitor_; }
    MIDIMappingPanel& mappings() const { return *mappings_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    AppModel& model_;
    MIDIController* controller_;
    MIDIDevicesPanel* devices_;
    MIDIMonitorPanel* monitor_;
    MIDIMappingPanel* mappings_;
};

}  // namespace kova
