#pragma once

#include <functional>

namespace kova {

class ProjectCommands;
class ScreenRegistry;

// Registers the studio, effects and performance screens. The studio reaches the project
// commands through the lookup when it needs them (they may not exist yet when it is built).
void registerPerformanceScreens(ScreenRegistry& registry, std::function<ProjectCommands*()> projects);

}  // namespace kova
