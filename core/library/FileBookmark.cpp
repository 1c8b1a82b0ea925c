/*
 * Takes a file's path and what stat reports of it into a record, writes that record as the bytes
 * of a JSON text, and reads such bytes back. Making and reading both answer with nothing on
 * failure.
 */
#include "library/FileBookmark.h"

#include <sys/stat.h>

#include "library/LibraryJSON.h"

namespace kova {

namespace {
// Written into each bookmark and compared on reading: changing it makes bookmarks already stored
// unreadable.
constexpr const char* kMagic = "kova-bookmark-1";
}

std::optional<FileBookmark> FileBookmark::make(const std::filesystem::path& file) {
    struct stat info {};
    // stat follows symbolic links, so the device and inode are the target's while the path stays
    // as given.
    if (::stat(file.c_str(), &info) != 0) return std::nullopt;
    FileBookmark b;
    b.path = file.string();
    b.device = static_cast<std::uint64_t>(info.st_dev);
    b.inode = static_cast<std::uint64_t>(info.st_ino);
    b.size = static_cast<std::int64_t>(info.st_size);
    // Widened to 64 bits before multiplying; 2 s and 5 ns give 2000000005.
    b.modifiedNanoseconds = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                            static_cast<std::int64_t>(info.st_mtim.tv_nsec);
    return b;
}

std::vector<std::uint8_t> FileBookmark::serialised() const {
    nlohmann::json j = nlohmann::json::object();
    j["format"] = kMagic;
    j["path"] = path;
    j["device"] = device;
    j["inode"] = inode;
    j["size"] = size;
    j["modified"] = modifiedNanoseconds;
    const std::string text = libraryjson::dump(j);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::optional<FileBookmark> FileBookmark::fromBytes(const std::vector<std::uint8_t>& bytes) {
    try {
        const nlohmann::json j = libraryjson::parse(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        if (libraryjson::get<std::string>(j, "format") != kMagic) return std::nullopt;
        FileBookmark b;
        b.path = libraryjson::get<std::string>(j, "path");
        const auto& device = libraryjson::require(j, "device");
        const auto& inode = libraryjson::require(j, "inode");
        // Checked by hand because converting to an unsigned integer would quietly cut a fraction,
        // 1.5 becoming 1.
        if (!device.is_number_unsigned() && !device.is_number_integer()) return std::nullopt;
        if (!inode.is_number_unsigned() && !inode.is_number_integer()) return std::nullopt;
        b.device = device.get<std::uint64_t>();
        b.inode = inode.get<std::uint64_t>();
        b.size = libraryjson::get<std::int64_t>(j, "size");
        b.modifiedNanoseconds = libraryjson::get<std::int64_t>(j, "modified");
        return b;
    } catch (const std::exception&) {
        // Bytes that do not parse and keys missing or mistyped all throw, and end here.
        return std::nullopt;
    }
}

}  // namespace kova
