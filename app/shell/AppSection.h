#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace kova {

// The sections of the main window, in the order of the section bar.
enum class AppSection { studio, library, effects, autoDJ, automation, docs, claude, recording, midi, performance };

namespace AppSections {
inline constexpr std::array<AppSection, 10> allCases{
    AppSection::studio,     AppSection::library, AppSection::effects, AppSection::autoDJ,    AppSection::automation,
    AppSection::docs,       AppSection::claude,  AppSection::recording, AppSection::midi, AppSection::performance};
std::string_view id(AppSection section);
std::string_view title(AppSection section);
std::string_view symbol(AppSection section);
// Exact match of a raw value ("midi"); any other text, letter case included, gives none.
std::optional<AppSection> fromRawValue(std::string_view raw);
}  // namespace AppSections

// The deck panel layouts.
enum class DeckMode { standard, vinyl, performance, minimal };

namespace DeckModes {
inline constexpr std::array<DeckMode, 4> allCases{DeckMode::standard, DeckMode::vinyl, DeckMode::performance,
                                                  DeckMode::minimal};
std::string_view rawValue(DeckMode mode);
std::optional<DeckMode> fromRawValue(std::string_view raw);
}  // namespace DeckModes

}  // namespace kova
