#pragma once

#include <QAbstractButton>

#include <array>

#include "design/Panel.h"

namespace kova {

class AppModel;
class LevelMeter;
class RecordingController;
class RecordingNote;
class RecordingPathText;
class SymbolText;
class TokenLabel;

// The 84-point record button: a raised disc with a ring, the record dot or, while recording, the
// stop square.
class RecordButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit RecordButton(QWidget* parent = nullptr);
    void setRecording(bool recording);
    bool recording() const { return recording_; }
    QSize sizeHint() const override { return {84, 84}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    bool recording_ = false;
};

// The top of the Recording screen's left column: record or stop, the state and elapsed time, the
// master meters, the take's facts, the warnings and the destination folder. Everything comes from
// the model's mirrors and the controller; values update in place.
class RecordingTransportPanel : public Panel {
    Q_OBJECT
public:
    RecordingTransportPanel(AppModel& model, RecordingController& controller, QWidget* parent = nullptr);

    // Starts a take, or stops the one running, by the mirrored status at the moment of the call.
    void toggleRecording();
    // true while not recording and 1 <= free < the recorder's minimum.
    static bool lowSpace(bool recording, std::int64_t freeBytes);

private:
    void refreshStatus();
    void refreshMeters();

    AppModel& model_;
    RecordingController& controller_;
    RecordButton* button_;
    SymbolText* state_;
    TokenLabel* elapsed_;
    std::array<LevelMeter*, 2> meters_{};
    std::array<TokenLabel*, 2> meterValues_{};
    TokenLabel* size_;
    TokenLabel* free_;
    TokenLabel* gaps_;
    RecordingNote* gapsWarning_;
    RecordingNote* stoppedReason_;
    RecordingNote* lowSpace_;
    RecordingPathText* destination_;
};

}  // namespace kova
