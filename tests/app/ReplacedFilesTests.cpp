#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "library/ScriptFileFormat.h"
#include "midi/MIDIMappingProfile.h"
#include "session/DJSession.h"
#include "shell/SettingsStore.h"
#include "support/HangLimit.h"
#include "support/TempDir.h"

namespace kova {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string pid() {
    return std::to_string(::getpid());
}

// A file the application replaces by writing a temporary file beside it and renaming that over
// it: where the temporary file's first name is, how to replace the file, and whether the file
// then holds the new contents.
struct Replaced {
    const char* what;
    const char* fileName;
    std::function<fs::path(const fs::path&)> temporary;
    std::function<void(const fs::path&, bool fresh)> write;  // fresh: the new contents
    std::function<bool(const fs::path&)> holdsNew;
};

std::vector<Replaced> replacedFiles() {
    const auto hidden = [](const fs::path& file) {
        return file.parent_path() / ("." + file.filename().string() + ".tmp-" + pid());
    };
    return {
        {"settings", "settings.json",
         [](const fs::path& file) { return fs::path(file.string() + ".tmp-" + pid()); },
         [](const fs::path& file, bool fresh) {
             SettingsStore store(file);
             ASSERT_TRUE(store.set("deck.count", std::int64_t{fresh ? 4 : 2}));
             ASSERT_EQ(store.lastWriteError(), std::nullopt) << *store.lastWriteError();
         },
         [](const fs::path& file) { return SettingsStore(file).integer("deck.count") == 4; }},
        {"a MIDI profile", "Club.kovamidi", hidden,
         [](const fs::path& file, bool fresh) {
             MIDIMappingProfile profile;
             profile.name = fresh ? "new" : "old";
             profile.write(file);
         },
         [](const fs::path& file) { return MIDIMappingProfile::fromFile(file).name == "new"; }},
        {"a script file", "Intro.kovadj", hidden,
         [](const fs::path& file, bool fresh) {
             ScriptFileFormat::writeAtomically(file, fresh ? "// new\n" : "// old\n");
         },
         [](const fs::path& file) { return readAll(file) == "// new\n"; }},
        {"a demo track", "Night Drive.wav",
         [](const fs::path& file) { return fs::path(file.string() + ".partial"); },
         [](const fs::path& file, bool fresh) {
             const std::array<float, 4> samples{fresh ? 0.5f : 0.25f, 0, 0, 0};
             DJSession::writeWAV(samples, samples, 44100, file);
         },
         [](const fs::path& file) {
             const std::string bytes = readAll(file);
             // The first sample, 0.5 × 32767 rounded to even: 16384, 0x4000, little-endian.
             return bytes.size() == 44 + 16 && bytes[44] == '\x00' && bytes[45] == '\x40';
         }},
    };
}

// Runs the write on its own thread: a write that opened a pipe would wait there for a reader for
// good. After the hang limit the pipe is read, so the thread can end and the test fail cleanly.
bool finishes(const std::function<void()>& write, const fs::path& pipe) {
    auto done = std::async(std::launch::async, write);
    if (done.wait_for(test::hangLimit()) == std::future_status::ready) {
        done.get();
        return true;
    }
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    char buffer[4096];
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        if (reader >= 0) (void)::read(reader, buffer, sizeof buffer);
    if (reader >= 0) ::close(reader);
    return false;
}

// Something already holds the name a replaced file's temporary file is first given: a link to a
// file outside the folder, or a named pipe. The file is still replaced, at once; the outside file
// is not written through the link, the link and the pipe are left as they were, and the file is
// never replaced by either.
TEST(ReplacedFiles, aLinkOrAPipeAtTheTemporaryNameIsNeitherFollowedNorWaitedOn) {
    for (const Replaced& replaced : replacedFiles()) {
        for (const bool pipe : {false, true}) {
            SCOPED_TRACE(std::string(replaced.what) + (pipe ? ", a named pipe" : ", a link"));
            const test::TempDir dir;
            const fs::path folder = dir / "folder";
            fs::create_directories(folder);
            const fs::path file = folder / replaced.fileName;
            replaced.write(file, false);
            const fs::path outside = dir / "outside.txt";
            std::ofstream(outside) << "the user's own file";
            const fs::path temporary = replaced.temporary(file);
            if (pipe) {
                ASSERT_EQ(::mkfifo(temporary.c_str(), 0600), 0);
            } else {
                fs::create_symlink(outside, temporary);
            }

            ASSERT_TRUE(finishes([&] { replaced.write(file, true); }, temporary))
                << "the write waited on the pipe";

            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
            EXPECT_TRUE(replaced.holdsNew(file));
            EXPECT_EQ(readAll(outside), "the user's own file");
            if (pipe) {
                EXPECT_TRUE(fs::is_fifo(fs::symlink_status(temporary)));
            } else {
                EXPECT_TRUE(fs::is_symlink(fs::symlink_status(temporary)));
            }
            std::size_t entries = 0;
            for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++entries;
            EXPECT_EQ(entries, 2u) << "the file and what held the temporary name, nothing left behind";
        }
    }
}

}  // namespace
}  // namespace kova
