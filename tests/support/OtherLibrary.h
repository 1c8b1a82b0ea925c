#pragma once

// Another library written over a library file in place, as a copy of a backup over it does.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "library/LibraryStore.h"
#include "support/ChildWatch.h"

namespace kova::test {

// Writes a library of its own over `file`, in place (the same file, truncated and written, as
// `cp` does, from a process of its own), of exactly the file's size: `tracks` tracks at "/other/<n>.mp3" and one crate,
// "Other". Its size is made with free pages, left by rows of one page each dropped again.
inline void writeAnotherLibraryOver(const std::filesystem::path& file, int tracks) {
    namespace fs = std::filesystem;
    const fs::path other = file.parent_path() / "Other library.sqlite";
    {
        LibraryStore store(other);
        std::vector<Track> added;
        for (int n = 0; n < tracks; ++n) {
            Track track;
            track.path = "/other/" + std::to_string(n) + ".mp3";
            track.title = "Another library's track " + std::to_string(n);
            track.format = "mp3";
            track.duration = 200;
            track.dateAdded = LibraryDate{700000000};
            track.dateModified = track.dateAdded;
            added.push_back(std::move(track));
        }
        store.upsertTracks(added);
        store.createCrate("Other");
    }
    {
        SQLiteDatabase db(other.string());
        const std::int64_t pageSize = db.scalarInt("PRAGMA page_size");
        const auto pages = static_cast<std::int64_t>(fs::file_size(file)) / pageSize;
        db.execute("BEGIN; CREATE TABLE pad (b BLOB);");
        while (db.scalarInt("PRAGMA page_count") < pages)
            db.run("INSERT INTO pad VALUES (zeroblob(?))", {SQLiteValue::integer(pageSize * 3 / 4)});
        db.execute("DROP TABLE pad; COMMIT;");
    }
    ASSERT_EQ(fs::file_size(other), fs::file_size(file)) << "the other library is not of the library's size";
    std::vector<char> bytes;
    {
        std::ifstream in(other, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    fs::remove(other);
    // Written by a process of its own, as another program writes it: a descriptor of the file
    // opened and closed in this one would let go of the locks the store's connection holds on it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0) << "no process to write with";
    if (child == 0) {
        // Only system calls from here on: another thread of the test may hold any lock.
        const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
        std::size_t done = 0;
        while (fd >= 0 && done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(fd >= 0 && done == bytes.size() && ::close(fd) == 0 ? 0 : 1);
    }
    const std::optional<int> ended = ChildWatch(child).wait();
    ASSERT_TRUE(ended && WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0)
        << "the other library was not written over the file";
}

}  // namespace kova::test
