#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "library/FileBookmark.h"
#include "library/LibraryStore.h"
#include "media/MediaImporter.h"
#include "media/MediaText.h"

namespace kova {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The user's freedesktop.org trash folder.
fs::path userTrash() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/')
        return fs::path(data) / "Trash";
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return fs::path(home) / ".local" / "share" / "Trash";
    return {};
}

bool isInTrash(const fs::path& path) {
    for (const fs::path& component : path) {
        const std::string name = component.string();
        if (name == ".Trash" || name == ".Trashes" || name.rfind(".Trash-", 0) == 0) return true;
    }
    const fs::path trash = userTrash();
    if (trash.empty()) return false;
    auto p = path.begin();
    for (auto t = trash.begin(); t != trash.end(); ++t, ++p)
        if (p == path.end() || *p != *t) return false;
    return true;
}

// Something that is not a folder exists there and it is not in a trash folder.
bool isUsable(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
    return !isInTrash(path);
}

// The bookmarked file itself, not merely one that took over its freed inode: ext4 hands a freed
// inode to the next new file, so device and inode alone would point a deleted song at another.
bool isSameFile(const struct stat& info, const FileBookmark& bookmark) {
    const std::int64_t modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                                  static_cast<std::int64_t>(info.st_mtim.tv_nsec);
    return static_cast<std::uint64_t>(info.st_dev) == bookmark.device &&
           static_cast<std::uint64_t>(info.st_ino) == bookmark.inode &&
           static_cast<std::int64_t>(info.st_size) == bookmark.size && modified == bookmark.modifiedNanoseconds;
}

bool isHiddenName(const char* name) { return name[0] == '.'; }

// Finds moved files by device and inode. The folder a file was recorded in is listed first (a
// rename there); then the subtree of each ancestor of that folder is walked, nearest first, up
// to the mount point or the home folder, whichever comes first, and never the root folder. Walks stay on the bookmark's
// device, follow no symbolic links, skip hidden folders and stop after a number of entries in
// all. Every walk of a batch feeds one index, so files that moved together cost one walk.
class MovedFileIndex {
public:
    explicit MovedFileIndex(std::size_t maxEntries) : budget_(maxEntries) {}

    std::optional<fs::path> find(const FileBookmark& bookmark) {
        const fs::path folder = fs::path(bookmark.path).parent_path();
        if (folder.empty()) return std::nullopt;
        if (auto found = inFolder(folder, bookmark)) return found;
        if (auto found = lookUp(bookmark)) return found;
        const fs::path home = homeFolder();
        for (fs::path ancestor = folder.parent_path(); !ancestor.empty(); ancestor = ancestor.parent_path()) {
            // The root folder's subtree is the whole system, never where music was moved to.
            if (ancestor == ancestor.parent_path()) return std::nullopt;
            struct stat info {};
            // An ancestor that is gone or on another device is passed over: its parent may hold the file.
            if (::lstat(ancestor.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
                static_cast<std::uint64_t>(info.st_dev) == bookmark.device) {
                walk(ancestor, bookmark.device);
                if (auto found = lookUp(bookmark)) return found;
                if (isMountPoint(ancestor, info)) return std::nullopt;
            }
            if (ancestor == home || budget_ == 0 || ancestor == ancestor.parent_path()) return std::nullopt;
        }
        return std::nullopt;
    }

private:
    using Key = std::pair<std::uint64_t, std::uint64_t>;  // device, inode
    struct KeyHash {
        std::size_t operator()(const Key& key) const { return std::hash<std::uint64_t>()(key.first * 0x9E3779B97F4A7C15ull ^ key.second); }
    };

    static fs::path homeFolder() {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') return {};
        fs::path normal = fs::path(home).lexically_normal();
        if (!normal.has_filename() && normal.has_parent_path()) normal = normal.parent_path();
        return normal;
    }

    static bool isMountPoint(const fs::path& folder, const struct stat& info) {
        if (folder == folder.parent_path()) return true;
        struct stat parent {};
        return ::lstat(folder.parent_path().c_str(), &parent) != 0 || parent.st_dev != info.st_dev;
    }

    std::optional<fs::path> verified(const fs::path& candidate, const FileBookmark& bookmark) const {
        struct stat info {};
        if (::lstat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !isSameFile(info, bookmark))
            return std::nullopt;
        return candidate;
    }

    std::optional<fs::path> inFolder(const fs::path& folder, const FileBookmark& bookmark) const {
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
        if (!dir) return std::nullopt;
        while (const dirent* entry = ::readdir(dir.get())) {
            if (static_cast<std::uint64_t>(entry->d_ino) != bookmark.inode) continue;
            if (auto found = verified(folder / entry->d_name, bookmark)) return found;
        }
        return std::nullopt;
    }

    std::optional<fs::path> lookUp(const FileBookmark& bookmark) const {
        const auto it = files_.find(Key{bookmark.device, bookmark.inode});
        if (it == files_.end()) return std::nullopt;
        return verified(it->second, bookmark);
    }

    // Adds the files below `root` to the index; subtrees walked before are not walked again.
    void walk(const fs::path& root, std::uint64_t device) {
        if (!walked_.insert(root.string()).second) return;
        std::vector<fs::path> folders{root};
        while (!folders.empty() && budget_ > 0) {
            const fs::path folder = std::move(folders.back());
            folders.pop_back();
            std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
            if (!dir) continue;
            while (const dirent* entry = ::readdir(dir.get())) {
                const char* name = entry->d_name;
                if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
                if (budget_ == 0) return;
                --budget_;
                if (isHiddenName(name)) continue;
                unsigned char type = entry->d_type;
                const fs::path path = folder / name;
                if (type == DT_UNKNOWN) {
                    struct stat info {};
                    if (::lstat(path.c_str(), &info) != 0) continue;
                    type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
                }
                if (type == DT_REG) {
                    files_.emplace(Key{device, static_cast<std::uint64_t>(entry->d_ino)}, path);
                } else if (type == DT_DIR) {
                    if (walked_.count(path.string()) > 0) continue;
                    struct stat info {};
                    // Another file system mounted below stays unwalked.
                    if (::lstat(path.c_str(), &info) != 0 || static_cast<std::uint64_t>(info.st_dev) != device) continue;
                    folders.push_back(path);
                }
            }
        }
    }

    std::size_t budget_;
    std::unordered_map<Key, fs::path, KeyHash> files_;
    std::unordered_set<std::string> walked_;  // roots of walked subtrees
};

}  // namespace

std::optional<Bytes> MediaImporter::makeBookmark(const fs::path& url) {
    const auto bookmark = FileBookmark::make(url);
    if (!bookmark) return std::nullopt;
    return bookmark->serialised();
}

std::optional<MediaImporter::ResolvedBookmark> MediaImporter::resolveBookmark(const Bytes& bytes) {
    return resolveBookmarks({bytes}).front();
}

std::vector<std::optional<MediaImporter::ResolvedBookmark>> MediaImporter::resolveBookmarks(
    const std::vector<Bytes>& bookmarks, std::size_t maxWalkEntries) {
    std::vector<std::optional<ResolvedBookmark>> results(bookmarks.size());
    MovedFileIndex index(maxWalkEntries);
    for (std::size_t i = 0; i < bookmarks.size(); ++i) {
        const auto bookmark = FileBookmark::fromBytes(bookmarks[i]);
        if (!bookmark || bookmark->path.empty()) continue;
        const fs::path recorded(bookmark->path);
        struct stat info {};
        if (::stat(recorded.c_str(), &info) == 0) {
            results[i] = ResolvedBookmark{recorded, !isSameFile(info, *bookmark)};
            continue;
        }
        if (auto found = index.find(*bookmark)) results[i] = ResolvedBookmark{std::move(*found), true};
    }
    return results;
}

ResolvedMedia MediaImporter::resolve(const Track& track) {
    if (track.bookmark) {
        if (const auto resolved = resolveBookmark(*track.bookmark)) {
            const fs::path url = standardized(resolved->url);
            if (isUsable(url)) {
                ResolvedMedia media;
                media.url = url;
                media.moved = MediaText::canonical(url.string()) != MediaText::canonical(track.path);
                if (resolved->isStale || media.moved) media.refreshedBookmark = makeBookmark(url);
                return media;
            }
        }
    }
    if (!track.path.empty()) {
        const fs::path url(track.path);
        if (isUsable(url)) {
            ResolvedMedia media;
            media.url = url;
            media.refreshedBookmark = makeBookmark(url);
            return media;
        }
    }
    ResolvedMedia missing;
    missing.isMissing = true;
    return missing;
}

MediaImporter::ResolvedTrack MediaImporter::resolve(const Track& track, LibraryStore& updating) {
    const ResolvedMedia media = resolve(track);
    Track copy = track;
    if (media.isMissing) {
        if (!copy.missing) {
            updating.markMissing({copy.id}, true);
            copy.missing = true;
        }
        return {media, copy};
    }
    if (media.url && media.moved) return {media, updating.relocate(copy.id, *media.url)};
    if (media.refreshedBookmark || copy.missing) {
        auto stored = updating.track(copy.id);
        if (!stored) return {media, copy};
        if (media.refreshedBookmark) stored->bookmark = media.refreshedBookmark;
        stored->missing = false;
        return {media, updating.updateTrack(*stored)};
    }
    return {media, copy};
}

}  // namespace kova
