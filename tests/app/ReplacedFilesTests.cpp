#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "engine/AudioExporter.h"
#include "engine/AudioFileReader.h"
#include "library/ScriptFileFormat.h"
#include "midi/MIDIMappingProfile.h"
#include "session/DJSession.h"
#include "session/ProjectStore.h"
#include "shell/SettingsStore.h"
#include "support/FreezeGuard.h"
#include "support/HangLimit.h"
#include "support/TempDir.h"
#include "support/UnixSocket.h"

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

// A Unix socket listening at `path`, as a program waiting for a peer leaves it; closed with the
// returned descriptor.
int listeningSocket(const fs::path& path) { return test::UnixSocketPath(path).bind(true); }

// What waits at a name the application writes: a link to the user's own file elsewhere, a named
// pipe nobody reads, or a listening Unix socket.
enum class Obstacle { link, pipe, socket };

const char* describe(Obstacle obstacle) {
    switch (obstacle) {
    case Obstacle::link: return "a link";
    case Obstacle::pipe: return "a named pipe";
    case Obstacle::socket: return "a Unix socket";
    }
    return "";
}

// Puts the obstacle at `at`; the socket's descriptor (or -1) for the caller to close.
int place(Obstacle obstacle, const fs::path& at, const fs::path& outside) {
    switch (obstacle) {
    case Obstacle::link: fs::create_symlink(outside, at); return -1;
    case Obstacle::pipe: EXPECT_EQ(::mkfifo(at.c_str(), 0600), 0); return -1;
    case Obstacle::socket: {
        const int fd = listeningSocket(at);
        EXPECT_GE(fd, 0);
        return fd;
    }
    }
    return -1;
}

bool isObstacle(Obstacle obstacle, const fs::path& at) {
    const fs::file_status status = fs::symlink_status(at);
    switch (obstacle) {
    case Obstacle::link: return fs::is_symlink(status);
    case Obstacle::pipe: return fs::is_fifo(status);
    case Obstacle::socket: return fs::is_socket(status);
    }
    return false;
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
    // A write that waits on anything else never ends: the process goes, saying so.
    const test::FreezeGuard guard("a write that did not end once its pipe was read");
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        if (reader >= 0) (void)::read(reader, buffer, sizeof buffer);
    if (reader >= 0) ::close(reader);
    return false;
}

// Something already holds the name a replaced file's temporary file is first given: a link to a
// file outside the folder, a named pipe or a listening socket. The file is still replaced, at
// once; the outside file is not written through the link, what held the name is left as it was,
// and the file is never replaced by it.
TEST(ReplacedFiles, aLinkAPipeOrASocketAtTheTemporaryNameIsNeitherFollowedNorWaitedOn) {
    for (const Replaced& replaced : replacedFiles()) {
        for (const Obstacle obstacle : {Obstacle::link, Obstacle::pipe, Obstacle::socket}) {
            SCOPED_TRACE(std::string(replaced.what) + ", " + describe(obstacle));
            const test::TempDir dir;
            const fs::path folder = dir / "folder";
            fs::create_directories(folder);
            const fs::path file = folder / replaced.fileName;
            replaced.write(file, false);
            const fs::path outside = dir / "outside.txt";
            std::ofstream(outside) << "the user's own file";
            const fs::path temporary = replaced.temporary(file);
            const int socket = place(obstacle, temporary, outside);

            ASSERT_TRUE(finishes([&] { replaced.write(file, true); }, temporary))
                << "the write waited on the pipe";

            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
            EXPECT_TRUE(replaced.holdsNew(file));
            EXPECT_EQ(readAll(outside), "the user's own file");
            EXPECT_TRUE(isObstacle(obstacle, temporary));
            if (socket >= 0) ::close(socket);
            std::size_t entries = 0;
            for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++entries;
            EXPECT_EQ(entries, 2u) << "the file and what held the temporary name, nothing left behind";
        }
    }
}

struct Saved {
    const char* what;
    const char* fileName;
    std::function<void(const fs::path& folder, const fs::path& file)> save;
    std::function<bool(const fs::path&)> holdsSaved;
};

// What the user saves, each kind the application replaces whole: where it goes and how to tell it
// holds what was saved.
std::vector<Saved> savedFiles() {
    return {
        {"a MIDI profile", "Club.kovamidi",
         [](const fs::path&, const fs::path& file) {
             MIDIMappingProfile profile;
             profile.name = "saved";
             profile.write(file);
         },
         [](const fs::path& file) { return MIDIMappingProfile::fromFile(file).name == "saved"; }},
        {"an exported script", "Intro.kovadj",
         [](const fs::path&, const fs::path& file) { ScriptFileFormat::writeAtomically(file, "// saved\n"); },
         [](const fs::path& file) { return readAll(file) == "// saved\n"; }},
        {"a demo track", "Night Drive.wav",
         [](const fs::path&, const fs::path& file) {
             const std::array<float, 4> samples{0.5f, 0, 0, 0};
             DJSession::writeWAV(samples, samples, 44100, file);
         },
         [](const fs::path& file) {
             const std::string bytes = readAll(file);
             return bytes.size() == 44 + 16 && bytes[44] == '\x00' && bytes[45] == '\x40';
         }},
        {"an exported recording", "Warm-up set.wav",
         [](const fs::path& folder, const fs::path& file) {
             const fs::path take = folder.parent_path() / "take.wav";
             const std::vector<float> samples(4410, 0.25f);
             DJSession::writeWAV(samples, samples, 44100, take);
             const ExportReport report = AudioExporter::exportFile(take, file, ExportOptions{});
             EXPECT_TRUE(report.validated);
         },
         [](const fs::path& file) { return AudioFileReader(file).length() == 4410; }},
        {"a saved project", "Gig.kovadjproject",
         [](const fs::path&, const fs::path& file) {
             ProjectDocument document;
             document.name = "Saved gig";
             document.scripts = {{"Intro", "// saved\n"}};
             ProjectStore::save(document, file);
         },
         [](const fs::path& file) {
             const ProjectDocument loaded = ProjectStore::load(file);
             return loaded.name == "Saved gig" && loaded.scripts.size() == 1 && loaded.scripts[0].source == "// saved\n";
         }},
    };
}

// What the user saves to a name that a link, a named pipe or a listening socket holds replaces
// that entry itself: the link's target, the user's own file elsewhere, is never written through
// it, the pipe is never opened for writing (a write would wait for a reader for good) and nothing
// connects to the socket. What is stored there is what was saved, read back. The settings file is
// the one written through its link, on purpose (SettingsStore's own tests).
TEST(ReplacedFiles, aLinkAPipeOrASocketAtTheDestinationIsReplacedNeverWrittenThrough) {
    for (const Saved& saved : savedFiles()) {
        for (const Obstacle obstacle : {Obstacle::link, Obstacle::pipe, Obstacle::socket}) {
            SCOPED_TRACE(std::string(saved.what) + ", " + describe(obstacle));
            const test::TempDir dir;
            const fs::path folder = dir / "folder";
            fs::create_directories(folder);
            const fs::path file = folder / saved.fileName;
            // The user's own file, and for a package the user's own folder, that a link may lead to.
            const fs::path outside = dir / "outside";
            const bool package = fs::path(saved.fileName).extension() == ".kovadjproject";
            if (package) {
                fs::create_directories(outside);
                std::ofstream(outside / "project.json") << "the user's own file";
            } else {
                std::ofstream(outside) << "the user's own file";
            }
            const int socket = place(obstacle, file, outside);

            ASSERT_TRUE(finishes([&] { saved.save(folder, file); }, file)) << "the save waited on the pipe";

            EXPECT_EQ(readAll(package ? outside / "project.json" : outside), "the user's own file");
            if (package) {
                EXPECT_TRUE(fs::is_directory(fs::symlink_status(file)));
                EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
            } else {
                EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
            }
            EXPECT_TRUE(saved.holdsSaved(file));
            if (socket >= 0) ::close(socket);
        }
    }
}

// A file the user made private stays private when the application replaces it, and a name near
// the longest the folder takes is replaced like any other: the temporary name beside it must not
// be the one that is too long.
TEST(ReplacedFiles, aPrivateFileStaysPrivateAndANameOfTwoHundredFiftyBytesIsReplaced) {
    std::vector<Saved> saves = savedFiles();
    saves.push_back({"settings", "settings.json",
                     [](const fs::path&, const fs::path& file) {
                         SettingsStore store(file);
                         EXPECT_TRUE(store.set("deck.count", std::int64_t{4}));
                     },
                     [](const fs::path& file) { return SettingsStore(file).integer("deck.count") == 4; }});
    const auto permissions = [](const fs::path& file) {
        struct stat info {};
        return ::lstat(file.c_str(), &info) == 0 ? info.st_mode & 0777 : 07777;
    };
    for (const Saved& saved : saves) {
        SCOPED_TRACE(saved.what);
        const bool package = fs::path(saved.fileName).extension() == ".kovadjproject";
        {
            const test::TempDir dir;
            const fs::path folder = dir / "folder";
            fs::create_directories(folder);
            const fs::path file = folder / saved.fileName;
            saved.save(folder, file);
            ASSERT_EQ(::chmod(file.c_str(), package ? 0700 : 0600), 0);
            if (package) {
                ASSERT_EQ(::chmod((file / "project.json").c_str(), 0600), 0);
            }
            saved.save(folder, file);
            EXPECT_TRUE(saved.holdsSaved(file));
            EXPECT_EQ(permissions(file), package ? 0700u : 0600u);
            if (package) {
                EXPECT_EQ(permissions(file / "project.json"), 0600u);
            }
        }
        {
            const test::TempDir dir;
            const fs::path folder = dir / "folder";
            fs::create_directories(folder);
            const fs::path given(saved.fileName);
            const std::string extension = given.extension().string();
            // 250 bytes in all, in two-byte characters up to the last few.
            std::string stem;
            while (stem.size() + extension.size() + 2 <= 250) stem += "\u00e9";
            stem.append(250 - stem.size() - extension.size(), 'x');
            const fs::path file = folder / (stem + extension);
            ASSERT_EQ(file.filename().string().size(), 250u);
            ASSERT_NO_THROW(saved.save(folder, file));
            ASSERT_NO_THROW(saved.save(folder, file)) << "replacing it";
            EXPECT_TRUE(saved.holdsSaved(file));
            std::vector<std::string> left;
            for (const auto& entry : fs::directory_iterator(folder))
                if (entry.path() != file) left.push_back(entry.path().filename().string());
            EXPECT_TRUE(left.empty()) << left.front();
        }
    }
}

}  // namespace
}  // namespace kova
