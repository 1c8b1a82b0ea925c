// One running KOVA DJ per data folder: the socket hand-over in process, and the real executable
// started twice on one folder.
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <thread>

#include "AppModelTestSupport.h"
#include "library/LibraryStore.h"
#include "AppEntry.h"
#include "support/ProcessThreads.h"
#include "shell/AppModel.h"
#include "shell/MainWindow.h"
#include "shell/SingleInstance.h"

namespace kova {
namespace {

// Leaves a socket file nobody listens on, as a killed process does.
void leaveStaleSocket(const QString& name) {
    const std::string path = name.toStdString();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(std::filesystem::exists(path));
}

// Runs the blocking hand-over off the main thread while the main thread's event loop serves it.
bool handOverServed(const QString& name, const std::vector<std::filesystem::path>& paths) {
    std::atomic<int> result{-1};
    std::thread client([&] { result = SingleInstance::handOver(name, paths, test::hangLimitMs()) ? 1 : 0; });
    test::waitUntil([&] { return result.load() >= 0; });
    client.join();
    return result == 1;
}

TEST(SingleInstance, aRunningEntryOpensWhatASecondStartHandsOver) {
    const test::TempDir dir;
    AppEntry::Options options;
    options.launch = LaunchOptions::fromArguments({"kova-dj", "-KOVADataDir", (dir / "data").string(), "-KOVASilent", "YES"});
    options.makeModel = [](const LaunchOptions& launch) { return std::make_unique<AppModel>(launch, test::testServices()); };
    AppEntry entry(std::move(options));
    ASSERT_NE(entry.model(), nullptr);
    entry.model()->start();

    const QString name = QString::fromStdString((dir / "instance").string());
    SingleInstance instance;
    ASSERT_EQ(instance.listen(name), SingleInstance::Listen::listening);
    QObject::connect(&instance, &SingleInstance::openRequested, &entry,
                     [&entry](const std::vector<std::filesystem::path>& paths) { entry.raiseAndOpen(paths); });

    {
        std::ofstream script(dir / "Build Up.kovadj");
        script << "automation \"Build Up\" {\n}\n";
    }
    const std::size_t documents = entry.model()->documents().size();
    ASSERT_TRUE(handOverServed(name, {dir / "Build Up.kovadj"}));
    ASSERT_TRUE(test::waitUntil([&] { return entry.model()->documents().size() == documents + 1; }));
    EXPECT_EQ(entry.model()->documents().back().name, "Build Up");
    EXPECT_EQ(entry.model()->section(), AppSection::automation);
    EXPECT_TRUE(entry.mainWindow().isVisible());

    // A second listener on the same name sees the live one and stays out.
    SingleInstance second;
    EXPECT_EQ(second.listen(name), SingleInstance::Listen::taken);
    entry.shutdown();
}

TEST(SingleInstance, aStaleSocketIsTakenOverAndNobodyListeningMeansNoHandOver) {
    const test::TempDir dir;
    const QString name = QString::fromStdString((dir / "instance").string());
    EXPECT_FALSE(SingleInstance::handOver(name, {dir / "a.wav"}, 500));
    leaveStaleSocket(name);
    EXPECT_FALSE(SingleInstance::handOver(name, {dir / "a.wav"}, 500));
    SingleInstance instance;
    ASSERT_EQ(instance.listen(name), SingleInstance::Listen::listening);
    std::vector<std::filesystem::path> received;
    QObject::connect(&instance, &SingleInstance::openRequested,
                     [&](const std::vector<std::filesystem::path>& paths) { received = paths; });
    // Relative paths arrive absolute: the running process has its own working folder.
    ASSERT_TRUE(handOverServed(name, {"a.wav"}));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], std::filesystem::current_path() / "a.wav");
}

TEST(SingleInstance, theNameDependsOnTheDataFolderOnly) {
    EXPECT_EQ(SingleInstance::serverName("/music/kova"), SingleInstance::serverName("/music/./kova/"));
    EXPECT_NE(SingleInstance::serverName("/music/kova"), SingleInstance::serverName("/music/other"));

    // Not on the environment: a start with another runtime or temporary folder meets the first.
    const test::TempDir dir;
    std::filesystem::create_directories(dir / "data");
    std::filesystem::create_directories(dir / "run");
    std::filesystem::create_directories(dir / "tmp");
    const QString name = SingleInstance::serverName(dir / "data");
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray temporary = qgetenv("TMPDIR");
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString((dir / "run").string()));
    qputenv("TMPDIR", QByteArray::fromStdString((dir / "tmp").string()));
    const QString elsewhere = SingleInstance::serverName(dir / "data");
    qunsetenv("XDG_RUNTIME_DIR");
    const QString noRuntime = SingleInstance::serverName(dir / "data");
    runtime.isNull() ? qunsetenv("XDG_RUNTIME_DIR") : qputenv("XDG_RUNTIME_DIR", runtime);
    temporary.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", temporary);
    EXPECT_EQ(elsewhere.toStdString(), name.toStdString());
    EXPECT_EQ(noRuntime.toStdString(), name.toStdString());
    // Nor on the path that names the folder: a link to it is the same folder.
    std::filesystem::create_directory_symlink(dir / "data", dir / "linked");
    EXPECT_EQ(SingleInstance::serverName(dir / "linked").toStdString(), name.toStdString());
}

QProcess* startKovaDj(QProcess& process, const std::filesystem::path& data, const QStringList& files = {}) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(KOVA_DJ_EXECUTABLE,
                  QStringList{"-KOVASilent", "YES", "-KOVADataDir", QString::fromStdString(data.string())} + files);
    return &process;
}

std::size_t trackCount(const std::filesystem::path& data) {
    try {
        LibraryStore library(data / "Library.sqlite");
        return library.tracks(TrackQuery{}).size();
    } catch (const std::exception&) {
        return 0;
    }
}

TEST(SingleInstanceProcess, aSecondStartHandsItsFilesToTheFirstAndExits) {
    const test::TempDir dir;
    const std::filesystem::path data = dir / "data";
    std::filesystem::create_directories(data);
    // A killed process's socket, named in the lock file it left, is in the way: the first start
    // takes the folder over.
    const QString stale = QString::fromStdString((dir / "stale").string());
    leaveStaleSocket(stale);
    std::ofstream(SingleInstance::lockFile(data)) << stale.toStdString() << "\n";

    QProcess first;
    startKovaDj(first, data);
    ASSERT_TRUE(first.waitForStarted(test::hangLimitMs()));
    // Its start-up, run from its event loop (which answers the hand-over), started the automation
    // scheduler's thread.
    ASSERT_TRUE(test::waitUntil([&] { return test::runsThreadNamed(first.processId(), "kova.automation"); }));

    test::writeTone(dir / "handed.wav", 1.0);
    {
        std::ofstream script(dir / "Handed.kovadj");
        script << "automation \"Handed\" {\n}\n";
    }
    QProcess second;
    startKovaDj(second, data, {QString::fromStdString((dir / "Handed.kovadj").string()),
                               QString::fromStdString((dir / "handed.wav").string())});
    ASSERT_TRUE(second.waitForFinished(test::hangLimitMs()));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    // The running one imported the audio file it was handed: only it writes this library.
    EXPECT_TRUE(test::waitUntil([&] { return trackCount(data) == 1; }));
    EXPECT_EQ(first.state(), QProcess::Running);

    first.terminate();
    ASSERT_TRUE(first.waitForFinished(test::hangLimitMs()));
    EXPECT_EQ(first.exitCode(), 0);
}

// A start of the real executable from raw bytes and an environment of the test's choosing:
// QProcess takes its arguments as text, which cannot carry a file name that is not UTF-8.
class RawStart {
public:
    RawStart(const std::vector<std::string>& arguments, const std::map<std::string, std::optional<std::string>>& changes) {
        std::map<std::string, std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string pair = *entry;
            const std::size_t equals = pair.find('=');
            if (equals != std::string::npos) environment[pair.substr(0, equals)] = pair.substr(equals + 1);
        }
        environment["QT_QPA_PLATFORM"] = "offscreen";
        for (const auto& [key, value] : changes) {
            if (value) environment[key] = *value;
            else environment.erase(key);
        }
        std::vector<std::string> envText;
        for (const auto& [key, value] : environment) envText.push_back(key + "=" + value);
        std::vector<std::string> argText{KOVA_DJ_EXECUTABLE, "-KOVASilent", "YES"};
        argText.insert(argText.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv, envp;
        for (std::string& a : argText) argv.push_back(a.data());
        for (std::string& e : envText) envp.push_back(e.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        started_ = ::posix_spawn(&pid_, KOVA_DJ_EXECUTABLE, nullptr, nullptr, argv.data(), envp.data()) == 0;
    }
    RawStart(const RawStart&) = delete;
    RawStart& operator=(const RawStart&) = delete;
    ~RawStart() {
        if (running()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return started_; }
    bool running() const { return started_ && !status_; }
    pid_t pid() const { return pid_; }
    // The exit code once the process ended within the time; none while it runs.
    std::optional<int> waitForExit(std::chrono::milliseconds time = test::hangLimit()) {
        const auto deadline = std::chrono::steady_clock::now() + time;
        while (running()) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return status_;
    }
    std::optional<int> terminate() {
        if (running()) ::kill(pid_, SIGTERM);
        return waitForExit();
    }

private:
    pid_t pid_ = -1;
    bool started_ = false;
    std::optional<int> status_;
};

// The tracks of a library another process has open, read without writing anything to it.
std::int64_t tracksRead(const std::filesystem::path& data) {
    sqlite3* db = nullptr;
    std::int64_t count = -1;
    if (sqlite3_open_v2((data / "Library.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM tracks", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            count = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

std::vector<std::string> libraryPaths(const std::filesystem::path& data) {
    std::vector<std::string> paths;
    try {
        LibraryStore library(data / "Library.sqlite");
        for (const Track& track : library.tracks(TrackQuery{})) paths.push_back(track.path);
    } catch (const std::exception&) {
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The start has made its library and run its start-up from its event loop, which answers a
// hand-over: the start-up started the automation scheduler's thread.
bool startedUp(const RawStart& start, const std::filesystem::path& data) {
    return test::waitUntil([&] { return std::filesystem::exists(data / "Library.sqlite"); }) &&
           test::waitUntil([&] { return test::runsThreadNamed(start.pid(), "kova.automation"); });
}

// Starts on one data folder find each other through the folder, whatever their environment
// names as runtime or temporary folder: the second hands its file over and exits, and only the
// first writes the library.
TEST(SingleInstanceProcess, twoStartsFindEachOtherWithoutAShareableRuntimeFolder) {
    const test::TempDir dir;
    std::filesystem::create_directories(dir / "run");
    std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(dir / "tmp-a");
    std::filesystem::create_directories(dir / "tmp-b");
    using Environment = std::map<std::string, std::optional<std::string>>;
    const Environment twoTemporaryA{{"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", (dir / "tmp-a").string()}};
    const Environment twoTemporaryB{{"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", (dir / "tmp-b").string()}};
    // A file outside the data folder that the lock path names: never written.
    const std::filesystem::path outside = dir / "outside.txt";
    const auto lockPath = [](const std::filesystem::path& data) { return SingleInstance::lockFile(data); };
    const struct {
        const char* what;
        Environment first, second;
        std::function<void(const std::filesystem::path&)> lock;  // makes the lock path something else
    } cases[] = {
        {"runtime folder, then none",
         {{"XDG_RUNTIME_DIR", (dir / "run").string()}},
         {{"XDG_RUNTIME_DIR", std::nullopt}},
         {}},
        {"none, then a runtime folder",
         {{"XDG_RUNTIME_DIR", std::nullopt}},
         {{"XDG_RUNTIME_DIR", (dir / "run").string()}},
         {}},
        {"none, two temporary folders", twoTemporaryA, twoTemporaryB, {}},
        {"lock path a folder, two temporary folders", twoTemporaryA, twoTemporaryB,
         [&](const std::filesystem::path& data) { std::filesystem::create_directories(lockPath(data)); }},
        {"lock path a link out of the folder, two temporary folders", twoTemporaryA, twoTemporaryB,
         [&](const std::filesystem::path& data) { std::filesystem::create_symlink(outside, lockPath(data)); }},
        {"lock path a hard link, two temporary folders", twoTemporaryA, twoTemporaryB,
         [&](const std::filesystem::path& data) { std::filesystem::create_hard_link(outside, lockPath(data)); }},
    };
    test::writeTone(dir / "handed.wav", 1.0);
    const std::string outsideText = "a file of the user's own\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path data = dir / c.what;
        std::ofstream(outside, std::ios::trunc) << outsideText;
        if (c.lock) {
            std::filesystem::create_directories(data);
            c.lock(data);
        }
        RawStart first({"-KOVADataDir", data.string()}, c.first);
        ASSERT_TRUE(first.started());
        ASSERT_TRUE(startedUp(first, data));
        RawStart second({"-KOVADataDir", data.string(), (dir / "handed.wav").string()}, c.second);
        ASSERT_TRUE(second.started());
        EXPECT_EQ(second.waitForExit(), 0) << "the second start ran beside the first";
        EXPECT_TRUE(test::waitUntil([&] { return trackCount(data) == 1; }));
        EXPECT_TRUE(first.running());
        EXPECT_EQ(first.terminate(), 0);
        std::ifstream in(outside, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), outsideText);
    }
}

// A start that finds the folder held by a process that answers nobody (one quitting, killed or
// crashing) keeps trying the folder while it hands over; once the holder lets go, it is the
// running one and opens its file.
TEST(SingleInstanceProcess, aStartWaitingOnAHolderThatLetsGoBecomesTheRunningOne) {
    const test::TempDir dir;
    const std::filesystem::path data = dir / "data";
    std::filesystem::create_directories(data);
    test::writeTone(dir / "waited.wav", 1.0);
    // The holder is this process: the folder's lock and its rendezvous, never answering.
    const int lock = ::open(SingleInstance::lockFile(data).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    const QString name = SingleInstance::serverName(data);
    QLocalServer holder;
    if (name.startsWith('/')) QLocalServer::removeServer(name);
    else holder.setSocketOptions(QLocalServer::AbstractNamespaceOption);
    ASSERT_TRUE(holder.listen(name));

    RawStart start({"-KOVADataDir", data.string(), (dir / "waited.wav").string()}, {});
    ASSERT_TRUE(start.started());
    // The gate: the start found the folder held and is handing its file over.
    ASSERT_TRUE(holder.waitForNewConnection(test::hangLimitMs()));
    delete holder.nextPendingConnection();  // unanswered
    holder.close();
    ::close(lock);

    // Its library open in write-ahead mode first: read beside it from then on, never written
    // while the start makes it (a library this test made would be no sign of the start either).
    ASSERT_TRUE(test::waitUntil([&] { return std::filesystem::exists(data / "Library.sqlite-wal"); }))
        << "the start that waited did not become the running one";
    EXPECT_TRUE(test::waitUntil([&] { return tracksRead(data) == 1; }))
        << "the start that waited did not open its file";
    EXPECT_TRUE(start.running());
    EXPECT_EQ(start.terminate(), 0);
}

// Any name the file system holds opens: from the command line and handed over by a second start,
// by its bytes, also when they are not UTF-8.
TEST(SingleInstanceProcess, aFileNamedWithBytesThatAreNotUTF8Opens) {
    const test::TempDir dir;
    const std::filesystem::path data = dir / "data";
    const std::filesystem::path one = dir / "Tone \xff\xfe one.wav";
    const std::filesystem::path two = dir / "Tone \xe9 two.wav";
    test::writeTone(one, 1.0);
    test::writeTone(two, 1.0);
    RawStart first({"-KOVADataDir", data.string(), one.string()}, {});
    ASSERT_TRUE(first.started());
    EXPECT_TRUE(test::waitUntil([&] { return trackCount(data) == 1; }))
        << "the command line's file was not imported";
    RawStart second({"-KOVADataDir", data.string(), two.string()}, {});
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.waitForExit(), 0);
    EXPECT_TRUE(test::waitUntil([&] { return trackCount(data) == 2; }))
        << "the handed-over file was not imported";
    std::vector<std::string> expected{one.string(), two.string()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(libraryPaths(data), expected);
    EXPECT_EQ(first.terminate(), 0);
}

}  // namespace
}  // namespace kova
