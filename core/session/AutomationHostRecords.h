#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "script/runtime/AutomationRecords.h"

namespace kova {

// The view of one run that monitors show.
struct AutomationRunInfo {
    std::int64_t id = 0;
    std::string name;
    std::string origin;  // "console", "auto-dj", …
    AutomationState state;
    double elapsedBeats = 0;
    std::optional<double> lengthBeats;  // absent when the automation is open-ended
    std::optional<double> nextWakeBeat;
    int tasks = 0;
    int ramps = 0;
    std::vector<std::string> handlers;
    AutomationStats stats;

    bool operator==(const AutomationRunInfo&) const = default;
};

// One line of the host's bounded log.
struct AutomationLogLine {
    std::int64_t id = 0;
    std::int64_t runID = 0;  // 0 for the host's own lines
    std::string automation;  // the automation's name, or "host" / "engine"
    double beat = 0;
    TraceKind kind = TraceKind::start;
    std::string text;
    int line = 0;  // source line, 0 when none
    std::chrono::system_clock::time_point date;

    bool operator==(const AutomationLogLine&) const = default;
};

enum class ConsoleLineKind { input, result, info, error };

// "input", "result", "info", "error"; reading accepts exactly these words.
std::string_view toString(ConsoleLineKind kind);
std::optional<ConsoleLineKind> consoleLineKindFromString(std::string_view text);

struct ConsoleLine {
    std::int64_t id = 0;
    ConsoleLineKind kind = ConsoleLineKind::info;
    std::string text;

    bool operator==(const ConsoleLine&) const = default;
};

// Statistics of the scheduler thread. The last five fields come from the engine at each read
// of AutomationHost::stats(); the host's own copy keeps them zero.
struct SchedulerStats {
    std::int64_t ticks = 0;
    double lastTickMicros = 0;
    double maxTickMicros = 0;
    double totalTickMicros = 0;
    double maxTickGapMillis = 0;  // longest interval between two successive tick starts
    std::int64_t activeAutomations = 0;
    std::int64_t pendingTasks = 0;
    std::int64_t activeRamps = 0;
    std::int64_t started = 0;
    std::int64_t finished = 0;       // ended finished or stopped
    std::int64_t runtimeErrors = 0;  // ended failed
    std::int64_t validationErrors = 0;
    std::uint64_t trackedEvents = 0;
    std::uint64_t lateEvents = 0;
    std::int64_t maxLateSamples = 0;
    double meanLateSamples = 0;
    std::int64_t droppedControlEvents = 0;

    // totalTickMicros / ticks, 0 before the first tick.
    double averageTickMicros() const { return ticks > 0 ? totalTickMicros / double(ticks) : 0.0; }

    bool operator==(const SchedulerStats&) const = default;
};

}  // namespace kova
