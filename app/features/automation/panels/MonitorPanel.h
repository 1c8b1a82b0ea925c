#pragma once

#include <QWidget>

#include <array>
#include <vector>

#include "session/AutomationHostRecords.h"


namespace kova {

class AppModel;
class LazyRows;
class PanelText;
class RunRow;
class StatCell;

// The monitor tab: the host's active runs with Pause or Resume and Stop, the runs that ended
// (newest first), and the scheduler's measured timings and counters with Reset. Everything comes
// from the model's 5 Hz mirrors of the host; each action is followed by an immediate refresh.
class MonitorPanel : public QWidget {
    Q_OBJECT
public:
    explicit MonitorPanel(AppModel& model, QWidget* parent = nullptr);

    struct Cell {
        QString title;
        QString value;
        bool warn = false;
    };
    // The fifteen statistic cells; lateness in milliseconds at the sample rate (0 when it is 0).
    static std::array<Cell, 15> cells(const SchedulerStats& stats, double sampleRate);
    // "16 / 32 beats", "3.5 / open beats".
    static QString progressText(const AutomationRunInfo& run);
    static QString detailText(const AutomationRunInfo& run, bool live);

    void pause(const std::string& name);
    void resume(const std::string& name);
    void stop(std::int64_t run);
    void reset();

private:
    void refreshRuns();
    void refreshStats();
    void showRuns(LazyRows& rows, const std::vector<AutomationRunInfo>& runs);

    AppModel& model_;
    PanelText* activeCount_;
    PanelText* recentCount_;
    PanelText* noActive_;
    PanelText* noRecent_;
    LazyRows* active_;
    LazyRows* recentRows_;
    std::vector<AutomationRunInfo> recent_;  // the recent runs as shown: the last ended first
    std::array<StatCell*, 15> cells_{};
    PanelText* rateNote_;
};

}  // namespace kova
