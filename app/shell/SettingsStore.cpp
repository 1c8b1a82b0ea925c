#include "shell/SettingsStore.h"

#include "files/AsciiText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "files/OutsideFile.h"
#include "files/ReplacementFile.h"

namespace kova {

namespace {

// The file a settings path stands for. A symbolic link stands for its target, so that a user who
// keeps the settings elsewhere and links them here keeps the link and sees every change in the
// target; the chain is followed only to a regular file or to a name not taken in an existing
// folder (a target just set aside is written anew). A chain that ends anywhere else (a device, a
// named pipe, a socket, a folder, a missing folder, a loop) holds no settings and nothing there
// may be renamed or written: none. A path that is no link stands for itself, whatever it is.
std::optional<std::filesystem::path> throughLinks(const std::filesystem::path& path) {
    std::filesystem::path file = path;
    for (int step = 0; step < 40; ++step) {
        std::error_code ec;
        const std::filesystem::file_status status = std::filesystem::symlink_status(file, ec);
        if (std::filesystem::is_symlink(status)) {
            const std::filesystem::path target = std::filesystem::read_symlink(file, ec);
            if (ec) return std::nullopt;
            file = target.is_absolute() ? target : file.parent_path() / target;
            continue;
        }
        if (file == path || std::filesystem::is_regular_file(status)) return file;
        if (status.type() == std::filesystem::file_type::not_found &&
            std::filesystem::is_directory(file.parent_path(), ec))
            return file;
        return std::nullopt;
    }
    return std::nullopt;
}

// A UTF-8 byte-order mark some editors put before the text; JSON has no place for it.
std::string_view withoutByteOrderMark(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return text;
}

// Writes `text` through a flushed temporary sibling renamed over `path` (over its target when it
// is a link), so a write killed half-way leaves the previous file whole; the file keeps the
// permissions it had. None, or why it failed.
std::optional<std::string> replaceFile(const std::filesystem::path& path, const std::string& text) {
    const std::optional<std::filesystem::path> end = throughLinks(path);
    if (!end) return std::string("it is a link to something other than a file");
    const std::filesystem::path& file = *end;
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    struct stat info {};
    const mode_t mode = ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? info.st_mode & 0777 : 0600;
    // Made new under "<file>.tmp-<pid>", or a fresh name when something already holds that one:
    // a link planted there is never written through, nor a named pipe waited on.
    try {
        replaceFileContents(file, text,
                            {file.filename().string() + ".tmp-" + std::to_string(::getpid()), mode});
    } catch (const std::system_error& error) {
        return error.code().message();
    }
    return std::nullopt;
}

// Keeps the settings file `path` under the first free name of ".damaged", ".damaged-2", …, so that
// what the user had stays for inspection and an earlier damaged copy keeps its own name; returns
// that name. A regular file (through a link, its target) gets the name as a second one and stays
// in its place, which a whole file then takes in one step, or which is let go when nothing of it
// read: its name never stands empty while what read from it waits to be written. Anything else
// there (a link that leads to no file, a folder) is moved aside whole; whatever a link leads to is
// not touched.
std::filesystem::path keepAside(const std::filesystem::path& path, bool& stillInPlace) {
    const std::optional<std::filesystem::path> end = throughLinks(path);
    const std::filesystem::path file = end.value_or(path);
    std::error_code ec;
    const bool regular = end && std::filesystem::is_regular_file(std::filesystem::symlink_status(file, ec));
    stillInPlace = false;
    for (int n = 1; n < 10000; ++n) {
        std::filesystem::path aside = file;
        aside += n == 1 ? std::string(".damaged") : ".damaged-" + std::to_string(n);
        if (std::filesystem::exists(std::filesystem::symlink_status(aside, ec))) continue;
        if (regular) {
            try {
                if (!keepUnderSecondName(file, aside)) continue;
                stillInPlace = true;
            } catch (const std::system_error&) {
                return aside;  // not kept: nothing is at that name
            }
        } else {
            std::filesystem::rename(file, aside, ec);
        }
        return aside;
    }
    return file;
}

// Where `path` is a link to a regular file that holds text other than a JSON object's, why it is
// not this store's to read, set aside or write: a file of the user's that is no settings file.
std::optional<std::string> notSettingsThroughLink(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) return std::nullopt;
    const std::optional<std::filesystem::path> end = throughLinks(path);
    if (!end || !std::filesystem::is_regular_file(std::filesystem::symlink_status(*end, ec)))
        return std::nullopt;
    const int fd = ::open(end->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    char start[256];
    const ssize_t read = ::read(fd, start, sizeof start);
    ::close(fd);
    if (read <= 0) return std::nullopt;
    std::string_view text = withoutByteOrderMark(std::string_view(start, static_cast<std::size_t>(read)));
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || text[first] == '{') return std::nullopt;
    return path.string() + " leads to " + end->string() +
           ", which is not a KOVA DJ settings file; nothing was changed";
}

// A key short enough for a sentence: a long one keeps its start and end, cut between characters.
std::string shownKey(const std::string& key) {
    constexpr std::size_t keep = 40;
    if (key.size() <= 2 * keep + 3) return key;
    const auto boundary = [&](std::size_t at) {
        while (at > 0 && at < key.size() && (static_cast<unsigned char>(key[at]) & 0xC0) == 0x80) --at;
        return at;
    };
    return key.substr(0, boundary(keep)) + "\u2026" + key.substr(boundary(key.size() - keep));
}

}  // namespace

StoredSettingError::StoredSettingError(std::filesystem::path file, std::string key, const std::string& reason)
    : std::runtime_error("The setting \"" + shownKey(key) + "\" in " + file.string() + " " + reason + "."),
      file_(std::move(file)),
      key_(std::move(key)) {}

bool settingsTextIsTrue(const std::string& text) {
    const std::string folded = AsciiText::lowercased(text);
    return folded == "yes" || folded == "true" || folded == "1";
}

SettingsStore::SettingsStore(std::filesystem::path file) : file_(std::move(file)) { load(); }

std::filesystem::path SettingsStore::configFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path base;
    if (config != nullptr && config[0] == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home != nullptr ? home : "/tmp") / ".config";
    }
    return base / "KOVA DJ";
}

std::filesystem::path SettingsStore::suiteFile(const std::string& suite) {
    return configFolder() / (suite + ".json");
}

namespace {

struct Member {
    std::string_view key;  // the key's JSON string, quotes included
    std::string_view value;
    int depth = 0;  // how deeply the value's arrays and objects nest
};

// The members of a JSON object as text, found without reading their values, so that one value
// the parser refuses (a number like 1e400, say) costs only that member. `whole` is false when
// the object itself is broken; the members before the break are still returned.
std::vector<Member> objectMembers(std::string_view text, bool& whole) {
    std::vector<Member> members;
    whole = false;
    std::size_t i = 0;
    const auto skipSpace = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    };
    // From an opening quote to just past its closing one; false when the text ends first.
    const auto skipString = [&] {
        for (++i; i < text.size(); ++i) {
            if (text[i] == '\\') ++i;
            else if (text[i] == '"') {
                ++i;
                return true;
            }
        }
        return false;
    };
    skipSpace();
    if (i >= text.size() || text[i] != '{') return members;
    ++i;
    skipSpace();
    if (i < text.size() && text[i] == '}') {
        ++i;
        skipSpace();
        whole = i == text.size();
        return members;
    }
    while (i < text.size()) {
        skipSpace();
        if (i >= text.size() || text[i] != '"') return members;
        const std::size_t keyStart = i;
        if (!skipString()) return members;
        const std::string_view key = text.substr(keyStart, i - keyStart);
        skipSpace();
        if (i >= text.size() || text[i] != ':') return members;
        ++i;
        skipSpace();
        const std::size_t valueStart = i;
        int depth = 0;
        int deepest = 0;
        while (i < text.size()) {
            const char c = text[i];
            if (c == '"') {
                if (!skipString()) return members;
                continue;
            }
            if (c == '{' || c == '[') deepest = std::max(deepest, ++depth);
            else if (c == '}' || c == ']') {
                if (depth == 0) break;
                --depth;
            } else if (c == ',' && depth == 0) {
                break;
            }
            ++i;
        }
        if (i >= text.size()) return members;
        std::size_t valueEnd = i;
        while (valueEnd > valueStart && std::isspace(static_cast<unsigned char>(text[valueEnd - 1]))) --valueEnd;
        members.push_back({key, text.substr(valueStart, valueEnd - valueStart), deepest});
        if (text[i] == '}') {
            ++i;
            skipSpace();
            whole = i == text.size();
            return members;
        }
        ++i;  // the comma
    }
    return members;
}

}  // namespace

void SettingsStore::load() {
    // A link to a file of the user's that is no settings file: it is not read, set aside or
    // written; the defaults apply and every change says why it is not saved.
    refusal_ = notSettingsThroughLink(file_);
    if (refusal_) {
        std::fprintf(stderr, "KOVA DJ: %s\n", refusal_->c_str());
        return;
    }
    std::string text;
    try {
        text = readOutsideFile(file_, maxFileBytes);
    } catch (const OutsideFileError& error) {
        if (error.kind() == OutsideFileError::Kind::missing) return;
        std::fprintf(stderr, "KOVA DJ: the settings file %s could not be read: %s\n", file_.c_str(), error.what());
        // Starting empty would let the next write replace a file nobody read: it goes aside
        // first, as a damaged one does, so what the user had is still there.
        if (setAside()) letGoOfPlace();
        return;
    }
    bool whole = false;
    bool damaged = false;
    const std::vector<Member> members = objectMembers(withoutByteOrderMark(text), whole);
    // Writing a value back recurses once per level of nesting, so a value nested thousands deep
    // would overflow the stack at every start. Nothing this application writes nests more than
    // a few levels: such a value is refused before anything is taken, the file left as it is,
    // and the start names its key and offers to reset it.
    for (const Member& member : members) {
        if (member.depth <= maxValueDepth) continue;
        const nlohmann::json key = nlohmann::json::parse(member.key, nullptr, false);
        if (!key.is_string()) continue;  // a broken key is damage: the value is never kept
        throw StoredSettingError(file_, key.get<std::string>(),
                                 "is nested " + std::to_string(member.depth) + " levels deep; no setting nests more than " +
                                     std::to_string(maxValueDepth));
    }
    for (const Member& member : members) {
        const nlohmann::json key = nlohmann::json::parse(member.key, nullptr, false);
        if (!key.is_string() || !take(key.get<std::string>(), member.value)) damaged = true;
    }
    if (!whole || damaged) {
        const bool stillInPlace = setAside();
        // What still read is written back at once, in the damaged file's place, so it holds also
        // when nothing is assigned before the next start; until it is, the damaged file stays
        // there and the next start reads the same again. With nothing read, the place is let go.
        if (!values_.empty() || !kept_.empty()) write();
        else if (stillInPlace)
            letGoOfPlace();
    }
}

bool SettingsStore::take(const std::string& key, std::string_view valueText) {
    const nlohmann::json value = nlohmann::json::parse(valueText, nullptr, false);
    // A key given twice keeps its last value, as a whole parse would.
    values_.erase(key);
    kept_.erase(key);
    switch (value.type()) {
    case nlohmann::json::value_t::boolean: values_[key] = value.get<bool>(); break;
    case nlohmann::json::value_t::number_integer: values_[key] = value.get<std::int64_t>(); break;
    case nlohmann::json::value_t::number_unsigned: {
        const auto u = value.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            values_[key] = static_cast<std::int64_t>(u);
        else
            values_[key] = static_cast<double>(u);
        break;
    }
    case nlohmann::json::value_t::number_float: values_[key] = value.get<double>(); break;
    case nlohmann::json::value_t::string: values_[key] = value.get<std::string>(); break;
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::object:
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::binary:
        // Not a kind this store reads; the key reads as absent and is written back as it was.
        kept_[key] = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        break;
    case nlohmann::json::value_t::discarded: return false;
    }
    return true;
}

bool SettingsStore::setAside() {
    bool stillInPlace = false;
    const std::filesystem::path aside = keepAside(file_, stillInPlace);
    if (std::filesystem::exists(std::filesystem::symlink_status(aside))) damagedCopy_ = aside;
    std::fprintf(stderr,
                 "KOVA DJ: the settings file %s is damaged; it was moved aside as %s, what still read is kept "
                 "and defaults apply to the rest\n",
                 file_.c_str(), aside.c_str());
    return stillInPlace;
}

void SettingsStore::letGoOfPlace() {
    // Kept under its damaged copy's name: the place's own name goes, in one step.
    const std::filesystem::path file = throughLinks(file_).value_or(file_);
    ::unlink(file.c_str());
}

std::optional<std::string> SettingsStore::resetStored(const std::filesystem::path& file, const std::string& key) {
    if (std::optional<std::string> refused = notSettingsThroughLink(file)) return refused;
    std::string text;
    try {
        text = readOutsideFile(file, maxFileBytes);
    } catch (const OutsideFileError& error) {
        if (error.kind() == OutsideFileError::Kind::missing) return std::nullopt;
        return std::string(error.what());
    }
    bool whole = false;
    std::string kept = "{";
    bool first = true;
    // Member by member as written, no value parsed: also a value the store refuses to hold goes.
    for (const Member& member : objectMembers(withoutByteOrderMark(text), whole)) {
        const nlohmann::json name = nlohmann::json::parse(member.key, nullptr, false);
        if (name.is_string() && name.get<std::string>() == key) continue;
        kept += first ? "\n  " : ",\n  ";
        kept += member.key;
        kept += ": ";
        kept += member.value;
        first = false;
    }
    kept += first ? "}\n" : "\n}\n";
    // A text that breaks off keeps its damaged copy, as loading it would have; the file stays in
    // its place until the rest replaces it.
    bool stillInPlace = false;
    if (!whole) keepAside(file, stillInPlace);
    return replaceFile(file, kept);
}

bool SettingsStore::write() {
    nlohmann::json document = nlohmann::json::object();
    for (const auto& [key, text] : kept_) document[key] = nlohmann::json::parse(text, nullptr, false);
    for (const auto& [key, value] : values_) {
        std::visit([&](const auto& v) { document[key] = v; }, value);
    }
    std::optional<std::string> failure = refusal_;
    std::string text;
    if (!failure) {
        try {
            text = document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
            text += '\n';
            failure = replaceFile(file_, text);
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    if (!failure) {
        lastWriteError_.reset();
        return true;
    }
    if (!lastWriteError_)
        std::fprintf(stderr, "KOVA DJ: the settings could not be saved to %s: %s\n", file_.c_str(), failure->c_str());
    lastWriteError_ = failure;
    if (writeFailed_) writeFailed_(*failure);
    return false;
}

void SettingsStore::restore(const std::string& key, std::optional<Value> value, std::optional<std::string> kept) {
    if (value) values_[key] = std::move(*value);
    else values_.erase(key);
    if (kept) kept_[key] = std::move(*kept);
    else kept_.erase(key);
}

std::optional<SettingsStore::Value> SettingsStore::object(const std::string& key) const {
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> SettingsStore::string(const std::string& key) const {
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    if (const auto* text = std::get_if<std::string>(&it->second)) return *text;
    return std::nullopt;
}

bool SettingsStore::boolean(const std::string& key) const {
    const auto it = values_.find(key);
    if (it == values_.end()) return false;
    return std::visit(
        [](const auto& v) -> bool {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) return v;
            else if constexpr (std::is_same_v<T, std::int64_t>) return v != 0;
            else if constexpr (std::is_same_v<T, double>) return v != 0.0 && !std::isnan(v);
            else return settingsTextIsTrue(v);
        },
        it->second);
}

std::optional<std::int64_t> SettingsStore::integer(const std::string& key) const {
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    if (const auto* i = std::get_if<std::int64_t>(&it->second)) return *i;
    if (const auto* d = std::get_if<double>(&it->second)) {
        // 2^63 is exact as a double; everything below it converts without overflow.
        if (std::isfinite(*d) && std::trunc(*d) == *d && *d >= -9223372036854775808.0 && *d < 9223372036854775808.0)
            return static_cast<std::int64_t>(*d);
    }
    return std::nullopt;
}

std::optional<double> SettingsStore::number(const std::string& key) const {
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    if (const auto* d = std::get_if<double>(&it->second)) return *d;
    if (const auto* i = std::get_if<std::int64_t>(&it->second)) return static_cast<double>(*i);
    return std::nullopt;
}

bool SettingsStore::set(const std::string& key, Value value) {
    if (const auto* d = std::get_if<double>(&value); d != nullptr && !std::isfinite(*d)) return false;
    std::optional<Value> before = object(key);
    std::optional<std::string> keptBefore;
    if (const auto it = kept_.find(key); it != kept_.end()) keptBefore = it->second;
    kept_.erase(key);
    values_[key] = std::move(value);
    if (write()) return true;
    restore(key, std::move(before), std::move(keptBefore));
    return false;
}

bool SettingsStore::remove(const std::string& key) {
    std::optional<Value> before = object(key);
    std::optional<std::string> keptBefore;
    if (const auto it = kept_.find(key); it != kept_.end()) keptBefore = it->second;
    values_.erase(key);
    kept_.erase(key);
    if (write()) return true;
    restore(key, std::move(before), std::move(keptBefore));
    return false;
}

std::vector<std::string> SettingsStore::keys() const {
    std::vector<std::string> result;
    result.reserve(values_.size() + kept_.size());
    for (const auto& entry : values_) result.push_back(entry.first);
    for (const auto& entry : kept_) result.push_back(entry.first);
    std::sort(result.begin(), result.end());
    return result;
}

}  // namespace kova
