#include "midi/MIDIMappingProfile.h"

#include "files/ReplacementFile.h"
#include "midi/MIDIJSON.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <unordered_set>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kova {

namespace mj = midijson;

namespace {

// A profile is a handful of nested objects; anything far deeper or larger is not one.
constexpr int kMaxDepth = 16;
constexpr std::uintmax_t kMaxFileBytes = 16u << 20;

// Nesting is counted in one pass before parsing: the parser's per-event callback rescans each
// finished object, which turns a flat list of many empty objects quadratic.
bool nestsDeeperThan(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

nlohmann::json parseCapped(std::string_view data) {
    if (nestsDeeperThan(data, kMaxDepth)) throw MIDIDecodingError("The profile is nested too deeply.");
    try {
        return nlohmann::json::parse(data.begin(), data.end());
    } catch (const nlohmann::json::exception& e) {
        throw MIDIDecodingError(std::string("The profile is not valid JSON: ") + e.what());
    }
}

// Unicode white space and line breaks (the White_Space property), so a target of no-break or
// ideographic spaces is as empty as one of ASCII blanks.
bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool isBlank(const std::string& s) {
    std::size_t at = 0;
    while (at < s.size()) {
        const auto lead = static_cast<unsigned char>(s[at]);
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || at + length > s.size()) return false;  // not UTF-8: not blank
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(s[at + i]);
            if ((next & 0xC0) != 0x80) return false;
            c = (c << 6) | (next & 0x3F);
        }
        if (!isWhiteSpace(c)) return false;
        at += length;
    }
    return true;
}

bool inUnit(double v) { return std::isfinite(v) && v >= 0.0 && v <= 1.0; }

}  // namespace

std::string MIDIMappingProfile::jsonData() const {
    // Refused before anything is built: JSON cannot hold a non-finite number.
    for (const auto& m : mappings) {
        mj::finite(m.sensitivity, "sensitivity");
        mj::finite(m.minValue, "minValue");
        mj::finite(m.maxValue, "maxValue");
    }
    nlohmann::json j = nlohmann::json::object();
    j["id"] = id.toString();
    j["name"] = name;
    j["controllerNameHint"] = controllerNameHint;
    j["mappings"] = mappings;
    j["formatVersion"] = formatVersion;
    try {
        return j.dump(2);  // nlohmann objects keep their keys sorted
    } catch (const nlohmann::json::exception&) {
        // A text that is not valid UTF-8 (a controller name taken from the system, say).
        throw MIDIDecodingError("The profile holds text that is not valid UTF-8.");
    }
}

MIDIMappingProfile MIDIMappingProfile::fromJSONData(std::string_view data) {
    const auto j = parseCapped(data);
    mj::object(j, "a profile");
    MIDIMappingProfile p;
    try {
        if (auto v = mj::optional(j, "id")) {
            auto parsed = UUID::fromString(mj::string(*v, "id"));
            if (!parsed) throw MIDIDecodingError("\"id\" is not a valid identifier.");
            p.id = *parsed;
        }
        p.name = mj::string(mj::required(j, "name"), "name");
        if (auto v = mj::optional(j, "controllerNameHint")) p.controllerNameHint = mj::string(*v, "controllerNameHint");
        if (auto v = mj::optional(j, "mappings")) {
            if (!v->is_array()) throw MIDIDecodingError("\"mappings\" must be a list.");
            p.mappings.reserve(v->size());
            for (const auto& m : *v) p.mappings.push_back(m.get<MIDIMapping>());
        }
        if (auto v = mj::optional(j, "formatVersion")) p.formatVersion = mj::integer<int>(*v, "formatVersion");
    } catch (const nlohmann::json::exception& e) {
        throw MIDIDecodingError(e.what());
    }
    if (p.formatVersion != currentFormatVersion) throw MIDIMappingProfileError(p.formatVersion);
    return p;
}

void MIDIMappingProfile::write(const std::filesystem::path& path) const {
    namespace fs = std::filesystem;
    const std::string data = jsonData();  // before touching the disk: a failure changes nothing
    // Made new beside the file and renamed over it: never written through a link or into a pipe
    // that holds the temporary name.
    try {
        replaceFileContents(path, data);
    } catch (const std::system_error& e) {
        throw fs::filesystem_error("Cannot write the profile file", path, e.code());
    }
}

MIDIMappingProfile MIDIMappingProfile::fromFile(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    // Opened without waiting (a FIFO would block until a writer came) and refused unless it is
    // a regular file: a device such as /dev/zero never ends, a folder cannot be read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) throw fs::filesystem_error("Cannot open the profile file", path, std::error_code(errno, std::generic_category()));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw fs::filesystem_error("Cannot open the profile file", path, std::error_code(errno, std::generic_category()));
    if (S_ISDIR(info.st_mode))
        throw fs::filesystem_error("The profile is a folder, not a file", path, std::make_error_code(std::errc::is_a_directory));
    if (!S_ISREG(info.st_mode))
        throw fs::filesystem_error("The profile is not a regular file", path, std::make_error_code(std::errc::invalid_argument));
    if (static_cast<std::uintmax_t>(info.st_size) > kMaxFileBytes) throw MIDIDecodingError("The profile file is too large.");
    std::string data;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw fs::filesystem_error("Cannot read the profile file", path, std::error_code(errno, std::generic_category()));
        if (n == 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
        // A file that grows while it is read is cut off at the cap, never followed.
        if (data.size() > kMaxFileBytes) throw MIDIDecodingError("The profile file is too large.");
    }
    return fromJSONData(data);
}

std::vector<MIDIMappingProfileIssue> MIDIMappingProfile::validate() const {
    using K = MIDIMappingProfileIssue::Kind;
    std::vector<MIDIMappingProfileIssue> issues;
    if (formatVersion != currentFormatVersion) {
        MIDIMappingProfileIssue issue;
        issue.kind = K::unsupportedFormatVersion;
        issue.formatVersion = formatVersion;
        issues.push_back(issue);
    }

    struct Scope {
        MIDIControlID control;
        std::optional<std::int32_t> device;
        std::vector<UUID> ids;
    };
    std::vector<Scope> scopes;  // in order of first occurrence; profiles are small
    std::unordered_set<UUID> seen;
    std::unordered_set<UUID> reported;

    for (const auto& m : mappings) {
        if (!seen.insert(m.id).second && reported.insert(m.id).second)
            issues.push_back(MIDIMappingProfileIssue::forMapping(K::duplicateMappingID, m.id));
        if (isBlank(m.target)) issues.push_back(MIDIMappingProfileIssue::forMapping(K::emptyTarget, m.id));
        if (m.control.channel > 15 || m.control.number > 127)
            issues.push_back(MIDIMappingProfileIssue::forMapping(K::invalidControl, m.id));
        if (!inUnit(m.minValue) || !inUnit(m.maxValue))
            issues.push_back(MIDIMappingProfileIssue::forMapping(K::invalidRange, m.id));
        switch (m.mode) {
        case MIDIMappingMode::absolute: break;
        case MIDIMappingMode::relative:
            if (m.control.kind != MIDIControlID::Kind::controlChange)
                issues.push_back(MIDIMappingProfileIssue::forMapping(K::incompatibleMode, m.id));
            if (!std::isfinite(m.sensitivity) || m.sensitivity == 0.0)
                issues.push_back(MIDIMappingProfileIssue::forMapping(K::invalidSensitivity, m.id));
            break;
        case MIDIMappingMode::toggle:
        case MIDIMappingMode::trigger:
        case MIDIMappingMode::momentary:
            if (m.control.kind == MIDIControlID::Kind::pitchBend)
                issues.push_back(MIDIMappingProfileIssue::forMapping(K::incompatibleMode, m.id));
            break;
        }
        auto it = std::find_if(scopes.begin(), scopes.end(), [&](const Scope& s) {
            return s.control == m.control && s.device == m.deviceUniqueID;
        });
        if (it == scopes.end()) scopes.push_back({m.control, m.deviceUniqueID, {m.id}});
        else it->ids.push_back(m.id);
    }

    for (auto& s : scopes) {
        if (s.ids.size() < 2) continue;
        MIDIMappingProfileIssue issue;
        issue.kind = K::duplicateControl;
        issue.control = s.control;
        issue.deviceUniqueID = s.device;
        issue.mappingIDs = std::move(s.ids);
        issues.push_back(std::move(issue));
    }
    return issues;
}

}  // namespace kova
