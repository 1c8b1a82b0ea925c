#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <stop_token>
#include <string>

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
    OutsideFileError(Kind kind, const std::string& reason) : std::runtime_error(reason), kind_(kind) {}
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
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
// rest of a large file.
//
// Design: any thread; no state. Throws OutsideFileError only.
std::string readOutsideFile(const std::filesystem::path& path, std::uint64_t maxBytes, std::stop_token stop = {});

// "256 KB", "4 MB": a cap as the messages state it.
std::string outsideFileSizeText(std::uint64_t bytes);

}  // namespace kova
