#pragma once

#include <QWidget>

#include <array>
#include <optional>
#include <vector>

#include "design/DesignTokens.h"
#include "features/automation/SimSettings.h"
#include "shell/ScriptDocument.h"

class QHBoxLayout;
class QScrollArea;
class QStackedLayout;

namespace kova {

class AppModel;
class AutomationStudioState;
class BusyIndicator;
class EmptyState;
class PanelMessageRow;
class PanelText;
class SimulationTimeline;
class StatChip;
class StudioIconButton;
class StudioLabel;
class TraceTable;

// The simulator tab: the Simulate button, the last run's automation, state, note and six
// statistics; the studio's simulation message; the run's timeline over its trace. Keeps no state
// of its own: it follows the studio's simulation, busy flag and message and the open documents.
class SimulatorPanel : public QWidget {
    Q_OBJECT
public:
    SimulatorPanel(AppModel& model, AutomationStudioState& studio, QWidget* parent = nullptr);

    struct Note {
        QString text;
        QString toolTip;
        KOVA::Color color;
    };
    // A failed run's message and line, or the time-out note; none otherwise.
    static std::optional<Note> note(const SimulationRun& run);
    // The run's document is still open and its text differs from the simulated one.
    static bool isStale(const SimulationRun& run, const std::vector<ScriptDocument>& documents);

    static constexpr const char* staleText = "The script changed since this simulation. Simulate again to refresh it.";

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeChips();
    void refresh();
    void refreshRun();
    void refreshStale();

    AppModel& model_;
    AutomationStudioState& studio_;
    StudioIconButton* simulate_;
    BusyIndicator* busy_;
    QWidget* runHeader_;
    PanelText* name_;
    StudioLabel* state_;
    PanelText* note_;
    std::array<StatChip*, 6> chips_{};
    QWidget* chipStrip_;
    QWidget* chipLine_;
    QHBoxLayout* headerRow_;
    QHBoxLayout* chipLineRow_;
    bool chipsInHeader_ = true;
    PanelMessageRow* message_;
    EmptyState* empty_;
    QScrollArea* scroll_;
    PanelText* stale_;
    SimulationTimeline* timeline_;
    TraceTable* trace_;
};

}  // namespace kova
