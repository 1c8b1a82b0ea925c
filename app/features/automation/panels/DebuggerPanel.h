#pragma once

#include <QWidget>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "features/automation/DebugController.h"
#include "features/automation/StudioFormat.h"
#include "shell/ScriptDocument.h"

class QVBoxLayout;

namespace kova {

class AppModel;
class AutomationStudioState;
class BusyIndicator;
class EmptyState;
class PanelMessageRow;
class PanelText;
class StudioIconButton;
class StudioLabel;
class TraceTable;

// The debugger tab: start, continue, step and stop the studio's debug session, and show where
// the paused run stands (state and beat, variables, handlers, tasks, ramps, trace). Keeps no
// state of its own; all of it is the studio's.
class DebuggerPanel : public QWidget {
    Q_OBJECT
public:
    DebuggerPanel(AppModel& model, AutomationStudioState& studio, QWidget* parent = nullptr);

    // What the header shows in a situation.
    struct Situation {
        QString firstTitle;  // "Start Debugging" or "Restart"
        std::string firstSymbol;
        bool canAdvance = false;  // Continue and Step
        bool canStop = false;
        std::optional<StudioFormat::StateLabel> status;
    };
    static Situation situation(const std::optional<DebugState>& debug, bool busy);
    // "beat 5.5 · bar 2 · beat 2.5" of the beats since the automation started.
    static QString beatText(const DebugSnapshot& snapshot);
    // A pending task's name and wake text.
    static std::pair<QString, QString> taskRow(const TaskSnapshot& task, double startBeat);
    // An active ramp's two rows: target and curve, then values and beats.
    static std::pair<std::pair<QString, QString>, std::pair<QString, QString>> rampRows(const RampSnapshot& ramp,
                                                                                          double startBeat);
    static constexpr const char* staleText =
        "The script changed since this session started; line numbers refer to the version being debugged. "
        "Restart to debug the current text.";

    TraceTable& trace() { return *trace_; }

private:
    void refresh();
    void refreshStale();
    void fillColumns(const DebugSnapshot& snapshot);

    AppModel& model_;
    AutomationStudioState& studio_;
    StudioIconButton* first_;
    StudioIconButton* continue_;
    StudioIconButton* step_;
    StudioIconButton* stop_;
    BusyIndicator* busy_;
    StudioLabel* status_;
    PanelText* beat_;
    PanelMessageRow* message_;
    EmptyState* empty_;
    QWidget* session_;
    PanelText* stale_;
    PanelText* failure_;
    QVBoxLayout* columns_;
    TraceTable* trace_;
    std::optional<std::size_t> traceCount_;
};

}  // namespace kova
