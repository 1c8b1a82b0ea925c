#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kova {

// Gallery grouping of the presets, in display order.
enum class PresetCategory {
    transitions,
    crossfades,
    filters,
    echo,
    reverb,
    beatEffects,
    buildUps,
    drops,
    loops,
    autoDJ,
    creative,
};

inline constexpr std::array<PresetCategory, 11> allPresetCategories = {
    PresetCategory::transitions, PresetCategory::crossfades, PresetCategory::filters, PresetCategory::echo,
    PresetCategory::reverb,      PresetCategory::beatEffects, PresetCategory::buildUps, PresetCategory::drops,
    PresetCategory::loops,       PresetCategory::autoDJ,      PresetCategory::creative,
};

// Raw values are the display names ("Beat effects"); parsing accepts exactly those texts.
std::string_view toString(PresetCategory category) noexcept;
std::optional<PresetCategory> presetCategoryFromString(std::string_view text) noexcept;

// A ready-made automation script shipped with the application.
struct ScriptPreset {
    std::string name;  // unique; also the name of the automation inside the source
    PresetCategory category = PresetCategory::transitions;
    std::string summary;  // one sentence for the preset card
    std::string source;   // complete script text
    bool operator==(const ScriptPreset&) const = default;
};

// The built-in presets. Every source compiles without errors on four decks with every effect.
namespace PresetLibrary {

// The 24 presets in gallery order; built once, immutable, safe to read from any thread.
const std::vector<ScriptPreset>& all();

// The first preset whose name equals the text exactly (case-sensitive), or null.
const ScriptPreset* preset(std::string_view name);

}  // namespace PresetLibrary

}  // namespace kova
