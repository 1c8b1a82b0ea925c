#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kova {

// A file made new beside the file it is to replace, written, flushed to the disk and renamed
// over it, so a write cut short leaves the previous file whole.
//
// The file is always created by this object (O_CREAT | O_EXCL | O_NOFOLLOW): whatever already
// holds its name, a symbolic link to a file elsewhere, a named pipe, a file of another program,
// is never opened, written or removed. Such a clash takes a fresh name (the first name with a
// random suffix) instead, so the write neither follows a planted link out of the folder nor
// waits on a pipe for a reader.
//
// Design: one thread uses an object; no shared state. Every failure throws std::system_error
// carrying the system's error code, whose message is the reason to show.
class ReplacementFile {
public:
    struct Options {
        // The temporary file's name in the target's folder; empty: "." + the target's name +
        // ".tmp-" + the process id. A name longer than the folder allows is shortened (its end
        // cut between characters), so a target whose own name fits can always be replaced.
        std::string firstName;
        // The permissions of a file that replaces none. Absent: as a program's ordinary document
        // (0666 less the umask); present: exactly these. A regular file being replaced keeps its
        // own permissions whatever this says: a private file stays private.
        std::optional<mode_t> mode;
    };

    // Creates the temporary file. Throws std::system_error.
    explicit ReplacementFile(std::filesystem::path target, Options options = {});
    // A file never committed is removed: it is ours, made by the constructor.
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // The open temporary file, for a writer that writes and seeks it itself.
    int descriptor() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }

    // Appends all of `bytes`. Throws std::system_error.
    void write(std::string_view bytes);
    // Flushes the file to the disk, closes it and renames it over the target. Throws
    // std::system_error; the target is then as it was and the temporary file is removed.
    void commit();

    // How many names are tried before a clash is given up as the failure (EEXIST).
    static constexpr int maxAttempts = 32;

private:
    void discard() noexcept;

    std::filesystem::path target_;
    std::filesystem::path path_;
    std::optional<mode_t> mode_;
    int fd_ = -1;
    bool committed_ = false;
};

// Replaces `target` with `bytes` through a ReplacementFile. Throws std::system_error.
void replaceFileContents(const std::filesystem::path& target, std::string_view bytes,
                         ReplacementFile::Options options = {});

// Copies the regular file `from` to a file made new at `to`, with its permissions, flushed to the
// disk; false when something already holds `to`. Throws std::system_error.
using CopyToNewFile = std::function<bool(const std::filesystem::path& from, const std::filesystem::path& to)>;

// Gives the regular file at `from` a second name, `to`, made new there: a hard link, or where the
// file system makes none a copy made by `copy` (by default, read through a descriptor of its own).
// A file about to be replaced in one step is kept so first, and its own name is never left empty
// between a move aside and the rename that replaces it. False when something already holds `to`,
// which is left alone. Throws std::system_error.
bool keepUnderSecondName(const std::filesystem::path& from, const std::filesystem::path& to,
                         const CopyToNewFile& copy = {});

}  // namespace kova
