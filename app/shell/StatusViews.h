#pragma once

#include "shell/StatusText.h"

#include <QAbstractButton>
#include <QWidget>


namespace kova {

class AppModel;
class SymbolText;

// A thin progress bar in the tokens' colours: a well with an accent fill.
class ProgressTrack : public QWidget {
    Q_OBJECT
public:
    explicit ProgressTrack(QWidget* parent = nullptr);
    void setFraction(double fraction);
    double fraction() const { return fraction_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double fraction_ = 0;
};

// The emergency stop: a capsule outlined in danger while automations run, hairline otherwise.
class EmergencyStopButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit EmergencyStopButton(QWidget* parent = nullptr);
    void setArmed(bool armed);
    bool armed() const { return armed_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool armed_ = false;
};

// The strip along the bottom of the main window: audio, DSP load and its faults, analysis, MIDI,
// Auto DJ, running automations and the emergency stop. It re-reads the model on the 30 Hz and
// 5 Hz changes and touches only the items whose text or colour changed.
class StatusStrip : public QWidget {
    Q_OBJECT
public:
    explicit StatusStrip(AppModel& model, QWidget* parent = nullptr);
    void refresh();
    // Shows a given state (the model's, or a test's).
    void display(const StatusStripState& state);
    const StatusStripState& state() const { return state_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void emergencyStop();

    AppModel& model_;
    StatusStripState state_;
    bool shownOnce_ = false;
    SymbolText* audio_;
    SymbolText* dsp_;
    SymbolText* overloads_;
    SymbolText* clipped_;
    ProgressTrack* analysisBar_;
    SymbolText* analysisText_;
    SymbolText* midi_;
    SymbolText* autoDJ_;
    SymbolText* runs_;
    EmergencyStopButton* stop_;
};

// Four beat pips and the tempo over the clock source.
class MasterClockReadout : public QWidget {
    Q_OBJECT
public:
    explicit MasterClockReadout(AppModel& model, QWidget* parent = nullptr);
    void display(double beat, double bpm, std::optional<int> masterDeck);
    QSize sizeHint() const override;
    QString tempoText() const { return tempo_; }
    QString sourceText() const { return source_; }
    double beat() const { return beat_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double beat_ = 0;
    QString tempo_;
    QString source_;
};

// Shown only while the master output is recorded; a press selects the recording screen.
class RecordIndicator : public QAbstractButton {
    Q_OBJECT
public:
    explicit RecordIndicator(AppModel& model, QWidget* parent = nullptr);
    void refresh();
    QSize sizeHint() const override;
    QString timeText() const { return time_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppModel& model_;
    QString time_;
};

}  // namespace kova
