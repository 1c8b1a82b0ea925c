#pragma once

#include <QWidget>

#include <chrono>

class QAction;
class QMessageBox;
class QTimer;

namespace kova {

class AppModel;
class RecordingController;
class RecordingExportPanel;
class RecordingTakesPanel;
class RecordingTransportPanel;

// The Recording screen: the transport and takes panels in a 430-point left column, the export
// panel beside them.
//
// Design: main thread. The screen owns one controller for as long as it is shown (each visit
// builds a new screen and controller). While shown it rescans at once, every 5 seconds and on
// each change of the recording state; a recording that ends has the newest take selected (the
// model has already closed a take the recorder ended by itself). The selection's overview is
// loaded on every change of the selection. Its two shortcuts are actions of this screen, so they
// go with it.
class RecordingView : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds refreshPeriod{5000};
    static constexpr int leftColumnWidth = 430;

    // Makes the Recording section build this screen.
    static void registerScreen();

    explicit RecordingView(AppModel& model, QWidget* parent = nullptr);
    ~RecordingView() override;

    RecordingController& controller() const { return *controller_; }
    RecordingTransportPanel* transportPanel() const { return transport_; }
    RecordingTakesPanel* takesPanel() const { return takes_; }
    RecordingExportPanel* exportPanel() const { return export_; }
    // The periodic rescan; tests give it their own interval or fire it by hand.
    QTimer* refreshTimer() const { return refreshTimer_; }
    QAction* recordAction() const { return recordAction_; }
    QAction* exportAction() const { return exportAction_; }
    // The Trash confirmation while it is open.
    QMessageBox* trashConfirmation() const { return confirmation_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshNow();
    void recordingMaybeChanged();
    void askToTrash();
    void refreshExportAction();

    AppModel& model_;
    RecordingController* controller_;
    RecordingTransportPanel* transport_;
    RecordingTakesPanel* takes_;
    RecordingExportPanel* export_;
    QTimer* refreshTimer_;
    QAction* recordAction_;
    QAction* exportAction_;
    QMessageBox* confirmation_ = nullptr;
    bool wasRecording_ = false;
};

}  // namespace kova
