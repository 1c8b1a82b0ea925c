#include "shell/SettingsStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

namespace kova {

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Writes the whole text to `path` and flushes it to the disk; false with errno set on failure.
bool writeFileSynced(const std::filesystem::path& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return false;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    if (::fsync(fd) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return false;
    }
    return ::close(fd) == 0;
}

}  // namespace

bool settingsTextIsTrue(const std::string& text) {
    const std::string folded = lower(text);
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

void SettingsStore::load() {
    std::error_code ec;
    if (!std::filesystem::exists(file_, ec)) return;
    std::ifstream in(file_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const nlohmann::json document = nlohmann::json::parse(text.str(), nullptr, false);
    if (!in.good() && !in.eof()) {
        std::fprintf(stderr, "KOVA DJ: the settings file %s could not be read\n", file_.c_str());
        return;
    }
    if (document.is_discarded() || !document.is_object()) {
        // Keep what the user had for inspection instead of overwriting it with the next write.
        std::filesystem::path aside = file_;
        aside += ".damaged";
        std::filesystem::rename(file_, aside, ec);
        std::fprintf(stderr, "KOVA DJ: the settings file %s is damaged; it was moved aside and defaults apply\n",
                     file_.c_str());
        return;
    }
    for (const auto& [key, value] : document.items()) {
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
        case nlohmann::json::value_t::discarded:
            // Not a kind this store writes; such a key reads as absent.
            break;
        }
    }
}

void SettingsStore::write() {
    nlohmann::json document = nlohmann::json::object();
    for (const auto& [key, value] : values_) {
        std::visit([&](const auto& v) { document[key] = v; }, value);
    }
    std::string text;
    try {
        text = document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception& e) {
        lastWriteError_ = e.what();
        return;
    }
    text += '\n';
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    std::filesystem::path temporary = file_;
    temporary += ".tmp-" + std::to_string(::getpid());
    std::string failure;
    if (!writeFileSynced(temporary, text)) {
        failure = std::strerror(errno);
    } else if (::rename(temporary.c_str(), file_.c_str()) != 0) {
        failure = std::strerror(errno);
    }
    if (!failure.empty()) {
        std::filesystem::remove(temporary, ec);
        if (!lastWriteError_)
            std::fprintf(stderr, "KOVA DJ: the settings could not be saved to %s: %s\n", file_.c_str(),
                         failure.c_str());
        lastWriteError_ = failure;
        return;
    }
    lastWriteError_.reset();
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
    values_[key] = std::move(value);
    write();
    return true;
}

void SettingsStore::remove(const std::string& key) {
    values_.erase(key);
    write();
}

std::vector<std::string> SettingsStore::keys() const {
    std::vector<std::string> result;
    result.reserve(values_.size());
    for (const auto& entry : values_) result.push_back(entry.first);
    return result;
}

}  // namespace kova
