#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "assistant/ApplicationID.h"

namespace kova {

// The user's stored preferences: one JSON object in one file, keys to booleans, integers,
// doubles or strings. JSON keeps 44100 and 44100.0 apart, so a reader can tell an integer from a
// double as the original defaults store could (QSettings' INI files lose that).
//
// Design: main thread only, no Qt. The whole object lives in memory; every assignment or
// removal rewrites the file through a temporary sibling that is flushed and renamed over it, so
// a write killed half-way leaves the previous file whole. A file that cannot be read as a JSON
// object is moved aside (same name with ".damaged" added) and the store starts empty, so nothing
// the user had is overwritten. Write failures keep the value in memory and are reported once on
// standard error and through lastWriteError().
class SettingsStore {
public:
    using Value = std::variant<bool, std::int64_t, double, std::string>;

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
    bool set(const std::string& key, Value value);
    void remove(const std::string& key);
    std::vector<std::string> keys() const;

    std::optional<std::string> lastWriteError() const { return lastWriteError_; }

private:
    void load();
    void write();

    std::filesystem::path file_;
    std::map<std::string, Value> values_;
    std::optional<std::string> lastWriteError_;
};

// True for "YES", "true" and "1" in any letter case: the boolean reading of stored or given text.
bool settingsTextIsTrue(const std::string& text);

}  // namespace kova
