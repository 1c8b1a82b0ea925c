#pragma once

#include <QWidget>

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "features/autodj/AutoDJSource.h"

class QLabel;
class QScrollArea;
class QTimer;

namespace kova {

class AppModel;
class AutoDJController;
class AutoDJQueuePanel;
class AutoDJScriptPanel;
class AutoDJSettingsPanel;
class AutoDJStatusPanel;
class ProminentButton;

// The Auto DJ screen: a header with the statement and the Start or Stop button over the queue
// panel and a right-hand column of the status, settings and next-script panels.
//
// Design: main thread. The screen owns one controller for as long as it is shown in the window
// (the root view builds a new screen, and so a new controller, on each visit). Each time it is
// shown it copies the session's Auto DJ settings into the controller and, when tracks are
// selected and nothing is loaded yet, takes the selection as the source. It reloads the queue
// when its reload key (library revision, source, and the selection while that is the source)
// changes: at once before the first load has been applied, otherwise after a quiet period
// (200 ms) that each further change restarts, so a burst of changes gives one reload. It reads
// the remaining queue on show and on every change of the session's queue.
class AutoDJView : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds quietPeriod{200};

    // Makes the Auto DJ section build this screen.
    static void registerScreen();

    explicit AutoDJView(AppModel& model, QWidget* parent = nullptr);
    ~AutoDJView() override;

    AutoDJController& controller() const { return *controller_; }
    AutoDJQueuePanel* queuePanel() const { return queue_; }
    AutoDJStatusPanel* statusPanel() const { return status_; }
    AutoDJSettingsPanel* settingsPanel() const { return settings_; }
    AutoDJScriptPanel* scriptPanel() const { return script_; }
    ProminentButton* startButton() const { return start_; }
    ProminentButton* stopButton() const { return stop_; }

    // The quiet period's timer. Tests give it a long interval and fire it by hand.
    QTimer* reloadTimer() const { return reloadTimer_; }
    void setQuietPeriod(std::chrono::milliseconds period);
    // Runs a waiting reload now, as the timer would (tests).
    void firePendingReload();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct ReloadKey {
        std::int64_t revision = 0;
        AutoDJSource source;
        std::set<std::int64_t> selection;
        friend bool operator==(const ReloadKey&, const ReloadKey&) = default;
    };
    ReloadKey currentKey() const;
    void keyMaybeChanged(bool force);
    void readRemaining();
    void refreshHeader();
    void stopAutoDJ();

    AppModel& model_;
    AutoDJController* controller_;
    QWidget* header_;
    ProminentButton* start_;
    ProminentButton* stop_;
    AutoDJQueuePanel* queue_;
    QScrollArea* column_;
    AutoDJStatusPanel* status_;
    AutoDJSettingsPanel* settings_;
    AutoDJScriptPanel* script_;
    QTimer* reloadTimer_;
    std::optional<ReloadKey> key_;
    std::optional<std::vector<std::int64_t>> remainingRead_;
};

}  // namespace kova
