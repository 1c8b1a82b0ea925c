#pragma once

#include "midi/MIDIMapping.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kova {

// A profile in a format version this system does not read.
class MIDIMappingProfileError : public std::exception {
public:
    enum class Kind { unsupportedFormatVersion };
    explicit MIDIMappingProfileError(int version)
        : version_(version), message_("Unsupported MIDI profile format version " + std::to_string(version) + ".") {}
    Kind kind() const noexcept { return Kind::unsupportedFormatVersion; }
    int version() const noexcept { return version_; }
    const char* what() const noexcept override { return message_.c_str(); }
    bool operator==(const MIDIMappingProfileError& o) const noexcept { return version_ == o.version_; }

private:
    int version_;
    std::string message_;
};

// One problem `validate()` finds. Fields a case does not use stay empty.
struct MIDIMappingProfileIssue {
    enum class Kind : std::uint8_t {
        duplicateControl,
        duplicateMappingID,
        emptyTarget,
        invalidControl,
        invalidRange,
        invalidSensitivity,
        incompatibleMode,
        unsupportedFormatVersion,
    };
    Kind kind = Kind::emptyTarget;
    UUID mappingID{};                              // every per-mapping case; duplicateMappingID's id
    MIDIControlID control{};                       // duplicateControl
    std::optional<std::int32_t> deviceUniqueID;    // duplicateControl
    std::vector<UUID> mappingIDs;                  // duplicateControl, in profile order
    int formatVersion = 0;                         // unsupportedFormatVersion

    static MIDIMappingProfileIssue forMapping(Kind kind, const UUID& id) { return {kind, id, {}, {}, {}, 0}; }
    bool operator==(const MIDIMappingProfileIssue&) const = default;
};

// A named set of mappings for one controller: the unit that is activated, edited, imported
// and exported (".kovamidi" files, library documents, project packages).
struct MIDIMappingProfile {
    static constexpr int currentFormatVersion = 1;
    static constexpr const char* fileExtension = "kovamidi";
    // The most mappings a profile brought in from outside (a profile file, a project) may hold:
    // a controller's every control on every channel is a few hundred.
    static constexpr std::size_t maxMappings = 1000;

    UUID id = UUID::random();
    std::string name;
    std::string controllerNameHint;
    std::vector<MIDIMapping> mappings;
    int formatVersion = currentFormatVersion;

    // Pretty-printed JSON with sorted keys. Throws MIDIDecodingError for a non-finite number.
    std::string jsonData() const;
    // Throws MIDIDecodingError for anything malformed, MIDIMappingProfileError for a version
    // other than 1.
    static MIDIMappingProfile fromJSONData(std::string_view data);

    // Replaces the file atomically: a complete new file, or nothing changes (also when the
    // profile cannot be encoded). I/O failures throw std::filesystem::filesystem_error.
    void write(const std::filesystem::path& path) const;
    static MIDIMappingProfile fromFile(const std::filesystem::path& path);

    // The problems of the profile in a fixed order; empty when it is sound. Never throws.
    std::vector<MIDIMappingProfileIssue> validate() const;

    bool operator==(const MIDIMappingProfile&) const = default;
};

}  // namespace kova
