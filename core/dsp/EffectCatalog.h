#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kova {

// The 18 effects; every effect list in the system follows this order.
enum class EffectKind {
    reverb,
    delay,
    echo,
    flanger,
    phaser,
    chorus,
    distortion,
    bitcrusher,
    highpass,
    lowpass,
    bandpass,
    tremolo,
    autopan,
    gate,
    compressor,
    limiter,
    beatrepeat,
    noise,
};

enum class EffectCategory { space, modulation, filter, dynamics, distortion, rhythm, generator };

enum class EffectParamUnit { ratio, hertz, decibels, beats, milliseconds, toggle, number };

inline constexpr std::array<EffectKind, 18> allEffectKinds = {
    EffectKind::reverb,     EffectKind::delay,     EffectKind::echo,       EffectKind::flanger,
    EffectKind::phaser,     EffectKind::chorus,    EffectKind::distortion, EffectKind::bitcrusher,
    EffectKind::highpass,   EffectKind::lowpass,   EffectKind::bandpass,   EffectKind::tremolo,
    EffectKind::autopan,    EffectKind::gate,      EffectKind::compressor, EffectKind::limiter,
    EffectKind::beatrepeat, EffectKind::noise,
};

inline constexpr std::array<EffectCategory, 7> allEffectCategories = {
    EffectCategory::space,      EffectCategory::modulation, EffectCategory::filter,   EffectCategory::dynamics,
    EffectCategory::distortion, EffectCategory::rhythm,     EffectCategory::generator,
};

inline constexpr std::array<EffectParamUnit, 7> allEffectParamUnits = {
    EffectParamUnit::ratio,        EffectParamUnit::hertz,  EffectParamUnit::decibels, EffectParamUnit::beats,
    EffectParamUnit::milliseconds, EffectParamUnit::toggle, EffectParamUnit::number,
};

// Raw values: the case names. Parsing is exact and case-sensitive; any other text is absent.
std::string_view toString(EffectKind kind) noexcept;
std::string_view toString(EffectCategory category) noexcept;
std::string_view toString(EffectParamUnit unit) noexcept;
std::optional<EffectKind> effectKindFromString(std::string_view text) noexcept;
std::optional<EffectCategory> effectCategoryFromString(std::string_view text) noexcept;
std::optional<EffectParamUnit> effectParamUnitFromString(std::string_view text) noexcept;

// One parameter of an effect; addressed by its index within EffectDescriptor::params.
struct EffectParamSpec {
    std::string id;  // key in addresses and stored settings, unique within its effect
    std::string name;
    EffectParamUnit unit = EffectParamUnit::number;
    float min = 0.0f;
    float max = 1.0f;
    float defaultValue = 0.0f;
    bool logarithmic = false;  // controls map the range on a logarithmic scale
    std::string doc;

    friend bool operator==(const EffectParamSpec&, const EffectParamSpec&) = default;
};

struct EffectDescriptor {
    EffectKind kind = EffectKind::reverb;
    std::string displayName;
    EffectCategory category = EffectCategory::space;
    std::string summary;
    std::vector<EffectParamSpec> params;
    float defaultMix = 1.0f;  // 0 ... 1

    // Position in params of the first parameter whose id equals the text exactly.
    std::optional<int> index(std::string_view id) const noexcept;

    friend bool operator==(const EffectDescriptor&, const EffectDescriptor&) = default;
};

// The single, immutable description of every effect, built once on first use (thread-safe).
namespace EffectCatalog {
// The 18 descriptors in EffectKind order.
const std::vector<EffectDescriptor>& all();
// Cannot miss: every kind has exactly one descriptor.
const EffectDescriptor& descriptor(EffectKind kind) noexcept;
}  // namespace EffectCatalog

// JSON: kinds, categories and units as their raw text; an EffectParamSpec under its field names,
// every key required on reading. Reading throws nlohmann::json::exception on any other form.
void to_json(nlohmann::json& j, EffectKind kind);
void from_json(const nlohmann::json& j, EffectKind& kind);
void to_json(nlohmann::json& j, EffectCategory category);
void from_json(const nlohmann::json& j, EffectCategory& category);
void to_json(nlohmann::json& j, EffectParamUnit unit);
void from_json(const nlohmann::json& j, EffectParamUnit& unit);
void to_json(nlohmann::json& j, const EffectParamSpec& spec);
void from_json(const nlohmann::json& j, EffectParamSpec& spec);

}  // namespace kova
