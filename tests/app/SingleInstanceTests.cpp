// One running KOVA DJ per data folder: the socket hand-over in process, and the real executable
// started twice on one folder.
#include <QLocalServer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "AppModelTestSupport.h"
#include "library/LibraryStore.h"
#include "AppEntry.h"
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
    std::thread client([&] { result = SingleInstance::handOver(name, paths, 5000) ? 1 : 0; });
    test::waitUntil([&] { return result.load() >= 0; }, std::chrono::seconds(10));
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
    // A killed process's socket is in the way: the first start takes it over.
    leaveStaleSocket(SingleInstance::serverName(data));

    QProcess first;
    startKovaDj(first, data);
    ASSERT_TRUE(first.waitForStarted(5000));
    ASSERT_TRUE(test::waitUntil([&] { return std::filesystem::exists(data / "Library.sqlite"); },
                                std::chrono::seconds(15)));
    QTest::qWait(500);

    test::writeTone(dir / "handed.wav", 1.0);
    {
        std::ofstream script(dir / "Handed.kovadj");
        script << "automation \"Handed\" {\n}\n";
    }
    QProcess second;
    startKovaDj(second, data, {QString::fromStdString((dir / "Handed.kovadj").string()),
                               QString::fromStdString((dir / "handed.wav").string())});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    // The running one imported the audio file it was handed: only it writes this library.
    EXPECT_TRUE(test::waitUntil([&] { return trackCount(data) == 1; }, std::chrono::seconds(15)));
    EXPECT_EQ(first.state(), QProcess::Running);

    first.terminate();
    ASSERT_TRUE(first.waitForFinished(10000));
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
    // The exit code once the process ended within the time; none while it runs.
    std::optional<int> waitForExit(std::chrono::milliseconds time) {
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
        return waitForExit(std::chrono::seconds(10));
    }

private:
    pid_t pid_ = -1;
    bool started_ = false;
    std::optional<int> status_;
};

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

bool libraryMade(const std::filesystem::path& data) {
    const bool made = test::waitUntil([&] { return std::filesystem::exists(data / "Library.sqlite"); },
                                      std::chrono::seconds(15));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return made;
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
    const struct {
        const char* what;
        Environment first, second;
    } cases[] = {
        {"runtime folder, then none", {{"XDG_RUNTIME_DIR", (dir / "run").string()}}, {{"XDG_RUNTIME_DIR", std::nullopt}}},
        {"none, then a runtime folder", {{"XDG_RUNTIME_DIR", std::nullopt}}, {{"XDG_RUNTIME_DIR", (dir / "run").string()}}},
        {"none, two temporary folders",
         {{"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", (dir / "tmp-a").string()}},
         {{"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", (dir / "tmp-b").string()}}},
    };
    test::writeTone(dir / "handed.wav", 1.0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path data = dir / c.what;
        RawStart first({"-KOVADataDir", data.string()}, c.first);
        ASSERT_TRUE(first.started());
        ASSERT_TRUE(libraryMade(data));
        RawStart second({"-KOVADataDir", data.string(), (dir / "handed.wav").string()}, c.second);
        ASSERT_TRUE(second.started());
        EXPECT_EQ(second.waitForExit(std::chrono::seconds(20)), 0) << "the second start ran beside the first";
        EXPECT_TRUE(test::waitUntil([&] { return trackCount(data) == 1; }, std::chrono::seconds(15)));
        EXPECT_TRUE(first.running());
        EXPECT_EQ(first.terminate(), 0);
    }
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
    EXPECT_TRUE(test::waitUntil([&] { return trackCount(data) == 1; }, std::chrono::seconds(20)))
        << "the command line's file was not imported";
    RawStart second({"-KOVADataDir", data.string(), two.string()}, {});
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.waitForExit(std::chrono::seconds(20)), 0);
    EXPECT_TRUE(test::waitUntil([&] { return trackCount(data) == 2; }, std::chrono::seconds(15)))
        << "the handed-over file was not imported";
    std::vector<std::string> expected{one.string(), two.string()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(libraryPaths(data), expected);
    EXPECT_EQ(first.terminate(), 0);
}

}  // namespace
}  // namespace kova
