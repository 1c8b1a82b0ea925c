#pragma once

#include "features/performance/PerformanceText.h"

#include <QAbstractButton>
#include <QWidget>

#include <array>
#include <cstdint>
#include <vector>

class QAbstractButton;
class QScrollArea;
class QVBoxLayout;

namespace kova {

class AppModel;
struct AutomationRunInfo;
class LevelMeter;
class PadButton;
class ProgressTrack;
class TokenLabel;

// The big red button: stops every automation, bypasses every effect, leaves the music playing.
class PerformanceStopButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit PerformanceStopButton(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    // The note under the title, one sentence a line: on one line it runs from edge to edge of
    // the side column's button.
    QStringList noteLines() const;
    // Room left and right of the note, the same as above and below the content.
    static constexpr int noteInset = 12;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// One status line: label and value, read as one element by assistive technology.
class StatusLine : public QWidget {
    Q_OBJECT
public:
    StatusLine(const QString& label, QWidget* parent = nullptr);
    void setValue(const StatusValue& value);
    StatusValue value() const { return value_; }
    TokenLabel* valueLabel() const { return valueLabel_; }

private:
    QString label_;
    StatusValue value_;
    TokenLabel* valueLabel_;
};

// The right-hand column of the performance screen: emergency stop, master meters with the
// limiter and output state, running automations, trigger pads and the status lines.
class PerformanceSide : public QWidget {
    Q_OBJECT
public:
    explicit PerformanceSide(AppModel& model, QWidget* parent = nullptr);
    void refresh();

    // The column's fixed width.
    static constexpr int columnWidth = 300;

    void emergencyStop();

    StatusLine* line(const QString& label) const;
    StatusLine* limiterLine() const { return limiter_; }
    StatusLine* outputLine() const { return output_; }
    TokenLabel* peakLabel() const { return peak_; }
    TokenLabel* nothingRunning() const { return nothing_; }
    QAbstractButton* recordButton() const { return record_; }
    const std::array<PadButton*, 16>& triggerPads() const { return pads_; }
    // The run rows in order: name, detail and progress (null without a length).
    struct RunRow {
        std::int64_t id = 0;
        QWidget* row = nullptr;
        TokenLabel* name = nullptr;
        TokenLabel* detail = nullptr;
        ProgressTrack* progress = nullptr;
        QAbstractButton* stop = nullptr;
    };
    const std::vector<RunRow>& runRows() const { return rows_; }
    // The rows' scroll area within the automation panel.
    QScrollArea* runList() const { return runList_; }

private:
    void refreshRuns();
    RunRow makeRow(const AutomationRunInfo& run);

    AppModel& model_;
    LevelMeter* left_;
    LevelMeter* right_;
    TokenLabel* peak_;
    StatusLine* limiter_;
    StatusLine* output_;
    QScrollArea* runList_;
    QVBoxLayout* runsColumn_;
    TokenLabel* nothing_;
    std::vector<RunRow> rows_;
    std::array<PadButton*, 16> pads_{};
    std::vector<StatusLine*> lines_;
    QAbstractButton* record_;
};

}  // namespace kova
