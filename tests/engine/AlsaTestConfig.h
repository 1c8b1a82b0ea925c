#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace kova::test {

// A test-local ALSA configuration, so that the device tests see the same devices on every
// machine (CI has no sound card): ALSA reads ALSA_CONFIG_PATH instead of the system's files.
// Must be installed before the first ALSA call of the process; ALSA re-reads the file when it
// changes, which the watcher tests use to add devices.
class AlsaTestConfig {
public:
    static AlsaTestConfig& install() {
        static AlsaTestConfig config;
        return config;
    }

    const std::filesystem::path& path() const { return path_; }

    void append(const std::string& text) {
        auto before = std::filesystem::last_write_time(path_);
        {
            std::ofstream out(path_, std::ios::app);
            out << text << "\n";
        }
        // ALSA notices a changed file by its modification time in whole seconds.
        std::filesystem::last_write_time(path_, before + std::chrono::seconds(2));
    }

private:
    AlsaTestConfig() {
        path_ = std::filesystem::temp_directory_path() /
                ("kova-alsa-" + std::to_string(::getpid()) + ".conf");
        std::ofstream out(path_, std::ios::trunc);
        out << "pcm.null { type null hint { show on description \"Discard all samples\" } }\n";
        out << "pcm.kovatest { type null hint { show on description \"Test output\" } }\n";
        out.close();
        ::setenv("ALSA_CONFIG_PATH", path_.c_str(), 1);
    }
    ~AlsaTestConfig() {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }

    std::filesystem::path path_;
};

}  // namespace kova::test
