#pragma once

#include <QUuid>

#include <map>
#include <string>
#include <vector>

#include "features/automation/SimSettings.h"
#include "shell/QuitQuestion.h"

namespace kova {

class AppModel;
class VisualBuilderState;
enum class StudioMode;

// What the user makes in the Automation Studio besides the script documents: the visual
// builder's graph with its unsaved state, the studio's mode, the simulation settings and the
// automation chosen for each document. The studio screen, and the studio state with it, is made
// each time its section is chosen and destroyed when another is; every new studio works on these,
// so a visit to another screen loses none of it. A graph with unsaved changes is asked about
// before the application quits, as an edited script is.
//
// Design: main thread only. A child of the application model, made by the first studio that asks
// for it and destroyed with the model; the builder's background work is guarded by the builder,
// which lives as long as this.
class StudioWork final : public UnsavedWork {
    Q_OBJECT
public:
    // The model's keeper, made on the first call.
    static StudioWork& of(AppModel& model);

    VisualBuilderState& builder() const { return *builder_; }
    StudioMode mode;
    SimSettings settings;
    std::map<QUuid, std::string> selectedAutomation;

    std::vector<std::string> unsavedWork() const override;
    bool saveWork(AppModel& model) override;

private:
    explicit StudioWork(AppModel& model);

    VisualBuilderState* builder_;  // a child QObject
};

}  // namespace kova
