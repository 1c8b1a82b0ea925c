#pragma once

// Shared fixtures of the automation host tests: a real engine rendering offline with the host
// on top, synthetic tracks, and scripts that must compile.

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/DJEngine.h"
#include "script/compiler/ScriptCompiler.h"
#include "session/AutomationHost.h"
#include "support/ScriptTestSupport.h"

namespace kova::test {

inline constexpr double kRate = 48000;

// One automation named `name` around the statements.
inline std::string automation(const std::string& name, const std::string& statements) {
    return "automation \"" + name + "\" {\n" + statements + "\n}\n";
}

// A constant level on both channels: the output shows every gain change as a step.
inline std::shared_ptr<const TrackBuffer> levelTrack(double seconds, float level = 0.5f) {
    const auto frames = static_cast<std::size_t>(seconds * kRate);
    std::vector<float> samples(frames, level);
    return std::make_shared<const TrackBuffer>(samples, samples, kRate, 2);
}

inline LoadedTrack trackInfo(const TrackBuffer& buffer, std::optional<BeatGrid> grid = std::nullopt,
                             std::string title = "Level") {
    LoadedTrack t;
    t.title = std::move(title);
    t.duration = buffer.duration();
    t.sampleRate = buffer.sampleRate();
    t.grid = grid;
    return t;
}

struct HostRig {
    explicit HostRig(SchedulerPlatform platform = SchedulerPlatform::system())
        : engine(EngineConfiguration{kRate, 256, std::nullopt}), host(engine, std::move(platform)) {}

    void load(int deck, double seconds, std::optional<BeatGrid> grid = std::nullopt,
              std::string title = "Level") {
        auto buffer = levelTrack(seconds);
        ASSERT_TRUE(engine.load(deck, buffer, trackInfo(*buffer, grid, std::move(title))));
    }
    std::vector<std::vector<float>> render(double seconds) {
        return host.renderOffline(static_cast<std::int64_t>(std::llround(seconds * kRate)));
    }
    std::vector<std::string> logTexts(TraceKind kind) const {
        std::vector<std::string> out;
        for (const AutomationLogLine& l : host.logLines()) {
            if (l.kind == kind) out.push_back(l.text);
        }
        return out;
    }

    DJEngine engine;
    AutomationHost host;
};

}  // namespace kova::test
