#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>

namespace kova {

// Why a file the user named could not be read. `what()` is a short reason in the user's terms
// ("it is a folder, not a file"); callers put the path and their own context around it.
class OutsideFileError : public std::runtime_error {
public:
    enum class Kind {
        missing,       // nothing at the path
        danglingLink,  // a symbolic link whose target does not exist
        linkLoop,      // symbolic links that lead back to themselves
        folder,
        notRegular,    // a FIFO, socket or device: reading it may never end
        tooLarge,
        cancelled,     // the stop token was triggered while reading
        unreadable     // any other failure of the system, described by it
    };
    OutsideFileError(Kind kind, const std::string& reason, std::string found = {})
        : std::runtime_error(reason), kind_(kind), found_(std::move(found)) {}
    Kind kind() const noexcept { return kind_; }
    // What stands at the path instead of a regular file ("a named pipe", "a folder"), for a
    // caller that words the refusal itself; empty for the other kinds.
    const std::string& found() const noexcept { return found_; }

private:
    Kind kind_;
    std::string found_;
};

// A regular file the user or another program put at a path, open for reading. It is opened
// without waiting, so a FIFO cannot block the caller, and refused unless it is a regular file
// (or a link to one) before a byte is read: a FIFO, a socket or a device may never end, a
// folder cannot be read. Whatever is put at the path afterwards, what is read through it is the
// file that was checked, so a check made by name and an open made later never disagree.
//
// Design: move-only, owns its descriptor. Readers that keep their own position (readAt, pread)
// may share one from any number of threads.
class OutsideFile {
public:
    // Throws OutsideFileError (any kind but tooLarge and cancelled).
    static OutsideFile open(const std::filesystem::path& path);

    OutsideFile(OutsideFile&& other) noexcept;
    OutsideFile& operator=(OutsideFile&& other) noexcept;
    OutsideFile(const OutsideFile&) = delete;
    OutsideFile& operator=(const OutsideFile&) = delete;
    ~OutsideFile();

    int descriptor() const noexcept { return fd_; }
    // The size when it was opened.
    std::uint64_t size() const noexcept { return size_; }
    // Reads exactly `count` bytes from `offset`: false when the file ends first or a read fails.
    bool readAt(std::uint64_t offset, void* out, std::size_t count) const noexcept;
    // Up to `count` bytes from `offset`; 0 at the end, -1 on a failure (errno says which).
    long readSomeAt(std::uint64_t offset, void* out, std::size_t count) const noexcept;

private:
    OutsideFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// Caps of the kinds of outside files the application reads whole.
namespace OutsideFileCaps {
// A script file: room for a script at the 256 KB cap (ScriptTextCap) written with the longest
// line endings (a three-byte U+2028 for each LF) and for the file's header lines. The cap itself
// is applied to the text the file holds, not to the file.
inline constexpr std::uint64_t scriptFile = 3 * 262144 + 65536;
// A chapter of the documentation folder.
inline constexpr std::uint64_t documentationFile = 4 * 1024 * 1024;
}  // namespace OutsideFileCaps

// Reads the whole of a regular file the user named (or a link to one), never more than
// `maxBytes`. The file is opened without waiting, so a FIFO cannot block the caller, and
// anything that is not a regular file (FIFO, folder, socket, device such as /dev/zero) is
// refused before a byte is read. A file that grows past the cap while it is read is refused
// too. Reading stops with `cancelled` once `stop` is requested, so a quit never waits for the
// rest of a large file, nor for a file system that stopped answering: with a stop that can be
// requested, the open and the reads run where they can be let go (LetGoCall).
//
// Design: any thread; no state. Throws OutsideFileError only.
std::string readOutsideFile(const std::filesystem::path& path, std::uint64_t maxBytes, std::stop_token stop = {});

// Test seam: runs on the reading thread before each open of an outside file (with its path) and
// each read (with the descriptor), so that a test can hold either as a file system that stopped
// answering holds them. Empty members run nothing.
struct OutsideFileSeams {
    std::function<void(const std::filesystem::path&)> beforeOpen;
    std::function<void(int descriptor)> beforeRead;
};
void setOutsideFileSeamsForTesting(OutsideFileSeams seams);

// "256 KB", "4 MB": a cap as the messages state it.
std::string outsideFileSizeText(std::uint64_t bytes);

}  // namespace kova
