/*
 * Read-only queries on a compiled script: deck indices turned into letters, and a linear search
 * for an automation by exact name.
 */
#include "script/compiler/Program.h"

namespace kova {

std::vector<std::string> AutomationRequirements::deckLetters() const {
    static const char* const letters[] = {"A", "B", "C", "D"};
    std::vector<std::string> result;
    for (int deck : decks) {   // std::set iterates in ascending order
        // An index outside 0 to 3 gives "?" instead of reading past the table.
        result.emplace_back(deck >= 0 && deck < 4 ? letters[deck] : "?");
    }
    return result;
}

const CompiledAutomation* Program::automation(std::string_view name) const {
    for (const CompiledAutomation& automation : automations) {
        if (automation.name == name) return &automation;
    }
    return nullptr;
}

}  // namespace kova
