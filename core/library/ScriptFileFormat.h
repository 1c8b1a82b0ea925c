#pragma once

#include "library/LibraryError.h"
#include "library/ScriptRecord.h"

#include <cstdint>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kova {

// The ".kovadj" script file: a header of comment lines of the script language (so the whole file
// still reads as the script), a separator line, then the source exactly as stored.
// What a back-up wrote, and the scripts whose file could not be written.
struct ScriptBackup {
    struct Failure {
        std::int64_t scriptID = 0;
        std::filesystem::path file;
        LibraryError error;  // io: "cannot write " + path + ": " + reason
    };
    std::vector<std::filesystem::path> files;  // in writing order
    std::vector<Failure> failures;
};

namespace ScriptFileFormat {

inline constexpr std::string_view extension = "kovadj";
inline constexpr std::string_view formatLine = "// KOVA DJ Script v1";

// What an imported file says about the script it holds; the values a file leaves out keep the
// defaults (the file's name without its extension, no tags, user, not a favourite).
struct Contents {
    std::string name;
    std::vector<std::string> tags;
    ScriptRecord::Origin origin = ScriptRecord::Origin::user;
    bool favorite = false;
    std::string source;
};

// The eight header lines, joined and ended by LF, then the source.
std::string contents(const ScriptRecord& record);

// Never fails: invalid UTF-8 becomes U+FFFD, and whatever is not recognised as header is
// source text. `defaultName` is used when the header names no script.
Contents parse(std::string_view bytes, std::string defaultName);

// A file name without extension for a script name: path separators, ":", "\" and control
// characters become "-", dots and horizontal white space are trimmed from both ends, nothing left
// gives "Untitled", and the result is cut on a UTF-8 boundary so that it, an " (id)" suffix and
// the extension fit a 255-byte file name.
std::string fileName(std::string_view scriptName);

// `base` + `suffix`, the base cut on a UTF-8 boundary where needed so that the name with the
// extension stays within 255 bytes.
std::string withSuffix(const std::string& base, const std::string& suffix);

// Extended ISO 8601 in UTC with whole seconds and the zone letter Z (2024-03-05T14:07:09Z).
std::string iso8601(LibraryDate date);

// Invalid sequences replaced by U+FFFD, one per maximal invalid subpart.
std::string decodeUTF8Lossy(std::string_view bytes);

// Writes `text` beside `target` in a temporary file made new (ReplacementFile), flushes it to disk
// and renames it over the target. Throws std::system_error carrying the system's reason.
void writeAtomically(const std::filesystem::path& target, std::string_view text);

}  // namespace ScriptFileFormat

}  // namespace kova
