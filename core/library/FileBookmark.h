#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kova {

// Our bookmark record for a file imported in place: where it was and how to recognise it again
// (device, inode, size and modification time), serialised to bytes for the library. Finding a
// moved file from it is the media importer's job.
struct FileBookmark {
    std::string path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNanoseconds = 0;  // since the Unix epoch

    // Nothing when the file cannot be examined.
    static std::optional<FileBookmark> make(const std::filesystem::path& file);
    std::vector<std::uint8_t> serialised() const;
    // Nothing for bytes that are not a bookmark of this form.
    static std::optional<FileBookmark> fromBytes(const std::vector<std::uint8_t>& bytes);

    friend bool operator==(const FileBookmark&, const FileBookmark&) = default;
};

}  // namespace kova
