#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kova {

enum class AutoDJStyle { blend, bassSwap, echoOut, filterSweep, cut };

inline constexpr std::array<AutoDJStyle, 5> allAutoDJStyles{
    AutoDJStyle::blend, AutoDJStyle::bassSwap, AutoDJStyle::echoOut, AutoDJStyle::filterSweep,
    AutoDJStyle::cut};

// The raw value, also the style's id: "blend", "bassSwap", …
std::string_view toString(AutoDJStyle style) noexcept;
// Exact, case-sensitive; nothing for any other text.
std::optional<AutoDJStyle> autoDJStyleFromString(std::string_view text) noexcept;
// "Smooth blend", "Bass swap", "Echo out", "Filter sweep", "Cut on the bar".
std::string_view displayName(AutoDJStyle style) noexcept;

// The user's options for Auto DJ. No field is range-checked: they are used as stored.
struct AutoDJSettings {
    AutoDJStyle style = AutoDJStyle::bassSwap;
    std::int64_t bars = 8;
    bool smartOrder = true;
    bool sync = true;
    bool autoGain = true;
    double maxTempoChange = 8.0;  // percent

    friend bool operator==(const AutoDJSettings&, const AutoDJSettings&) = default;
};

// The Auto DJ run's state as the interface sees it; the default value is the state at rest.
struct AutoDJStatus {
    bool enabled = false;
    std::string state = "Off";
    std::optional<int> currentDeck;  // 0 (A) or 1 (B)
    std::string nextTitle;
    std::vector<std::int64_t> queue;  // library ids still to load, in play order
    std::string lastScript;
    int transitions = 0;

    friend bool operator==(const AutoDJStatus&, const AutoDJStatus&) = default;
};

// JSON of the settings: the six field names as keys, written in field order (through
// ordered_json; plain json sorts its keys). Reading requires every key with its exact type
// and a known style, and throws nlohmann::json's error otherwise; writing a non-finite
// maxTempoChange throws instead of writing null.
void to_json(nlohmann::json& j, const AutoDJSettings& settings);
void to_json(nlohmann::ordered_json& j, const AutoDJSettings& settings);
void from_json(const nlohmann::json& j, AutoDJSettings& settings);
void from_json(const nlohmann::ordered_json& j, AutoDJSettings& settings);

}  // namespace kova
