// Another program beside a running store, as a user's backup script or the sqlite3 shell is:
// SQLite's own C API and nothing of this project, in a process of its own.
//
//   sqlite_neighbour <database> sql <statement>...
//       Opens the database read-write as the sqlite3 shell does, runs each statement in turn,
//       prints each row's columns joined by '|', one row a line, and closes it. A failure prints
//       SQLite's message to standard error and ends with status 1.
//   sqlite_neighbour <database> hold <statement>...
//       The same, but after the statements it prints "held" and keeps the database open as they
//       left it (a transaction they began stays open) until its standard input ends; it then
//       closes it, which rolls back whatever was not committed.
//   sqlite_neighbour <database> lock
//       Prints "held <pid>" when another process holds a lock in the range of the database file
//       that SQLite's connections share while they are open, "free" when none does.
#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// SQLite's lock bytes of a database file: a connection holds a read lock on the shared range for
// as long as it keeps the file in write-ahead mode.
constexpr off_t kPendingByte = 0x40000000;
constexpr off_t kSharedFirst = kPendingByte + 2;
constexpr off_t kSharedSize = 510;

int probeLock(const char* path) {
    const int fd = ::open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        std::perror(path);
        return 1;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kSharedFirst;
    lock.l_len = kSharedSize;
    const int asked = ::fcntl(fd, F_GETLK, &lock);
    ::close(fd);
    if (asked != 0) {
        std::perror("F_GETLK");
        return 1;
    }
    if (lock.l_type == F_UNLCK) std::printf("free\n");
    else std::printf("held %ld\n", static_cast<long>(lock.l_pid));
    return 0;
}

int runStatements(const char* path, int count, char** statements, bool hold) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "%s\n", db != nullptr ? sqlite3_errmsg(db) : "cannot open");
        sqlite3_close(db);
        return 1;
    }
    int status = 0;
    for (int i = 0; i < count && status == 0; ++i) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, statements[i], -1, &statement, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
            status = 1;
            break;
        }
        int stepped = SQLITE_ROW;
        while ((stepped = sqlite3_step(statement)) == SQLITE_ROW) {
            std::string line;
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                if (column > 0) line += '|';
                const unsigned char* text = sqlite3_column_text(statement, column);
                if (text != nullptr) line += reinterpret_cast<const char*>(text);
            }
            std::printf("%s\n", line.c_str());
        }
        if (stepped != SQLITE_DONE) {
            std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
            status = 1;
        }
        sqlite3_finalize(statement);
    }
    if (hold && status == 0) {
        std::printf("held\n");
        std::fflush(stdout);
        char buffer[256];
        while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
        }
    }
    if (sqlite3_close(db) != SQLITE_OK) {
        std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
        status = 1;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[2], "lock") == 0) return probeLock(argv[1]);
    if (argc >= 4 && std::strcmp(argv[2], "sql") == 0) return runStatements(argv[1], argc - 3, argv + 3, false);
    if (argc >= 4 && std::strcmp(argv[2], "hold") == 0) return runStatements(argv[1], argc - 3, argv + 3, true);
    std::fprintf(stderr, "usage: %s <database> sql <statement>... | hold <statement>... | lock\n", argv[0]);
    return 2;
}
