/*
 * Turns the section and deck mode enums into fixed text and back. Switches map each enumerator to
 * its text, and the two parsers invert the raw-value switches by scanning allCases and comparing,
 * so each spelling is written in one place. Nothing here holds state, and the views returned point
 * at string literals, so they stay valid for the whole run.
 */
#include "shell/AppSection.h"

namespace kova {

std::string_view AppSections::id(AppSection section) {
    switch (section) {
    case AppSection::studio: return "studio";
    case AppSection::library: return "library";
    case AppSection::effects: return "effects";
    case AppSection::autoDJ: return "autoDJ";
    case AppSection::automation: return "automation";
    case AppSection::docs: return "docs";
    case AppSection::claude: return "claude";
    case AppSection::recording: return "recording";
    case AppSection::midi: return "midi";
    case AppSection::performance: return "performance";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer. It reads
    // as "studio", so converting it back yields AppSection::studio, not the original value.
    return "studio";
}

std::string_view AppSections::title(AppSection section) {
    switch (section) {
    case AppSection::studio: return "Studio";
    case AppSection::library: return "Library";
    case AppSection::effects: return "Effects";
    case AppSection::autoDJ: return "Auto DJ";
    case AppSection::automation: return "Automation";
    case AppSection::docs: return "Docs";
    case AppSection::claude: return "Claude";
    // Titles can differ from ids, here "Record" against "recording", so a title can't be passed to
    // fromRawValue in place of an id.
    case AppSection::recording: return "Record";
    case AppSection::midi: return "MIDI";
    case AppSection::performance: return "Perform";
    }
    return "Studio";
}

std::string_view AppSections::symbol(AppSection section) {
    switch (section) {
    case AppSection::studio: return "dial.medium";
    case AppSection::library: return "music.note.list";
    case AppSection::effects: return "slider.horizontal.3";
    case AppSection::autoDJ: return "arrow.triangle.2.circlepath";
    case AppSection::automation: return "chevron.left.forwardslash.chevron.right";
    case AppSection::docs: return "book";
    case AppSection::claude: return "sparkles";
    case AppSection::recording: return "record.circle";
    case AppSection::midi: return "pianokeys";
    case AppSection::performance: return "play.square.stack";
    }
    return "dial.medium";
}

std::optional<AppSection> AppSections::fromRawValue(std::string_view raw) {
    // An enumerator left out of allCases would still have an id but never be found here. "midi"
    // matches on the ninth pass; "MIDI" matches none.
    for (const AppSection section : allCases)
        if (id(section) == raw) return section;
    return std::nullopt;
}

std::string_view DeckModes::rawValue(DeckMode mode) {
    switch (mode) {
    case DeckMode::standard: return "standard";
    case DeckMode::vinyl: return "vinyl";
    case DeckMode::performance: return "performance";
    case DeckMode::minimal: return "minimal";
    }
    return "standard";
}

// Callers choose their own fallback, since unknown or empty text gives nullopt and not standard.
std::optional<DeckMode> DeckModes::fromRawValue(std::string_view raw) {
    for (const DeckMode mode : allCases)
        if (rawValue(mode) == raw) return mode;
    return std::nullopt;
}

}  // namespace kova
