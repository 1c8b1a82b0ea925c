#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "assistant/AnthropicTypes.h"
#include "features/settings/AudioSettingsRules.h"

namespace kova::SettingsRules {

// ---- Mixer
// The limiter line: reduction "%.1f dB", warning below -0.05 dB; the state from the switch.
struct LimiterReadout {
    std::string reduction;
    SettingsTint tint;
    std::string state;
    bool operator==(const LimiterReadout&) const = default;
};
LimiterReadout limiterReadout(float reductionDB, bool limiterOn);
// "Smooth", "Linear", "Cut"; any other name as it is.
std::string curveTitle(const std::string& name);

// ---- Automation
// The slider value for the host's look-ahead: milliseconds rounded half away from zero and
// clamped to 5 ... 50.
int lookaheadMillisShown(double hostSeconds);

// ---- Appearance
// The zoom as whole seconds, truncated: 6.7 → 6.
int zoomSeconds(double zoom);

// ---- Library
// "{completed + 1} / {total} · {title}".
std::string analysisLine(std::int64_t completed, std::int64_t total, const std::string& title);
// A count or "–" while there is none.
std::string countText(const std::optional<std::int64_t>& count);

// ---- AI
inline constexpr int tokenFloor = 256;
inline constexpr int tokenCeiling = 128000;
// The watcher's bound on the maximum output tokens: 256 ... 128000.
int clampTokens(int value);
// The verified model with exactly that id.
const AnthropicModel* listedModel(const std::vector<AnthropicModel>& verified, const std::string& stored);
// The model picker: the verified models ("{name} ({id})", the id alone when the two agree),
// then the stored id with " (not available)" when it is not listed.
std::vector<AudioSettingsRules::Entry<std::string>> modelEntries(const std::vector<AnthropicModel>& verified,
                                                                 const std::string& stored);
// The warning under the picker for a stored model that is not listed.
std::string missingModelNote(const std::string& stored);
// The stepper's top: the listed model's maximum, else 128000; never below the stepper's bottom.
int tokenStepperMaximum(const std::vector<AnthropicModel>& verified, const std::string& stored);
// The effort picker's entries: none is "Model default".
struct Effort {
    std::optional<std::string> value;
    std::string label;
};
const std::vector<Effort>& efforts();

}  // namespace kova::SettingsRules
