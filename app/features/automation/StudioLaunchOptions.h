#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>

namespace kova {

class AppModel;
class AutomationStudioState;
struct LaunchOptions;

// The waits before the launch options' editor actions and console lines; tests shorten them.
struct StudioLaunchDelays {
    std::chrono::milliseconds editorActions{2000};
    std::chrono::milliseconds console{3000};
};

// Puts a new studio into the state its launch options ask for, once per studio state: tab,
// mode, a preset or a text file opened as a new document, breakpoints, an immediate validation,
// a simulation or debug run of the opened document, an import into the builder unless its graph
// holds changes not saved, and, later, scripted editor actions (only while the studio lives) and
// console lines (owned by the model, so leaving the studio does not cancel them).
void applyStudioLaunchOptions(AutomationStudioState& studio, AppModel& model, const LaunchOptions& options,
                              StudioLaunchDelays delays = {});

// "3,x,7,,3" gives {3, 7}: pieces split at commas, trimmed of spaces and tabs, kept when decimal.
std::set<int> launchBreakpoints(const std::string& text);
// The file name without its folder and its last extension.
std::string launchDocumentName(const std::string& path);

}  // namespace kova
