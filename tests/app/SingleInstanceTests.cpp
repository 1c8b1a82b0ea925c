// One running KOVA DJ per data folder: the socket hand-over in process, and the real executable
// started on one folder through other paths, mounts and network namespaces, and by other users.
#include <QCoreApplication>
#include <QEvent>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <thread>

#include "AppEntry.h"
#include "AppModelTestSupport.h"
#include "shell/AppModel.h"
#include "shell/MainWindow.h"
#include "shell/SingleInstance.h"
#include "support/DirectionNames.h"
#include "support/HangLimit.h"
#include "support/OtherUser.h"
#include "support/UnixSocket.h"

namespace kova {
namespace {

// Leaves a socket file nobody listens on, as a killed process does.
void leaveStaleSocket(const QString& name) {
    const std::string path = name.toStdString();
    const int fd = test::UnixSocketPath(path).bind(false);
    ASSERT_GE(fd, 0) << path;
    ::close(fd);
    ASSERT_TRUE(std::filesystem::exists(path));
}

int hangLimitMs() { return static_cast<int>(test::hangLimit().count()); }

// Counts the socket notifications this thread's event loop delivers: each is a listener of this
// process reading what a peer sent it, or a peer arriving.
class SocketActivity final : public QObject {
public:
    SocketActivity() { QCoreApplication::instance()->installEventFilter(this); }
    ~SocketActivity() override { QCoreApplication::instance()->removeEventFilter(this); }
    std::uint64_t count() const { return count_; }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::SockAct) ++count_;
        return false;
    }

private:
    std::uint64_t count_ = 0;
};

// Runs `work` (a peer of this process: a start, a sender) on a thread of its own while this
// thread's event loop serves the listeners it talks to, and returns what it returned. A hand-over
// of tens of MiB may take longer than a hang limit in all on a loaded machine: the wait gives up
// only once this process's sockets have been still for a whole hang limit. The peer's own socket
// waits end after that long without progress too, so it is joined at once either way.
int servedWhile(const std::function<int()>& work) {
    std::atomic<bool> done{false};
    int result = -1;
    std::thread peer([&] {
        result = work();
        done = true;
    });
    const SocketActivity activity;
    std::uint64_t seen = activity.count();
    auto stillSince = std::chrono::steady_clock::now();
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(5);
        if (activity.count() != seen) {
            seen = activity.count();
            stillSince = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - stillSince > test::hangLimit()) {
            ADD_FAILURE() << "the peer's exchange with this process hung";
            break;
        }
    }
    peer.join();
    return result;
}

// Runs the blocking hand-over off the main thread while the main thread's event loop serves it.
bool handOverServed(const QString& name, const std::vector<std::filesystem::path>& paths) {
    return servedWhile([&] { return SingleInstance::handOver(name, paths, hangLimitMs()) ? 1 : 0; }) == 1;
}

// A hand-over written field by field: the working folder, then the count and the names.
std::string rawHandOver(const std::string& folder, std::uint32_t count, const std::vector<std::string>& names) {
    std::string message;
    const auto size = [&](std::uint64_t n) {
        for (int shift = 24; shift >= 0; shift -= 8) message += static_cast<char>((n >> shift) & 0xFF);
    };
    size(folder.size());
    message += folder;
    size(count);
    for (const std::string& name : names) {
        size(name.size());
        message += name;
    }
    return message;
}

// Sends `message` straight to the socket file at `socketPath` and reads the answer, on a thread
// of its own while this thread's event loop serves a listener of this process: the byte the
// listener answered with, -1 when it closed without one, -3 when it could not be reached.
int rawAnswer(const std::string& socketPath, const std::string& message) {
    return servedWhile([&] {
        const int fd = test::UnixSocketPath(socketPath).connect();
        if (fd < 0) return -3;
        // Each wait below ends after a hang limit without progress.
        const timeval limit{static_cast<time_t>(hangLimitMs() / 1000), 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        for (std::string_view rest = message; !rest.empty();) {
            const ssize_t sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (sent <= 0) break;  // dropped: the rest is refused
            rest.remove_prefix(static_cast<std::size_t>(sent));
        }
        char byte = 0;
        const ssize_t got = ::recv(fd, &byte, 1, 0);
        ::close(fd);
        return got == 1 ? int(byte) : -1;
    });
}

// A data folder this process holds, and what the hand-overs to it delivered.
struct HeldFolder {
    test::TempDir dir;
    std::filesystem::path data = dir / "data";
    SingleInstance holder;
    bool claimed = false;
    std::vector<std::filesystem::path> received;
    int deliveries = 0;

    HeldFolder() {
        std::filesystem::create_directories(data);
        claimed = holder.claim(data) == SingleInstance::Claim::claimed;
        QObject::connect(&holder, &SingleInstance::openRequested, [this](const std::vector<std::filesystem::path>& paths) {
            received = paths;
            ++deliveries;
        });
    }
};

// A second start on a data folder this process holds, on a thread of its own while this thread's
// event loop serves the holder: how its hand-over of `paths` ended (a SingleInstance::HandOver),
// or 100 when it found the folder free; `refusal` says why it was refused.
int secondStartHandsOver(const std::filesystem::path& data, const std::vector<std::filesystem::path>& paths,
                         std::string& refusal) {
    return servedWhile([&] {
        SingleInstance second;
        if (second.claim(data) != SingleInstance::Claim::taken) return 100;
        const SingleInstance::HandOver outcome = second.handOverToHolder(data, paths, hangLimitMs());
        refusal = second.refusal();
        return static_cast<int>(outcome);
    });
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

// As many paths as a file manager passes for a folder of tracks, each a long name and some not
// UTF-8, some relative: a list of over a megabyte was dropped whole, and the second start then
// waited for an answer that never came.
TEST(SingleInstance, aHandOverOfTwentyThousandPathsArrivesWhole) {
    const test::TempDir dir;
    const QString name = QString::fromStdString((dir / "instance").string());
    SingleInstance instance;
    ASSERT_EQ(instance.listen(name), SingleInstance::Listen::listening);
    std::vector<std::filesystem::path> received;
    int deliveries = 0;
    QObject::connect(&instance, &SingleInstance::openRequested, [&](const std::vector<std::filesystem::path>& paths) {
        received = paths;
        ++deliveries;
    });
    const std::filesystem::path folder = "/home/dj/Music/Crates to sort/2024 summer sets, the long ones";
    std::vector<std::filesystem::path> sent, expected;
    for (int i = 0; i < 20000; ++i) {
        std::string file = "Track " + std::to_string(i) + " - An Artist feat. Another - A Title (Extended Mix)";
        if (i % 1000 == 7) file += " \xff\xfe";  // bytes that are no UTF-8
        file += ".flac";
        if (i % 500 == 3) {
            sent.emplace_back(file);
            expected.push_back(std::filesystem::current_path() / file);
        } else {
            sent.push_back(folder / file);
            expected.push_back(folder / file);
        }
    }
    ASSERT_TRUE(handOverServed(name, sent));
    EXPECT_EQ(deliveries, 1);
    ASSERT_EQ(received.size(), expected.size());
    EXPECT_EQ(received, expected);
}

// The hand-over is bounded at 64 MiB, its fields' sizes and the working folder included. A start
// whose names fill it exactly hands them over whole; one a byte past it is refused at once with
// the reason, sending nothing, where it waited out the whole time on a holder that drops such a
// message and then said only that the holder does not answer. The holder, sent a message a byte
// past the bound anyway, drops it unanswered and goes on serving.
TEST(SingleInstance, aHandOverAtItsBoundArrivesAndOneByteOverIsRefusedOnBothSides) {
    HeldFolder held;
    ASSERT_TRUE(held.claimed);
    const test::TempDir& dir = held.dir;
    const std::filesystem::path& data = held.data;
    std::vector<std::filesystem::path>& received = held.received;
    const int& deliveries = held.deliveries;
    constexpr std::size_t bound = std::size_t{64} << 20;
    // One path after the working folder, each behind four bytes of size, and the count.
    const std::size_t room = bound - 12 - std::filesystem::current_path().string().size();
    const auto secondStart = [&](const std::filesystem::path& path, std::string& refusal) {
        return secondStartHandsOver(data, {path}, refusal);
    };

    const std::filesystem::path atBound("/" + std::string(room - 1, 'a'));
    std::string refusal;
    ASSERT_EQ(secondStart(atBound, refusal), static_cast<int>(SingleInstance::HandOver::handedOver)) << refusal;
    ASSERT_TRUE(test::waitUntil([&] { return deliveries == 1; }));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].native().size(), atBound.native().size());
    EXPECT_EQ(received[0], atBound);
    received.clear();

    const std::filesystem::path overBound("/" + std::string(room, 'a'));
    EXPECT_EQ(secondStart(overBound, refusal), static_cast<int>(SingleInstance::HandOver::refused));
    EXPECT_NE(refusal.find("too many"), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("64 MiB"), std::string::npos) << refusal;
    EXPECT_FALSE(SingleInstance::handOver(SingleInstance::serverName(data), {overBound}, hangLimitMs()));
    EXPECT_EQ(deliveries, 1);

    // A message a byte past the bound written straight to the socket: no folder, one path.
    const int answer = rawAnswer(SingleInstance::serverName(data).toStdString(),
                                 rawHandOver("", 1, {std::string(bound + 1 - 12, '/')}));
    ASSERT_NE(answer, -3) << "could not reach the holder";
    EXPECT_EQ(answer, -1) << "acknowledged a hand-over past the bound";
    EXPECT_EQ(deliveries, 1);
    EXPECT_TRUE(held.holder.isListening());
    ASSERT_TRUE(handOverServed(SingleInstance::serverName(data), {dir / "a.wav"}));
    EXPECT_EQ(deliveries, 2);
    EXPECT_EQ(received, std::vector<std::filesystem::path>{dir / "a.wav"});
}

// The names of one hand-over are bounded too, at 640 Ki: Linux holds a command line's arguments
// with their pointers to 6 MiB, so none carries more. So are the paths the holder makes of them,
// each relative name joined to the sender's working folder, at 64 MiB like the message. A start
// at the count's bound hands its names over whole; one past it, or one whose relative names in a
// long working folder make more than 64 MiB of paths, is refused at once with the reason. The
// holder drops such a message written to it anyway, unanswered, and goes on serving: one message
// of millions of one-byte names grew it by gigabytes, and a long folder sent once was joined to
// every name.
TEST(SingleInstance, theNamesOfAHandOverAndThePathsMadeOfThemAreBoundedOnBothSides) {
    HeldFolder held;
    ASSERT_TRUE(held.claimed);
    const test::TempDir& dir = held.dir;
    const std::filesystem::path& data = held.data;
    const int& deliveries = held.deliveries;
    constexpr std::uint32_t names = 640 * 1024;
    std::string refusal;
    const std::vector<std::filesystem::path> atBound(names, "/n");
    ASSERT_EQ(secondStartHandsOver(data, atBound, refusal), static_cast<int>(SingleInstance::HandOver::handedOver))
        << refusal;
    ASSERT_TRUE(test::waitUntil([&] { return deliveries == 1; }));
    EXPECT_EQ(held.received.size(), names);

    std::vector<std::filesystem::path> overBound = atBound;
    overBound.emplace_back("/n");
    EXPECT_EQ(secondStartHandsOver(data, overBound, refusal), static_cast<int>(SingleInstance::HandOver::refused));
    EXPECT_NE(refusal.find("too many"), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("more than 655360 of them"), std::string::npos) << refusal;

    // 20,000 one-letter names in a working folder of 4,000 bytes: 80 MB of paths. The folder is
    // made up to that length wherever the temporary folder lies, under the 4,096 bytes a path
    // may take.
    std::filesystem::path deep = dir.path();
    for (char level = 'a'; deep.string().size() < 4000; ++level) {
        const std::size_t room = 4000 - deep.string().size() - 1;
        deep /= std::string(std::min<std::size_t>(250, std::max<std::size_t>(room, 1)), level);
    }
    std::filesystem::create_directories(deep);
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(deep);
    const int longFolder = secondStartHandsOver(data, std::vector<std::filesystem::path>(20000, "x"), refusal);
    std::filesystem::current_path(before);
    EXPECT_EQ(longFolder, static_cast<int>(SingleInstance::HandOver::refused));
    EXPECT_NE(refusal.find("their names take more than 64 MiB"), std::string::npos) << refusal;
    EXPECT_EQ(deliveries, 1);

    const std::string socketPath = SingleInstance::serverName(data).toStdString();
    const struct {
        const char* what;
        std::string message;
    } raw[] = {
        {"a name past the count", rawHandOver("/", names + 1, std::vector<std::string>(names + 1, "x"))},
        {"a long folder joined to each name", rawHandOver("/" + std::string(1 << 20, 'f'), 100,
                                                          std::vector<std::string>(100, "x"))},
    };
    for (const auto& r : raw) {
        SCOPED_TRACE(r.what);
        const int answer = rawAnswer(socketPath, r.message);
        ASSERT_NE(answer, -3) << "could not reach the holder";
        EXPECT_EQ(answer, -1) << "acknowledged a hand-over past its bounds";
    }
    EXPECT_EQ(deliveries, 1);
    ASSERT_TRUE(handOverServed(SingleInstance::serverName(data), {dir / "a.wav"}));
    EXPECT_EQ(deliveries, 2);
    EXPECT_EQ(held.received, std::vector<std::filesystem::path>{dir / "a.wav"});
}

// A connection that sends nothing, or stops part-way through its hand-over, is dropped once it
// has been idle for the limit (made short here), and the holder goes on serving. Such a
// connection was kept for good, with its descriptor.
TEST(SingleInstance, aConnectionIdlePastItsLimitIsDroppedAndTheHolderGoesOnServing) {
    const test::TempDir dir;
    const QString name = QString::fromStdString((dir / "instance").string());
    SingleInstance holder;
    holder.setIdleLimit(std::chrono::milliseconds(50));
    ASSERT_EQ(holder.listen(name), SingleInstance::Listen::listening);
    std::vector<std::filesystem::path> received;
    QObject::connect(&holder, &SingleInstance::openRequested,
                     [&](const std::vector<std::filesystem::path>& paths) { received = paths; });
    const std::string path = name.toStdString();
    std::vector<int> idle;
    for (const std::string& sent : {std::string(), std::string("\0\0", 2)}) {
        const int fd = test::UnixSocketPath(path).connect();
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(sent.size()));
        idle.push_back(fd);
    }
    const auto closedByHolder = [](int fd) {
        char byte = 0;
        return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
    };
    EXPECT_TRUE(test::waitUntil([&] { return std::all_of(idle.begin(), idle.end(), closedByHolder); }))
        << "an idle connection was kept";
    for (const int fd : idle) ::close(fd);
    // A short limit would drop a hand-over whose sender a loaded machine held up between its
    // connection and its message.
    holder.setIdleLimit(test::hangLimit());
    ASSERT_TRUE(handOverServed(name, {dir / "a.wav"}));
    EXPECT_EQ(received, std::vector<std::filesystem::path>{dir / "a.wav"});
}

// A start run from a folder that was removed cannot make its relative paths absolute: it hands
// the others over instead of ending on the error.
TEST(SingleInstance, aSenderWhoseWorkingFolderIsGoneHandsOverItsAbsolutePaths) {
    const test::TempDir dir;
    const QString name = QString::fromStdString((dir / "instance").string());
    SingleInstance instance;
    ASSERT_EQ(instance.listen(name), SingleInstance::Listen::listening);
    std::vector<std::filesystem::path> received;
    QObject::connect(&instance, &SingleInstance::openRequested,
                     [&](const std::vector<std::filesystem::path>& paths) { received = paths; });
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::create_directories(dir / "gone");
    std::filesystem::current_path(dir / "gone");
    std::filesystem::remove(dir / "gone");
    const bool handed = handOverServed(name, {"relative.wav", dir / "absolute.wav"});
    std::filesystem::current_path(before);
    ASSERT_TRUE(handed);
    EXPECT_EQ(received, std::vector<std::filesystem::path>{dir / "absolute.wav"});
}

// The rendezvous lies in the data folder, named the same however the folder's path is spelt and
// whatever the environment names as runtime or temporary folder.
TEST(SingleInstance, theNameDependsOnTheDataFolderOnly) {
    EXPECT_EQ(SingleInstance::serverName("/music/kova"), SingleInstance::serverName("/music/./kova/"));
    EXPECT_NE(SingleInstance::serverName("/music/kova"), SingleInstance::serverName("/music/other"));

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
}

// A data folder named with a direction override that cannot be used (a file stands at its path):
// the refusal the start failure shows quotes the path in its logical order, set apart from the
// sentence, instead of reversing it and the reason after it.
TEST(SingleInstance, aRefusalQuotesAFolderNamedWithDirectionControlsInItsLogicalOrder) {
    const test::TempDir dir;
    std::vector<test::Shown> shown;
    for (const std::string& name : test::directionNames) {
        std::ofstream(dir / name) << "not a folder";
        SingleInstance instance;
        ASSERT_EQ(instance.claim(dir / name), SingleInstance::Claim::refused);
        EXPECT_NE(instance.refusal().find("cannot be opened"), std::string::npos) << instance.refusal();
        shown.push_back(test::given("the refusal of " + name, QString::fromStdString(instance.refusal())));
    }
    EXPECT_TRUE(test::readInOrder(shown));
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

// The paths of the tracks in a library another process has open, read without writing anything
// to it: a store opened here would make or migrate the library beside the process opening it.
std::vector<std::string> libraryPaths(const std::filesystem::path& data) {
    std::vector<std::string> paths;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((data / "Library.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT path FROM tracks", -1, &statement, nullptr) == SQLITE_OK)
            while (sqlite3_step(statement) == SQLITE_ROW)
                paths.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::size_t trackCount(const std::filesystem::path& data) { return libraryPaths(data).size(); }

// Whether a KOVA DJ serves the data folder's rendezvous: an empty hand-over (a raise) answered.
// Asked again and again until it holds, so a second is a poll's interval, not a limit: a listener
// that never answers (one bound first by another process) must not hold the poll for good.
bool answers(const std::filesystem::path& data) {
    return SingleInstance::handOver(SingleInstance::serverName(data), {}, 1000);
}

TEST(SingleInstanceProcess, aSecondStartHandsItsFilesToTheFirstAndExits) {
    const test::TempDir dir;
    const std::filesystem::path data = dir / "data";
    std::filesystem::create_directories(data);
    // A killed process's socket file is in the way at the rendezvous: the first start takes the
    // folder over.
    leaveStaleSocket(SingleInstance::serverName(data));

    QProcess first;
    startKovaDj(first, data);
    ASSERT_TRUE(first.waitForStarted(hangLimitMs()));
    ASSERT_TRUE(test::waitUntil([&] { return answers(data) || first.state() != QProcess::Running; }));
    ASSERT_EQ(first.state(), QProcess::Running);

    test::writeTone(dir / "handed.wav", 1.0);
    {
        std::ofstream script(dir / "Handed.kovadj");
        script << "automation \"Handed\" {\n}\n";
    }
    QProcess second;
    startKovaDj(second, data, {QString::fromStdString((dir / "Handed.kovadj").string()),
                               QString::fromStdString((dir / "handed.wav").string())});
    ASSERT_TRUE(second.waitForFinished(hangLimitMs()));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    // The running one imported the audio file it was handed: only it writes this library.
    EXPECT_TRUE(test::waitUntil([&] { return trackCount(data) == 1; }));
    EXPECT_EQ(first.state(), QProcess::Running);

    first.terminate();
    ASSERT_TRUE(first.waitForFinished(hangLimitMs()));
    EXPECT_EQ(first.exitCode(), 0);
}

using test::becomeUser;
using test::nobodyGroup;
using test::nobodyUser;

// How a start is placed: a network namespace of its own, a mount namespace of its own in which a
// folder is bound on a second path, another user; its standard error read by the test.
struct Placement {
    bool ownNetwork = false;
    std::optional<std::pair<std::filesystem::path, std::filesystem::path>> bind;  // folder, mount point
    bool asNobody = false;
    bool readErrors = false;
    std::optional<rlim_t> openFiles;  // the most descriptors it may hold open
};

// What a child exits with when the placement could not be made here.
constexpr int placementFailed = 125;

// A start of the real executable from raw bytes and an environment of the test's choosing:
// QProcess takes its arguments as text, which cannot carry a file name that is not UTF-8.
class RawStart {
public:
    RawStart(const std::vector<std::string>& arguments,
             const std::map<std::string, std::optional<std::string>>& changes, const Placement& placement = {}) {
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
        const std::string from = placement.bind ? placement.bind->first.string() : std::string();
        const std::string to = placement.bind ? placement.bind->second.string() : std::string();
        const uid_t user = nobodyUser();
        const gid_t group = nobodyGroup();
        int errors[2] = {-1, -1};
        if (placement.readErrors && ::pipe2(errors, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only system calls from here on: other threads of the test may hold any lock.
            if (errors[1] >= 0) ::dup2(errors[1], STDERR_FILENO);
            const int flags = (placement.ownNetwork ? CLONE_NEWNET : 0) | (placement.bind ? CLONE_NEWNS : 0);
            if (flags != 0 && ::unshare(flags) != 0) ::_exit(placementFailed);
            if (placement.bind && (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                                   ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0))
                ::_exit(placementFailed);
            if (placement.asNobody && !becomeUser(user, group)) ::_exit(placementFailed);
            if (placement.openFiles) {
                const rlimit files{*placement.openFiles, *placement.openFiles};
                if (::setrlimit(RLIMIT_NOFILE, &files) != 0) ::_exit(placementFailed);
            }
            ::execve(KOVA_DJ_EXECUTABLE, argv.data(), envp.data());
            ::_exit(127);
        }
        if (errors[1] >= 0) ::close(errors[1]);
        errors_ = errors[0];
        started_ = pid_ > 0;
    }
    RawStart(const RawStart&) = delete;
    RawStart& operator=(const RawStart&) = delete;
    ~RawStart() {
        if (running()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (errors_ >= 0) ::close(errors_);
    }
    bool started() const { return started_; }
    bool running() {
        poll();
        return started_ && !status_;
    }
    // The exit code once the process ended, or none when it still runs at the hang limit.
    std::optional<int> waitForExit() {
        test::waitUntil([&] { return !running(); });
        return status_;
    }
    std::optional<int> terminate() {
        if (running()) ::kill(pid_, SIGTERM);
        return waitForExit();
    }
    // What the process wrote to its standard error so far (with Placement::readErrors).
    const std::string& errors() {
        poll();
        return errorText_;
    }

private:
    void poll() {
        for (char buffer[4096]; errors_ >= 0;) {
            pollfd ready{errors_, POLLIN, 0};
            if (::poll(&ready, 1, 0) != 1) break;
            const ssize_t got = ::read(errors_, buffer, sizeof buffer);
            if (got <= 0) {
                ::close(errors_);
                errors_ = -1;
                break;
            }
            errorText_.append(buffer, static_cast<std::size_t>(got));
        }
        int status = 0;
        if (started_ && !status_ && ::waitpid(pid_, &status, WNOHANG) == pid_)
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    pid_t pid_ = -1;
    bool started_ = false;
    std::optional<int> status_;
    int errors_ = -1;
    std::string errorText_;
};

// Whether a start came to serve the data folder (and did not exit instead).
bool serves(RawStart& start, const std::filesystem::path& data) {
    return test::waitUntil([&] { return !start.running() || answers(data); }) && start.running();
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
    // A start without a runtime folder names a temporary folder of the test's own: PulseAudio's
    // client, which the device listing reaches, makes a folder of its own there.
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
        {"runtime folder, then none", {{"XDG_RUNTIME_DIR", (dir / "run").string()}}, twoTemporaryB, {}},
        {"none, then a runtime folder", twoTemporaryA, {{"XDG_RUNTIME_DIR", (dir / "run").string()}}, {}},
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
        ASSERT_TRUE(serves(first, data));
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

// The folder is the rendezvous, however a start reaches it: through a link, through a bind mount
// (another path to the same folder) or from another network namespace (abstract socket names
// are per namespace), a second start finds the running one and hands its file over. Before, the
// last two waited 17 s and exited saying the running one "does not answer", the file not opened.
TEST(SingleInstanceProcess, aFolderReachedByAnotherPathOrNetworkMeetsItsHolder) {
    const test::TempDir dir;
    test::writeTone(dir / "handed.wav", 1.0);
    using Reach = std::function<Placement(const std::filesystem::path& data, const std::filesystem::path& other)>;
    const struct {
        const char* what;
        bool sameName;      // the second start names the folder as the first did
        bool needsAdmin;    // namespaces and mounts of its own need the administrator
        Reach reach;        // makes the other way to the folder
    } cases[] = {
        {"a symbolic link to the folder", false, false,
         [](const std::filesystem::path& data, const std::filesystem::path& other) {
             std::filesystem::create_directory_symlink(data, other);
             return Placement{};
         }},
        {"a bind mount of the folder", false, true,
         [](const std::filesystem::path& data, const std::filesystem::path& other) {
             std::filesystem::create_directories(other);
             Placement placement;
             placement.bind = std::pair(data, other);
             return placement;
         }},
        {"another network namespace", true, true,
         [](const std::filesystem::path&, const std::filesystem::path&) {
             Placement placement;
             placement.ownNetwork = true;
             return placement;
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ++n;
        if (c.needsAdmin && ::geteuid() != 0) {
            std::cerr << "Not tried without the administrator's rights: " << c.what << "\n";
            continue;
        }
        const std::filesystem::path data = dir / ("data-" + std::to_string(n));
        const std::filesystem::path other = dir / ("other-" + std::to_string(n));
        std::filesystem::create_directories(data);
        RawStart first({"-KOVADataDir", data.string()}, {});
        ASSERT_TRUE(serves(first, data));
        const Placement placement = c.reach(data, other);
        RawStart second({"-KOVADataDir", (c.sameName ? data : other).string(), (dir / "handed.wav").string()}, {},
                        placement);
        const std::optional<int> exit = second.waitForExit();
        if (exit == placementFailed) {
            std::cerr << "Not tried, this machine made no " << c.what << "\n";
            EXPECT_EQ(first.terminate(), 0);
            continue;
        }
        EXPECT_EQ(exit, 0) << "the second start did not hand its file to the running one";
        if (exit == 0) {
            EXPECT_TRUE(test::waitUntil([&] { return trackCount(data) == 1; }));
        }
        EXPECT_TRUE(first.running());
        EXPECT_EQ(first.terminate(), 0);
    }
}

// A process that listens on a name and answers nobody, as this user or as nobody; with a lock
// file it also holds that lock, as a running KOVA DJ of that user would.
class Listener {
public:
    Listener(const QString& name, bool asNobody, const std::optional<std::filesystem::path>& lock = std::nullopt) {
        const QByteArray bytes = name.toUtf8();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const bool abstract = !name.startsWith('/');
        // A socket file is bound through its folder, however long the folder's path.
        const test::UnixSocketPath file(abstract ? std::filesystem::path() : std::filesystem::path(bytes.toStdString()));
        if (abstract) {
            if (static_cast<std::size_t>(bytes.size()) + 1 > sizeof address.sun_path) return;
            std::memcpy(address.sun_path + 1, bytes.constData(), static_cast<std::size_t>(bytes.size()));
        }
        const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + bytes.size() + 1);
        const std::string lockPath = lock ? lock->string() : std::string();
        const uid_t user = nobodyUser();
        const gid_t group = nobodyGroup();
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only system calls from here on: other threads of the test may hold any lock.
            if (asNobody && !becomeUser(user, group)) ::_exit(1);
            if (!lockPath.empty()) {
                const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
                if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) ::_exit(2);
            }
            if (!abstract) {
                if (file.bindInChild(true) < 0) ::_exit(3);
            } else {
                const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
                    ::listen(fd, 16) != 0)
                    ::_exit(3);
            }
            const char byte = 1;
            [[maybe_unused]] const ssize_t written = ::write(ready[1], &byte, 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        pollfd wait{ready[0], POLLIN, 0};
        char byte = 0;
        ready_ = pid_ > 0 && ::poll(&wait, 1, hangLimitMs()) == 1 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

std::string userName(uid_t user) {
    const passwd* entry = ::getpwuid(user);
    return entry != nullptr ? entry->pw_name : "user ID " + std::to_string(user);
}

// A process that is not the folder's holder binds the rendezvous first, of this user or of
// another where the folder lets it write: the first start, which takes the folder's lock, takes
// the name over, and a second start hands its file to it. Before, the name anyone could compute
// had the first start wait 17 s and exit saying the running one "does not answer" (this user's
// process), or run unreachable so that every later start did (another user's).
TEST(SingleInstanceProcess, aRendezvousBoundFirstByAnotherProcessIsTakenOverByTheHolder) {
    const test::TempDir dir(test::TempDir::Reach::everyUser);
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                                 std::filesystem::perms::others_exec);
    test::writeTone(dir / "handed.wav", 1.0);
    const struct {
        const char* what;
        bool asNobody;
    } cases[] = {{"a process of this user", false}, {"a process of another user", true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path data = dir / ("data-" + std::to_string(++n));
        if (c.asNobody && ::geteuid() != 0) {
            std::cerr << "Not tried without the administrator's rights: " << c.what << "\n";
            continue;
        }
        std::filesystem::create_directories(data);
        if (c.asNobody) std::filesystem::permissions(data, std::filesystem::perms::all);
        const Listener squatter(SingleInstance::serverName(data), c.asNobody);
        ASSERT_TRUE(squatter.ready());
        RawStart first({"-KOVADataDir", data.string()}, {});
        ASSERT_TRUE(serves(first, data)) << "the first start did not come to serve its folder";
        RawStart second({"-KOVADataDir", data.string(), (dir / "handed.wav").string()}, {});
        const std::optional<int> exit = second.waitForExit();
        EXPECT_EQ(exit, 0) << "the second start did not hand its file to the running one";
        if (exit == 0) {
            EXPECT_TRUE(test::waitUntil([&] { return trackCount(data) == 1; }));
        }
        EXPECT_TRUE(first.running());
        EXPECT_EQ(first.terminate(), 0);
    }
}

// Waits until a start says it could not start, or exits; true when it said so and runs on,
// showing the start failure.
bool saysItCouldNotStart(RawStart& start) {
    return test::waitUntil([&] {
               return !start.running() || start.errors().find("KOVA DJ could not start") != std::string::npos;
           }) &&
           start.running();
}

// A folder another user's KOVA DJ holds is told at once, as the start failure, instead of a
// 17 s wait for an answer that ends in "does not answer".
TEST(SingleInstanceProcess, aFolderHeldByAnotherUserIsToldAtOnce) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user is there only with the administrator's rights";
    const test::TempDir dir(test::TempDir::Reach::everyUser);
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                                 std::filesystem::perms::others_exec);
    const std::filesystem::path data = dir / "data";
    std::filesystem::create_directories(data);
    std::filesystem::permissions(data, std::filesystem::perms::all);
    const Listener holder(SingleInstance::serverName(data), true, SingleInstance::lockFile(data));
    ASSERT_TRUE(holder.ready());

    Placement placement;
    placement.readErrors = true;
    RawStart start({"-KOVADataDir", data.string()}, {}, placement);
    ASSERT_TRUE(saysItCouldNotStart(start)) << start.errors();
    EXPECT_NE(start.errors().find("KOVA DJ could not start: The data folder " + data.string() +
                                  " is in use by another user (" + userName(nobodyUser()) + ")"),
              std::string::npos)
        << start.errors();
    EXPECT_EQ(start.errors().find("does not answer"), std::string::npos) << start.errors();
    EXPECT_EQ(start.terminate(), 0);
    EXPECT_FALSE(std::filesystem::exists(data / "Library.sqlite"));
}

// Another user's start on a data folder it may not use is the start failure with the reason,
// whether the folder's owner runs KOVA DJ on it or not. Before, it ran on the owner's library
// without a word, beside the owner's own instance where the folder let it in.
TEST(SingleInstanceProcess, aStartByAnotherUserOnAFolderItCannotUseIsTheStartFailure) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user is there only with the administrator's rights";
    const test::TempDir dir(test::TempDir::Reach::everyUser);
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                                 std::filesystem::perms::others_exec);
    using std::filesystem::perms;
    const perms ownerOnly = perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
                            perms::others_exec;
    const struct {
        const char* what;
        perms folder;
        bool ownerRuns;
        std::string says;  // after the folder's path
    } cases[] = {
        {"the owner's folder", ownerOnly, false, "This user cannot write the data folder "},
        {"the owner's folder, the owner running", ownerOnly, true, "This user cannot write the data folder "},
        {"a folder both may write, the owner running", perms::all, true, "The data folder "},
    };
    // The other user's own home and settings, as a real one has.
    const std::filesystem::path nobodyHome = dir / "nobody";
    std::filesystem::create_directories(nobodyHome / "tmp");
    std::filesystem::permissions(nobodyHome, perms::all);
    std::filesystem::permissions(nobodyHome / "tmp", perms::all);
    // This user's temporary folder may be private to it: the other user has one of its own.
    const std::map<std::string, std::optional<std::string>> home{
        {"HOME", nobodyHome.string()},
        {"TMPDIR", (nobodyHome / "tmp").string()},
        {"XDG_CONFIG_HOME", (nobodyHome / "config").string()},
        {"XDG_DATA_HOME", (nobodyHome / "share").string()},
        {"XDG_CACHE_HOME", (nobodyHome / "cache").string()},
        {"XDG_RUNTIME_DIR", std::nullopt}};
    // The system's own words for the refusal, in the locale both processes run in.
    const std::string denied = std::strerror(EACCES);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path data = dir / ("data-" + std::to_string(++n));
        std::filesystem::create_directories(data);
        std::filesystem::permissions(data, c.folder);
        std::optional<RawStart> owner;
        if (c.ownerRuns) {
            owner.emplace(std::vector<std::string>{"-KOVADataDir", data.string()},
                          std::map<std::string, std::optional<std::string>>{});
            ASSERT_TRUE(serves(*owner, data));
        }
        Placement placement;
        placement.asNobody = true;
        placement.readErrors = true;
        RawStart start({"-KOVADataDir", data.string()}, home, placement);
        ASSERT_TRUE(saysItCouldNotStart(start)) << start.errors();
        const std::string reason = c.folder == perms::all
                                       ? " belongs to another user (" + userName(0) +
                                             "): this user cannot open its lock file (" + denied + ")."
                                       : " (" + denied + ").";
        EXPECT_NE(start.errors().find("KOVA DJ could not start: " + c.says + data.string() + reason), std::string::npos)
            << start.errors();
        EXPECT_EQ(start.terminate(), 0);
        if (owner) {
            EXPECT_TRUE(owner->running());
            EXPECT_EQ(owner->terminate(), 0);
        }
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
    const std::string name = SingleInstance::serverName(data).toStdString();
    const int holder = test::UnixSocketPath(name).bind(true);
    ASSERT_GE(holder, 0) << name;

    RawStart start({"-KOVADataDir", data.string(), (dir / "waited.wav").string()}, {});
    ASSERT_TRUE(start.started());
    // The gate: the start found the folder held and is handing its file over.
    pollfd waiting{holder, POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, hangLimitMs()), 1);
    ::close(::accept4(holder, nullptr, nullptr, SOCK_CLOEXEC));  // unanswered
    ::close(holder);
    std::filesystem::remove(name);
    ::close(lock);

    // Its library open in write-ahead mode first: read beside it from then on, never written
    // while the start makes it (a library this test made would be no sign of the start either).
    ASSERT_TRUE(test::waitUntil([&] { return std::filesystem::exists(data / "Library.sqlite-wal"); }))
        << "the start that waited did not become the running one";
    EXPECT_TRUE(test::waitUntil([&] { return trackCount(data) == 1; }))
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

// Whatever a process of the same user does to the running one's hand-over, the next start hands
// its file over: connections left open and idle, more of them than the running one may hold
// descriptors; a message of more names than the bound; a message whose relative names, joined to
// its long folder, make paths past the bound; the socket file removed. Each left every later
// start waiting out its time and exiting 1, its file not opened: the holder spun on accepting
// what it had no descriptor for, grew by gigabytes, or was nowhere to be found until a restart.
TEST(SingleInstanceProcess, theNextStartHandsItsFileOverWhateverJammedTheHandOver) {
    const test::TempDir dir;
    test::writeTone(dir / "handed.wav", 1.0);
    constexpr rlim_t holderFiles = 256;
    constexpr std::uint32_t names = 640 * 1024;
    const auto sendUnanswered = [](const std::filesystem::path& data, const std::string& message) {
        return rawAnswer(SingleInstance::serverName(data).toStdString(), message) == -1;
    };
    // Connections this test keeps open until the next start has handed its file over.
    std::vector<int> held;
    const struct {
        const char* what;
        std::function<bool(const std::filesystem::path& data)> jam;
    } cases[] = {
        {"idle connections past the holder's descriptors",
         [&](const std::filesystem::path& data) {
             const std::string path = SingleInstance::serverName(data).toStdString();
             const test::UnixSocketPath socket(path);
             for (rlim_t i = 0; i < holderFiles + 50; ++i) {
                 const int fd = socket.connect();
                 if (fd < 0) return false;
                 held.push_back(fd);
             }
             return true;
         }},
        {"more names than the bound",
         [&](const std::filesystem::path& data) {
             return sendUnanswered(data, rawHandOver("/", names + 1, std::vector<std::string>(names + 1, "x")));
         }},
        {"a long folder joined to each name",
         [&](const std::filesystem::path& data) {
             return sendUnanswered(data, rawHandOver("/" + std::string(1 << 20, 'f'), 100,
                                                     std::vector<std::string>(100, "x")));
         }},
        {"the socket file removed",
         [](const std::filesystem::path& data) {
             return std::filesystem::remove(SingleInstance::serverName(data).toStdString());
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path data = dir / ("data-" + std::to_string(++n));
        std::filesystem::create_directories(data);
        Placement placement;
        placement.openFiles = holderFiles;
        RawStart first({"-KOVADataDir", data.string()}, {}, placement);
        ASSERT_TRUE(serves(first, data));
        EXPECT_TRUE(c.jam(data)) << "the running one took what it must drop, or the jam could not be made";
        RawStart second({"-KOVADataDir", data.string(), (dir / "handed.wav").string()}, {});
        const std::optional<int> exit = second.waitForExit();
        EXPECT_EQ(exit, 0) << "the next start did not hand its file to the running one";
        if (exit == 0) {
            EXPECT_TRUE(test::waitUntil([&] { return trackCount(data) == 1; }));
        }
        for (const int fd : held) ::close(fd);
        held.clear();
        EXPECT_TRUE(first.running());
        EXPECT_EQ(first.terminate(), 0);
    }
}

}  // namespace
}  // namespace kova
