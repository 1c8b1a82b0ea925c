#pragma once

#include <QScrollArea>

#include <set>

#include <optional>
#include <string>
#include <utility>

#include "design/SettlingScrollArea.h"

class QVBoxLayout;

namespace kova {

class AppModel;
class AutomationStudioState;
class SimulationSettingsSection;

// The studio's right-hand column: the active script's automation and its facts, the reference
// entry of the path under the pointer or at the caret, and the simulation settings. Keeps no
// state: everything is read from the model and the studio whenever they change.
class StudioInspectorView : public SettlingScrollArea {
    Q_OBJECT
public:
    StudioInspectorView(AppModel& model, AutomationStudioState& studio, QWidget* parent = nullptr);

    // The reference entry of the longest leading part of a dotted path that has one, its path
    // written with single dots; none when no part has an entry.
    static std::optional<std::pair<std::string, std::string>> documentation(const std::string& path);
    // "2 errors: see Problems", "1 error: see Problems".
    static QString errorSummary(std::size_t errors);
    // The effect texts in code-point order joined with ", "; "none" when there are none.
    static QString effectsText(const std::set<std::string>& effects);

private:
    void refreshScript();
    void fillScript();
    void refreshDocumentation();

    AppModel& model_;
    AutomationStudioState& studio_;
    QVBoxLayout* script_;
    QVBoxLayout* documentation_;
};

}  // namespace kova
