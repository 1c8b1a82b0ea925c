// The real kova-dj executable, started offscreen on an empty data folder and ended by SIGTERM.
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include <nlohmann/json.hpp>

#include "AppModelTestSupport.h"
#include "engine/AlsaDeviceProvider.h"
#include "features/settings/SettingsLaunchOption.h"
#include "library/LibraryStore.h"
#include "session/DJSession.h"
#include "session/ProjectDocument.h"
#include "support/HostileFiles.h"
#include "support/LibraryFileCount.h"
#include "support/ProcessThreads.h"
#include "shell/SingleInstance.h"

namespace kova {
namespace {

// Starts the executable offscreen and silent on `dir`, with further launch options, in the
// process's environment when one was given, else in this one's.
void startOn(QProcess& process, const test::TempDir& dir, const QStringList& more = {},
             QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel) {
    QProcessEnvironment environment = process.processEnvironment().isEmpty() ? QProcessEnvironment::systemEnvironment()
                                                                             : process.processEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(channels);
    process.start(KOVA_DJ_EXECUTABLE,
                  QStringList{"-KOVASilent", "YES", "-KOVADataDir", QString::fromStdString(dir.path().string())} + more);
}

TEST(KovaDj, startsSilentOnAnEmptyFolderAndExitsCleanlyOnSigterm) {
    const test::TempDir dir;
    QProcess process;
    startOn(process, dir);
    ASSERT_TRUE(process.waitForStarted(test::hangLimitMs()));
    // The library exists once the model is built; the start-up runs from the event loop just
    // after, and its automation scheduler's thread shows that it ran.
    ASSERT_TRUE(test::waitUntil([&] { return std::filesystem::exists(dir / "Library.sqlite"); }));
    ASSERT_TRUE(test::waitUntil([&] { return test::runsThreadNamed(process.processId(), "kova.automation"); }));
    ASSERT_EQ(process.state(), QProcess::Running);
    process.terminate();  // SIGTERM
    ASSERT_TRUE(process.waitForFinished(test::hangLimitMs()));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "Library.sqlite"));
}

// Each signal that ends a process from outside, a closed terminal's SIGHUP among them, ends it as
// a quit does: its exit is clean, and the library's log is folded into the file by the shutdown's
// close, not left beside it. (Before, SIGHUP ended the process on the spot.)
TEST(KovaDj, everySignalThatEndsTheProcessShutsItDownCleanly) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));
        const test::TempDir dir;
        QProcess process;
        startOn(process, dir);
        ASSERT_TRUE(process.waitForStarted(test::hangLimitMs()));
        ASSERT_TRUE(test::waitUntil([&] { return test::runsThreadNamed(process.processId(), "kova.automation"); }));
        // The library opens on a worker beside the start-up: its log appears once it is open.
        ASSERT_TRUE(test::waitUntil([&] { return std::filesystem::exists(dir / "Library.sqlite-wal"); }))
            << "the library keeps no log";
        ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), signal), 0);
        ASSERT_TRUE(process.waitForFinished(test::hangLimitMs()));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
        EXPECT_TRUE(std::filesystem::exists(dir / "Library.sqlite"));
        EXPECT_FALSE(std::filesystem::exists(dir / "Library.sqlite-wal")) << "the library's log was left";
    }
}

// A project of the most scripts a project may bring, named on the command line: the library file
// holds none of them or all of them at every moment another reader looks (before, each was
// written on its own, and a process killed midway left part of them), and SIGTERM once they are
// in ends the process cleanly.
TEST(KovaDj, aProjectsScriptsReachTheLibraryFileAllAtOnceAndSigtermEndsTheProcess) {
    const test::TempDir dir;
    ProjectDocument document;
    document.name = "Big Set";
    document.decks.resize(4);
    nlohmann::json j = nlohmann::json::parse(ProjectJSON::encode(document));
    for (std::size_t i = 0; i < ProjectJSON::maxScripts; ++i)
        j["scripts"].push_back({{"name", "Set Script " + std::to_string(i)}, {"source", "// set\n"}});
    const auto package = dir / "Big Set.kovadjproject";
    std::filesystem::create_directories(package);
    std::ofstream(package / "project.json", std::ios::binary) << j.dump();

    QProcess process;
    startOn(process, dir, {QString::fromStdString(package.string())});
    ASSERT_TRUE(process.waitForStarted(test::hangLimitMs()));
    const auto library = dir / "Library.sqlite";
    const auto all = static_cast<std::int64_t>(ProjectJSON::maxScripts);
    std::set<std::int64_t> seen;
    ASSERT_TRUE(test::waitUntil([&] {
        const std::int64_t count = test::countOnFile(library, "SELECT count(*) FROM scripts");
        seen.insert(count);
        return count == all || process.state() != QProcess::Running;
    }));
    for (const std::int64_t count : seen) EXPECT_TRUE(count == -1 || count == 0 || count == all) << count;
    ASSERT_EQ(process.state(), QProcess::Running);
    process.terminate();  // SIGTERM
    ASSERT_TRUE(process.waitForFinished(test::hangLimitMs()));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(test::countOnFile(library, "SELECT count(*) FROM scripts"), all);
}

// A library track whose file another program replaced by a named pipe (its writer open and
// silent) after import: the analysis pass that an import of a good file starts fails that track
// and analyses the imported one, and SIGTERM ends the process. The pass waited in the pipe's read
// for good, and a quit, which waits for the pass, left the process running.
TEST(KovaDj, aPipeAtALibraryTracksPathFailsInTheAnalysisPassAndSigtermEndsTheProcess) {
    const test::TempDir dir;
    const auto music = dir / "Music";
    std::filesystem::create_directories(music);
    const auto piped = music / "A Pipe.wav";
    {
        LibraryStore store(dir / "Library.sqlite");
        Track track;
        track.path = piped.string();
        track.title = "A Pipe";
        track.format = "wav";
        track.duration = 90;
        track.dateAdded = LibraryDate::now();
        track.dateModified = track.dateAdded;
        store.upsertTrack(track);
    }
    const test::NotAFile pipe(piped, test::NotAFile::Kind::pipe);
    const auto good = music / "Bravo.wav";
    std::vector<float> tone(44100);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.2f * static_cast<float>(std::sin(0.0627 * double(i)));
    DJSession::writeWAV(tone, tone, 44100, good);

    QProcess process;
    startOn(process, dir, {QString::fromStdString(good.string())});
    ASSERT_TRUE(process.waitForStarted(test::hangLimitMs()));
    const auto library = dir / "Library.sqlite";
    EXPECT_TRUE(test::waitUntil([&] {
        return test::countOnFile(library, "SELECT count(*) FROM tracks WHERE title = 'Bravo' AND analysis_version = 1") ==
               1;
    }));
    EXPECT_EQ(test::countOnFile(library, "SELECT analysis_version FROM tracks WHERE title = 'A Pipe'"), 0);
    process.terminate();  // SIGTERM
    ASSERT_TRUE(process.waitForFinished(test::hangLimitMs()));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
}

// A quit during the pause before "KOVAOpenSettings" opens the settings window once crashed
// (SIGSEGV): the screen's helper opened the window while the entry was being destroyed. The
// pause is held open for this run, so the quit lands inside it on any machine; the option's
// debug lines, turned on too, show that the quit came after the pause began and that the window
// was never asked for.
TEST(KovaDj, quittingDuringTheOpenSettingsPauseExitsCleanly) {
    for (const char* section : {"claude", "docs"}) {
        SCOPED_TRACE(section);
        const test::TempDir dir;
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_LOGGING_RULES", "kova.settings.launch.debug=true");
        environment.insert(SettingsLaunchOption::holdPauseVariable, "1");
        process.setProcessEnvironment(environment);
        startOn(process, dir, {"-KOVASection", section, "-KOVAOpenSettings", "ai"}, QProcess::SeparateChannels);
        ASSERT_TRUE(process.waitForStarted(test::hangLimitMs()));
        QByteArray errors;
        ASSERT_TRUE(test::waitUntil(
            [&] {
                errors += process.readAllStandardError();
                return errors.contains("the pause before the settings window began");
            }))
            << errors.toStdString();
        process.terminate();  // within the pause, which only the quit ends
        ASSERT_TRUE(process.waitForFinished(test::hangLimitMs()));
        errors += process.readAllStandardError();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
        EXPECT_FALSE(errors.contains("the settings window is asked for")) << errors.toStdString();
    }
}

// A stored value nested 200000 deep once crashed every start (SIGSEGV) while the store wrote it
// back. The real start now stays up, says which setting stopped it, and ends cleanly with the
// file as it was.
TEST(KovaDj, aStartStoppedByAStoredSettingNamesItAndLeavesTheFileAlone) {
    const test::TempDir dir;
    const auto file = dir / "Settings.json";
    const std::string text = "{\"ui.deckMode\": \"vinyl\", \"x\": " + std::string(200000, '[') +
                             std::string(200000, ']') + "}";
    std::ofstream(file, std::ios::binary) << text;
    QProcess process;
    startOn(process, dir, {}, QProcess::SeparateChannels);
    ASSERT_TRUE(process.waitForStarted(test::hangLimitMs()));
    QByteArray errors;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            errors += process.readAllStandardError();
            return errors.contains("could not start") || process.state() != QProcess::Running;
        }));
    EXPECT_TRUE(errors.contains("KOVA DJ could not start: The setting \"x\" in ")) << errors.toStdString();
    // It runs on in its event loop, showing the failure: whatever its start set going has run
    // once it answers a later start (handed nothing, it only raises its window).
    EXPECT_TRUE(SingleInstance::handOver(SingleInstance::serverName(dir.path()), {}, test::hangLimitMs()));
    ASSERT_EQ(process.state(), QProcess::Running);
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(test::hangLimitMs()));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), text);
}

// The real executable playing through ALSA's default device of a configuration of its own, which
// writes what it plays to a pipe (ALSA's file plug-in). A reader that goes away no longer ends
// the process (SIGPIPE, with everything unsaved): the output just stops. One that stops reading
// no longer holds up SIGTERM: the device's write never returns, and the quit, which stopped the
// output by waiting for it, waited with it.
TEST(KovaDj, anOutputWritingToAPipeNeitherEndsTheProcessNorHoldsUpItsQuit) {
    for (const bool readerGoes : {true, false}) {
        SCOPED_TRACE(readerGoes ? "the pipe's reader goes" : "the pipe's reader stops reading");
        const test::TempDir dir;
        const std::filesystem::path pipe = dir / "output.pipe";
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        const std::filesystem::path config = dir / "alsa.conf";
        std::ofstream(config) << "pcm.default { type file slave.pcm { type null } file \"" << pipe.string()
                              << "\" format \"raw\" }\n";
        // Open for reading and writing: the device's open finds a reader at once.
        int reader = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
        ASSERT_GT(capacity, 0);
        const auto queued = [reader] {
            int bytes = 0;
            return ::ioctl(reader, FIONREAD, &bytes) == 0 ? bytes : 0;
        };

        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("ALSA_CONFIG_PATH", QString::fromStdString(config.string()));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(KOVA_DJ_EXECUTABLE, {"-KOVADataDir", QString::fromStdString((dir / "data").string())});
        ASSERT_TRUE(process.waitForStarted(test::hangLimitMs()));
        const auto rendering = [&] { return test::runsThreadNamed(process.processId(), AlsaDeviceProvider::renderThreadName); };
        ASSERT_TRUE(test::waitUntil([&] { return queued() > 0 && rendering(); })) << "the output never played";
        if (readerGoes) {
            ::close(reader);
            reader = -1;
            ASSERT_TRUE(test::waitUntil([&] { return process.state() != QProcess::Running || !rendering(); }));
            EXPECT_EQ(process.state(), QProcess::Running) << "the process ended when its output's pipe closed";
        } else {
            ASSERT_TRUE(test::waitUntil([&] { return queued() >= capacity; }));
        }
        process.terminate();  // SIGTERM
        EXPECT_TRUE(process.waitForFinished(test::hangLimitMs())) << "the quit waited for the device";
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
        if (reader >= 0) ::close(reader);
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(test::hangLimitMs());
        }
    }
}

}  // namespace
}  // namespace kova
