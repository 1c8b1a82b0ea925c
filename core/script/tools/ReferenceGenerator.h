#pragma once

#include <string>
#include <vector>

namespace kova {

// One generated documentation file.
struct GeneratedChapter {
    std::string file;     // "deck-api.md", …
    std::string content;  // Markdown
    bool operator==(const GeneratedChapter&) const = default;
};

// Writes the language reference from the very tables the compiler checks against (script
// schema, effect catalog, builtins), so it can never list a path the compiler rejects or miss
// one it accepts. Every function recomputes its text and is pure; any thread.
namespace ReferenceGenerator {

// The tool and command that rewrite the generated chapters; named in their notice.
inline constexpr const char* regenerationCommand = "kova-docs generate-reference";

// deck-api.md, mixer-api.md, effects-api.md and api-reference.md, in this order.
std::vector<GeneratedChapter> generatedChapters();

std::string completeReference();
std::string deckAPI();
std::string mixerAPI();
std::string effectsAPI();
std::string builtins();
std::string limits();

// Compact plain text describing the whole language, for the assistant's system prompt.
std::string languageBrief();

}  // namespace ReferenceGenerator

}  // namespace kova
