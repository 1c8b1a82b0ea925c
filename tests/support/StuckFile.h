#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "files/OutsideFile.h"
#include "support/HangLimit.h"
#include "support/TempDir.h"

namespace kova::test {

// Files on a file system that stopped answering (a network share gone, a stuck mount): the open
// of each, or every read of it, waits in the kernel until release(), as such a call does. The wait is
// a real one: a read of a named pipe whose writer is open and never writes, made through the
// outside files' seam on the thread that opens or reads the file. Released, every wait ends and
// later calls pass. Only one may be in place at a time.
//
// Design: made and ended by the test thread; the seam's waits run on the program's threads and
// share what they wait on, so a thread let go inside one outlives this object safely.
class StuckFile {
public:
    enum class At { open, read };

    StuckFile(const std::filesystem::path& file, At at) : StuckFile(std::vector<std::filesystem::path>{file}, at) {}
    StuckFile(std::vector<std::filesystem::path> files, At at) : state_(std::make_shared<State>()) {
        const std::filesystem::path pipe = dir_ / "never-written";
        if (::mkfifo(pipe.c_str(), 0600) != 0) throw std::system_error(errno, std::generic_category(), "mkfifo");
        // The reader first, without waiting for a writer; then the writer, which never writes;
        // then the reader's reads wait again.
        state_->reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        state_->writer = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
        ::fcntl(state_->reader, F_SETFL, ::fcntl(state_->reader, F_GETFL) & ~O_NONBLOCK);
        std::set<std::pair<dev_t, ino_t>> identities;
        for (const std::filesystem::path& file : files) {
            struct stat info {};
            if (::stat(file.c_str(), &info) == 0) identities.emplace(info.st_dev, info.st_ino);
        }
        OutsideFileSeams seams;
        if (at == At::open) {
            seams.beforeOpen = [state = state_, files = std::move(files)](const std::filesystem::path& path) {
                if (std::find(files.begin(), files.end(), path) != files.end()) state->wait();
            };
        } else {
            seams.beforeRead = [state = state_, identities = std::move(identities)](int descriptor) {
                struct stat info {};
                if (::fstat(descriptor, &info) == 0 && identities.count({info.st_dev, info.st_ino}) != 0) state->wait();
            };
        }
        setOutsideFileSeamsForTesting(std::move(seams));
    }
    ~StuckFile() {
        release();
        setOutsideFileSeamsForTesting({});
    }
    StuckFile(const StuckFile&) = delete;
    StuckFile& operator=(const StuckFile&) = delete;

    // Waits until `count` calls have come to the file, within the hang limit.
    bool waitArrivals(std::size_t count) {
        std::unique_lock lock(state_->mutex);
        return state_->arrived.wait_for(lock, hangLimit(), [&] { return state_->arrivals >= count; });
    }
    std::size_t arrivals() const {
        std::lock_guard lock(state_->mutex);
        return state_->arrivals;
    }
    // Answers every call waiting, and every later one at once: the pipe's writer goes, so its
    // reads end.
    void release() {
        std::lock_guard lock(state_->mutex);
        if (state_->writer >= 0) ::close(state_->writer);
        state_->writer = -1;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable arrived;
        std::size_t arrivals = 0;
        int reader = -1;
        int writer = -1;
        ~State() {
            if (reader >= 0) ::close(reader);
            if (writer >= 0) ::close(writer);
        }
        void wait() {
            {
                std::lock_guard lock(mutex);
                ++arrivals;
            }
            arrived.notify_all();
            char byte = 0;
            [[maybe_unused]] const ssize_t n = ::read(reader, &byte, 1);
        }
    };
    TempDir dir_;
    std::shared_ptr<State> state_;
};

}  // namespace kova::test
