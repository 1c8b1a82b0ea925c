#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "assistant/ApplicationID.h"

namespace kova {

// A stored setting that keeps the application from starting. It names the file and the key as
// stored and says why; the start offers to reset that one key (SettingsStore::resetStored).
class StoredSettingError : public std::runtime_error {
public:
    StoredSettingError(std::filesystem::path file, std::string key, const std::string& reason);

    const std::filesystem::path& file() const { return file_; }
    const std::string& key() const { return key_; }

private:
    std::filesystem::path file_;
    std::string key_;
};

// The user's stored preferences: one JSON object in one file, keys to booleans, integers,
// doubles or strings. JSON keeps 44100 and 44100.0 apart, so a reader can tell an integer from a
// double as the original defaults store could (QSettings' INI files lose that). Values of other
// JSON kinds (null, objects, arrays) read as absent but are written back unchanged, so a newer
// version's settings survive an older one. A link to a file of the user's whose text is no JSON
// object is not read, set aside or written: the defaults apply, and each change fails saying so.
//
// Design: main thread only, no Qt. The whole object lives in memory; every assignment or
// removal rewrites the file through a temporary sibling that is flushed and renamed over it, so
// a write killed half-way leaves the previous file whole. A file that cannot be read whole as a
// JSON object is kept under a name of its own (".damaged" added, then ".damaged-2", …, so an
// earlier copy is never replaced) before anything takes its place; every member that still reads
// on its own is kept and written back at once in its place, and the rest take their defaults. A
// value nested deeper than maxValueDepth is refused whole: the constructor throws
// StoredSettingError naming its key and changes nothing. A write that fails (a full disk, a folder made
// read-only) changes nothing in memory either: the store keeps holding what its file holds, so every reader
// shows the value that is stored. Each failure goes to the write-failure handler, so the window can tell it;
// the first of a run of failures also goes to standard error.
class SettingsStore {
public:
    using Value = std::variant<bool, std::int64_t, double, std::string>;

    // Larger is no settings file this application wrote; it is not read.
    static constexpr std::uint64_t maxFileBytes = 8 * 1024 * 1024;

    // Deeper is no setting this application wrote; see StoredSettingError.
    static constexpr int maxValueDepth = 64;

    // Throws StoredSettingError for a value nested deeper than maxValueDepth.
    explicit SettingsStore(std::filesystem::path file);
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // `$XDG_CONFIG_HOME/KOVA DJ` (XDG_CONFIG_HOME defaults to ~/.config).
    static std::filesystem::path configFolder();
    // The file of a suite in the config folder: "<suite>.json".
    static std::filesystem::path suiteFile(const std::string& suite);
    // The standard suite is named by the application id.
    static std::filesystem::path standardFile() { return suiteFile(std::string(applicationID)); }

    const std::filesystem::path& file() const { return file_; }

    std::optional<Value> object(const std::string& key) const;
    // The stored text, or none when the key is absent or holds another kind.
    std::optional<std::string> string(const std::string& key) const;
    // A boolean as a defaults store reads it: a stored boolean; a number other than 0; a text
    // "YES", "true" or "1" (letter case ignored). Anything else, or an absent key, is false.
    bool boolean(const std::string& key) const;
    // An integer only when one is stored, or a double that is a whole number within range.
    std::optional<std::int64_t> integer(const std::string& key) const;
    // A double, or a stored integer as a double.
    std::optional<double> number(const std::string& key) const;

    // A double that is not finite has no JSON form: it is refused (false) and nothing changes.
    // A value that cannot be written to the file is refused too (false, lastWriteError()).
    bool set(const std::string& key, Value value);
    // False, and the key still held, when the file could not be written without it.
    bool remove(const std::string& key);
    std::vector<std::string> keys() const;

    // Removes every member named `key` from the file, reading no value, so also one the
    // constructor refuses goes; the other members stay as written (a file whose text breaks off
    // keeps its damaged copy, as loading it would). A missing file is left missing. None, or why
    // the file could not be read or written.
    static std::optional<std::string> resetStored(const std::filesystem::path& file, const std::string& key);

    std::optional<std::string> lastWriteError() const { return lastWriteError_; }
    // Called with why, on this store's thread, whenever a change could not be written.
    void setWriteFailureHandler(std::function<void(const std::string& reason)> handler) {
        writeFailed_ = std::move(handler);
    }
    // Where a damaged file was moved at construction; none when the file read whole.
    const std::optional<std::filesystem::path>& damagedCopy() const { return damagedCopy_; }

private:
    void load();
    // Takes one member of the file; false when its value is not JSON.
    bool take(const std::string& key, std::string_view valueText);
    // Keeps the file under its damaged copy's name; true when it stays in its place as well.
    bool setAside();
    // Removes the place's own name of a file kept under its damaged copy's.
    void letGoOfPlace();
    // False when the file could not be written; lastWriteError() says why.
    bool write();
    // Puts `key` back as it was before a change that could not be written.
    void restore(const std::string& key, std::optional<Value> value, std::optional<std::string> kept);

    std::filesystem::path file_;
    std::map<std::string, Value> values_;
    std::map<std::string, std::string> kept_;  // members of other kinds, as compact JSON text
    std::optional<std::filesystem::path> damagedCopy_;
    // Why nothing is read or written: the path is a link to a file that is no settings file.
    std::optional<std::string> refusal_;
    std::optional<std::string> lastWriteError_;
    std::function<void(const std::string&)> writeFailed_;
};

// True for "YES", "true" and "1" in any letter case: the boolean reading of stored or given text.
bool settingsTextIsTrue(const std::string& text);

}  // namespace kova
