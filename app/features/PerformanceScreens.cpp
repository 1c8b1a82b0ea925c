/*
 * Tells the screen registry how to build the studio, effects and performance screens, each created
 * on the parent it is given when its factory runs.
 */
#include "features/PerformanceScreens.h"

#include "features/effects/EffectsView.h"
#include "features/performance/PerformanceView.h"
#include "features/studio/StudioView.h"
#include "shell/ScreenRegistry.h"

namespace kova {

void registerPerformanceScreens(ScreenRegistry& registry, std::function<ProjectCommands*()> projects) {
    // The lookup is captured by value, so the factory stays usable after this function returns.
    registry.set(AppSection::studio, [projects](AppModel& model, QWidget* parent) -> QWidget* {
        return new StudioView(model, projects, parent);
    });
    registry.set(AppSection::effects,
                 [](AppModel& model, QWidget* parent) -> QWidget* { return new EffectsView(model, parent); });
    registry.set(AppSection::performance,
                 [](AppModel& model, QWidget* parent) -> QWidget* { return new PerformanceView(model, parent); });
}

}  // namespace kova
