#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/HangLimit.h"
#include "support/TempDir.h"

extern char** environ;

namespace kova::test {

// The unprivileged user a test becomes where it runs as root, which reads and writes every file
// whatever its mode says.
inline uid_t nobodyUser() {
    const passwd* entry = ::getpwnam("nobody");
    return entry != nullptr ? entry->pw_uid : 65534;
}

inline gid_t nobodyGroup() {
    const passwd* entry = ::getpwnam("nobody");
    return entry != nullptr ? entry->pw_gid : 65534;
}

// Drops to another user in a child of this process; only system calls, as after fork.
inline bool becomeUser(uid_t user, gid_t group) {
    return ::syscall(SYS_setgroups, 0, nullptr) == 0 && ::syscall(SYS_setresgid, group, group, group) == 0 &&
           ::syscall(SYS_setresuid, user, user, user) == 0;
}

// What a run of this test as nobody left: its wait status (none when it did not end and was killed)
// and everything it wrote.
struct NobodyRun {
    std::optional<int> status;
    std::string output;

    // How the run ends where the other user may not reach this test's executable (a build folder
    // closed to other users): the case cannot run as that user.
    static constexpr int unreachableStatus = 126;

    // Ended normally, with the one test it was given run and passed.
    bool passed() const {
        return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0 &&
               output.find("[  PASSED  ] 1 test.") != std::string::npos;
    }
    // The other user could not start this test's executable; `output` says where it lies. The test
    // reports a skip with that reason rather than a failure of what it tests.
    bool unreachable() const {
        return status && WIFEXITED(*status) && WEXITSTATUS(*status) == unreachableStatus;
    }
};

// Runs the current test again in a fresh process of this executable that has become nobody, which
// then runs its case itself (it is no longer root). Where nobody may not reach the executable, the
// run says so (NobodyRun::unreachable) and the test reports a skip with its output. The other user has a home, a temporary folder
// and settings of its own, since this user's may be private to it; the interface tests' process
// draws offscreen, as it cannot reach this user's X server.
inline NobodyRun runThisTestAsNobody() {
    NobodyRun run;
    const TempDir home(TempDir::Reach::everyUser);
    std::filesystem::create_directories(home / "tmp");
    std::filesystem::permissions(home.path(), std::filesystem::perms::all);
    std::filesystem::permissions(home / "tmp", std::filesystem::perms::all);
    std::map<std::string, std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string pair = *entry;
        const std::size_t equals = pair.find('=');
        if (equals != std::string::npos) environment[pair.substr(0, equals)] = pair.substr(equals + 1);
    }
    for (const char* gone : {"XDG_RUNTIME_DIR", "KOVA_TEST_DISPLAY", "DISPLAY", "XAUTHORITY"})
        environment.erase(gone);
    environment["HOME"] = home.path().string();
    environment["TMPDIR"] = (home / "tmp").string();
    environment["XDG_CONFIG_HOME"] = (home / "config").string();
    environment["XDG_DATA_HOME"] = (home / "share").string();
    environment["XDG_CACHE_HOME"] = (home / "cache").string();
    environment["QT_QPA_PLATFORM"] = "offscreen";
    std::vector<std::string> envText;
    for (const auto& [key, value] : environment) envText.push_back(key + "=" + value);
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::vector<std::string> argText{
        std::filesystem::read_symlink("/proc/self/exe").string(),
        std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()};
    std::vector<char*> argv, envp;
    for (std::string& a : argText) argv.push_back(a.data());
    for (std::string& e : envText) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    const uid_t user = nobodyUser();
    const gid_t group = nobodyGroup();

    int output[2] = {-1, -1};
    if (::pipe2(output, O_CLOEXEC) != 0) {
        run.output = "no pipe";
        return run;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        // Only system calls from here on: other threads of the test may hold any lock.
        ::dup2(output[1], STDOUT_FILENO);
        ::dup2(output[1], STDERR_FILENO);
        if (!becomeUser(user, group)) {
            static constexpr char refused[] = "could not become nobody\n";
            [[maybe_unused]] const ssize_t told = ::write(STDERR_FILENO, refused, sizeof refused - 1);
            ::_exit(125);
        }
        ::execve(argv[0], argv.data(), envp.data());
        if (errno == EACCES) {
            static constexpr char closed[] =
                "nobody may not reach this test's executable (a folder on its way is closed to other users): ";
            [[maybe_unused]] const ssize_t told = ::write(STDERR_FILENO, closed, sizeof closed - 1);
            [[maybe_unused]] const ssize_t named = ::write(STDERR_FILENO, argv[0], std::strlen(argv[0]));
            ::_exit(NobodyRun::unreachableStatus);
        }
        static constexpr char notStarted[] = "could not start this test's executable\n";
        [[maybe_unused]] const ssize_t told = ::write(STDERR_FILENO, notStarted, sizeof notStarted - 1);
        ::_exit(127);
    }
    ::close(output[1]);
    if (child < 0) {
        ::close(output[0]);
        run.output = "no child";
        return run;
    }
    // Read until the child closes its end. The child's own waits end at the hang limit and say so;
    // twice that ends a child that hangs past them.
    const auto deadline = std::chrono::steady_clock::now() + 2 * hangLimit();
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd ready{output[0], POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 1000))) <= 0) continue;
        const ssize_t n = ::read(output[0], buffer, sizeof buffer);
        if (n <= 0) break;
        run.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(output[0]);
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child) {
            run.status = status;
            break;
        }
        if (ended < 0 || std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            run.output += "\n(killed: it did not end within twice the hang limit)";
            break;
        }
        ::usleep(10000);
    }
    return run;
}

}  // namespace kova::test
