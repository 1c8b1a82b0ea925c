#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>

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

}  // namespace

std::optional<Bytes> MediaImporter::makeBookmark(const fs::path& url) {
    const auto bookmark = FileBookmark::make(url);
    if (!bookmark) return std::nullopt;
    return bookmark->serialised();
}

std::optional<MediaImporter::ResolvedBookmark> MediaImporter::resolveBookmark(const Bytes& bytes) {
    const auto bookmark = FileBookmark::fromBytes(bytes);
    if (!bookmark || bookmark->path.empty()) return std::nullopt;
    const fs::path recorded(bookmark->path);
    struct stat info {};
    if (::stat(recorded.c_str(), &info) == 0) {
        const bool same = static_cast<std::uint64_t>(info.st_dev) == bookmark->device &&
                          static_cast<std::uint64_t>(info.st_ino) == bookmark->inode;
        return ResolvedBookmark{recorded, !same};
    }
    // Gone from its path: one listing of its folder finds it again after a rename there.
    const fs::path folder = recorded.parent_path();
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return std::nullopt;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (static_cast<std::uint64_t>(entry->d_ino) != bookmark->inode) continue;
        const fs::path candidate = folder / entry->d_name;
        struct stat found {};
        if (::lstat(candidate.c_str(), &found) == 0 &&
            static_cast<std::uint64_t>(found.st_dev) == bookmark->device &&
            static_cast<std::uint64_t>(found.st_ino) == bookmark->inode)
            return ResolvedBookmark{candidate, true};
    }
    return std::nullopt;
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
