#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/EngineTypes.h"
#include "midi/MIDIMappingProfile.h"
#include "session/AutoDJRecords.h"

namespace kova {

// One deck of a saved set. Times are seconds.
struct ProjectDeck {
    std::optional<std::string> trackPath;
    std::optional<std::string> trackTitle;
    std::optional<std::vector<std::uint8_t>> bookmark;  // a serialised FileBookmark
    double position = 0;
    double cuePoint = 0;
    std::vector<std::optional<double>> hotcues;  // one slot per hot cue; empty slot = nothing
    std::optional<double> loopStart;
    std::optional<double> loopEnd;
    double rate = 1.0;
    bool keylock = false;
    double keyShift = 0;  // semitones
    bool sync = false;
    bool quantize = true;
    std::map<std::string, double> values;  // other writable deck parameters by schema key

    friend bool operator==(const ProjectDeck&, const ProjectDeck&) = default;
};

// A library script saved with the set.
struct ProjectScript {
    std::string name;
    std::string source;

    friend bool operator==(const ProjectScript&, const ProjectScript&) = default;
};

// The "project.json" of a project package.
struct ProjectDocument {
    static constexpr int currentFormat = 1;
    static constexpr std::string_view fileExtension = "kovadjproject";
    static constexpr std::string_view documentFileName = "project.json";
    static constexpr std::string_view scriptsFolderName = "Scripts";

    int formatVersion = currentFormat;
    std::string languageVersion = "1.0";
    std::string name = "Untitled";
    std::string notes;
    std::chrono::system_clock::time_point savedAt = std::chrono::system_clock::now();
    std::vector<ProjectDeck> decks;
    std::map<std::string, double> mixer;
    std::string crossfaderCurve = "smooth";
    std::vector<EffectChain> racks;
    int masterLeft = 0;
    int masterRight = 1;
    int cueLeft = -1;
    int cueRight = -1;
    bool splitCue = false;
    AutoDJSettings autoDJ;
    std::vector<std::string> autoDJQueue;
    std::vector<ProjectScript> scripts;
    std::optional<MIDIMappingProfile> midiProfile;
    std::vector<std::string> recordings;

    friend bool operator==(const ProjectDocument&, const ProjectDocument&) = default;
};

// The error of every project operation; what() is the user-facing text.
class ProjectError : public std::exception {
public:
    enum class Kind { unreadable, newerFormat, io };

    static ProjectError unreadable(std::string text) { return ProjectError(Kind::unreadable, std::move(text), 0); }
    static ProjectError newerFormat(std::int64_t version) { return ProjectError(Kind::newerFormat, {}, version); }
    static ProjectError io(std::string text) { return ProjectError(Kind::io, std::move(text), 0); }

    Kind kind() const noexcept { return kind_; }
    // The text of unreadable and io; empty for newerFormat.
    const std::string& text() const noexcept { return text_; }
    // The file's format version of newerFormat; 0 otherwise.
    std::int64_t version() const noexcept { return version_; }
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const ProjectError& a, const ProjectError& b) {
        return a.kind_ == b.kind_ && a.text_ == b.text_ && a.version_ == b.version_;
    }

private:
    ProjectError(Kind kind, std::string text, std::int64_t version);
    Kind kind_;
    std::string text_;
    std::int64_t version_;
    std::string description_;
};

// What applying a document could restore.
struct ProjectRestoreReport {
    std::vector<std::string> missingMedia;  // stored paths, sorted
    std::vector<int> loadedDecks;           // 0…3, sorted
    int scriptsRestored = 0;                // scripts the library holds as the project has them
    // What the library refused (it could not be read or written): the names of scripts not
    // written and the stored paths of tracks not added, in the document's order. Neither is
    // counted as restored.
    std::vector<std::string> scriptsNotSaved;
    std::vector<std::string> tracksNotAdded;
    // The names the project carries that hold a NUL (NameRule), refused before the library is
    // asked: those scripts are not saved (nor listed above), the MIDI profile is not used.
    std::vector<std::string> scriptsRefusedForName;
    bool midiProfileRefusedForName = false;

    friend bool operator==(const ProjectRestoreReport&, const ProjectRestoreReport&) = default;
};

// The JSON form of a document: pretty-printed, keys sorted, dates to the second with "Z", the
// bookmark as Base64, null only for empty hot cue slots.
namespace ProjectJSON {

// Largest "project.json" read, and the deepest nesting accepted.
inline constexpr std::uintmax_t maxDocumentBytes = 16u << 20;
inline constexpr int maxDepth = 32;

// The most entries each list or map of a document may hold. A saved set has four decks of eight
// hot cues and a few dozen parameters, five racks of at most eight slots of a few values each, and
// the scripts of the editor's open tabs; every bound is far above that. A document past one is
// refused whole, naming the list and the bound, before anything of it is applied: the library
// takes a project's scripts in one transaction, and the engine each rack's values under its lock.
inline constexpr std::size_t maxDecks = 16;
inline constexpr std::size_t maxHotcues = 64;
inline constexpr std::size_t maxParameterValues = 1000;  // "mixer", and a deck's "values"
inline constexpr std::size_t maxRacks = 16;
inline constexpr std::size_t maxRackSlots = 64;
inline constexpr std::size_t maxSlotValues = 64;
inline constexpr std::size_t maxScripts = 10000;
inline constexpr std::size_t maxListedNames = 10000;  // "autoDJQueue" and "recordings"
// The embedded MIDI profile's mappings: MIDIMappingProfile::maxMappings, as for a profile file.

// Throws ProjectError::io for a value that cannot be written (a number that is not finite,
// text that is not UTF-8), naming the field.
std::string encode(const ProjectDocument& document);

// The whole reading of Load: the header first ("project.json is not valid", newerFormat), then
// the document, strictly (every key the document needs, exact JSON types, finite numbers,
// routing indexes of at least −1, every list within its bound above, the embedded profile through
// the profile reader). Throws
// ProjectError; never returns part of a document.
ProjectDocument decode(std::string_view data);

// "2024-03-05T14:07:09Z"; fractions of a second are dropped.
std::string formatDate(std::chrono::system_clock::time_point time);
// The same form, also with an offset ("+01:00") instead of "Z"; nothing for anything else.
std::optional<std::chrono::system_clock::time_point> parseDate(std::string_view text);

std::string base64(const std::vector<std::uint8_t>& bytes);
// Standard alphabet with padding; nothing for text that is not Base64.
std::optional<std::vector<std::uint8_t>> fromBase64(std::string_view text);

}  // namespace ProjectJSON

}  // namespace kova
