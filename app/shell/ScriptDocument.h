#pragma once

#include <QUuid>

#include <cstdint>
#include <optional>
#include <string>

#include "library/LibraryDate.h"
#include "library/ScriptRecord.h"

namespace kova {

// One open script: an editor tab, bound to a library script after its first save.
struct ScriptDocument {
    QUuid id;
    std::string name;
    std::string source;
    std::optional<std::int64_t> recordID;
    std::optional<LibraryDate> recordUpdatedAt;  // sent with every save to detect changes elsewhere
    std::string savedSource;
    ScriptRecord::Origin origin = ScriptRecord::Origin::user;

    bool hasUnsavedChanges() const { return source != savedSource; }
    bool operator==(const ScriptDocument&) const = default;
};

// The text of every new "Untitled" document: 155 characters in 8 lines.
inline constexpr const char* newScriptTemplate =
    "// New automation\n"
    "automation \"Untitled\" quantize bar {\n"
    "    over 4 bars {\n"
    "        deck.A.volume -> -60dB\n"
    "    }\n"
    "    deck.A.pause()\n"
    "    deck.A.volume = 0dB\n"
    "}\n";

// Text entering a document as the editor will hold it: CR LF, lone CR, U+2028 and U+2029 become
// LF, so a freshly opened file never shows as edited.
std::string normalizedLineEndings(std::string text);

}  // namespace kova
