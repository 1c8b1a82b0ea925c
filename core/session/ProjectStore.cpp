#include "session/ProjectStore.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <utility>
#include <vector>

#include "midi/UUID.h"
#include "script/values/ScriptLanguage.h"

namespace kova::ProjectStore {

namespace fs = std::filesystem;

namespace {

// Longest file name the Linux file systems take, in bytes.
constexpr std::size_t maxFileNameBytes = 255;

[[noreturn]] void failIO(const std::string& what, int error) {
    throw ProjectError::io(what + ": " + std::strerror(error));
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&&) = delete;
    int get() const { return fd_; }
    // close() reports write-back errors of some file systems; they fail the save.
    int release() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

// The files of a package: written one after the other with their write-back started at
// once, then flushed together, so that the disk sees one batch instead of one wait per file. A
// batch is flushed once it holds `batchFiles`: a project of thousands of scripts would otherwise
// hold more files open than the process may.
//
// A file is never opened through a link: the package's files go into a folder this save has just
// made, and a file beside the package (the journal) is made new, O_EXCL, so that nothing already
// at its name is opened.
class DurableFiles {
public:
    enum class Creation { inOwnFolder, fresh };

    void write(const fs::path& file, std::string_view bytes, const std::string& what,
               Creation creation = Creation::inOwnFolder) {
        // In the save's own folder a script file whose name another script's also gives replaces
        // that one's copy there (project.json holds them all).
        const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY |
                          (creation == Creation::fresh ? O_EXCL : O_TRUNC);
        if (open_.size() >= batchFiles) flush();
        FileDescriptor fd(::open(file.c_str(), flags, 0644));
        if (fd.get() < 0) failIO("could not write " + what, errno);
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                failIO("could not write " + what, errno);
            }
            done += static_cast<std::size_t>(n);
        }
        (void)::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);  // a hint; fsync below decides
        open_.push_back({std::move(fd), what});
    }

    // Every file on the disk and closed; the first failure throws.
    void flush() {
        for (auto& [fd, what] : open_) {
            if (::fsync(fd.get()) != 0) failIO("could not write " + what, errno);
            if (fd.release() != 0) failIO("could not write " + what, errno);
        }
        open_.clear();
    }

private:
    static constexpr std::size_t batchFiles = 64;
    std::vector<std::pair<FileDescriptor, std::string>> open_;
};

void syncDirectory(const fs::path& dir, const std::string& what) {
    FileDescriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) failIO("could not write " + what, errno);
}

// Flushing the parent after the swap is best effort: the swap itself has been done.
void trySyncDirectory(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

fs::path hiddenSibling(const fs::path& parent, const char* suffix) {
    return parent / ("." + UUID::random().toString() + suffix);
}

// A hidden folder beside the package made new by this save (mkdir never follows a link nor
// reuses what is there), with a fresh name on a clash.
// Gives `fresh` the permission bits of what it replaces, when that is a folder or a regular file
// (a link is not followed).
void keepPermissions(const fs::path& replaced, const fs::path& fresh) {
    struct stat old {};
    if (::lstat(replaced.c_str(), &old) != 0 || !(S_ISDIR(old.st_mode) || S_ISREG(old.st_mode))) return;
    if (::chmod(fresh.c_str(), old.st_mode & 0777) != 0) failIO("could not keep the package's permissions", errno);
}

fs::path freshHiddenFolder(const fs::path& parent, const char* suffix) {
    std::error_code ignored;
    fs::create_directories(parent, ignored);  // a missing folder is made as the user named it
    for (int attempt = 0; attempt < 32; ++attempt) {
        fs::path folder = hiddenSibling(parent, suffix);
        if (::mkdir(folder.c_str(), 0777) == 0) return folder;
        if (errno != EEXIST) failIO("could not create the package folder", errno);
    }
    failIO("could not create the package folder", EEXIST);
}

SaveSeams& seams() {
    static SaveSeams value;
    return value;
}

// "." + a UUID in its upper-case text form + `suffix`: the names save gives its hidden folders.
bool isSaveLeftoverName(const std::string& name, std::string_view suffix) {
    constexpr std::size_t uuidLength = 36;
    if (name.size() != 1 + uuidLength + suffix.size() || name.front() != '.') return false;
    if (std::string_view(name).substr(1 + uuidLength) != suffix) return false;
    return UUID::fromString(std::string_view(name).substr(1, uuidLength)).has_value();
}

// The record of a fallback replacement in progress, beside the package: the destination's name
// and the names of the new and the set-aside folder, so that a later load or save can finish
// or undo a replacement that a crash interrupted between its two renames.
struct SwapJournal {
    std::string destination;
    std::string fresh;
    std::string aside;
};

std::optional<SwapJournal> readJournal(const fs::path& file) {
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > 4096)
        return std::nullopt;
    char buffer[4097];
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer - 1);
    if (n <= 0) return std::nullopt;
    std::vector<std::string> lines(1);
    for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] == '\n') lines.emplace_back();
        else lines.back() += buffer[i];
    }
    if (lines.size() < 3 || lines[0].empty() || !isSaveLeftoverName(lines[1], ".tmp") ||
        !isSaveLeftoverName(lines[2], ".old") || lines[0].find('/') != std::string::npos)
        return std::nullopt;
    return SwapJournal{lines[0], lines[1], lines[2]};
}

void writeJournal(const fs::path& file, const SwapJournal& journal) {
    DurableFiles files;
    files.write(file, journal.destination + "\n" + journal.fresh + "\n" + journal.aside + "\n", "the package",
                DurableFiles::Creation::fresh);
    files.flush();
}

bool holdsDocument(const fs::path& package) {
    struct stat info {};
    return ::lstat((package / ProjectDocument::documentFileName).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Finishes or undoes replacements of `destination` that a crash interrupted, and removes the
// hidden folders that interrupted saves left beside it. Best effort: what cannot be mended is
// left for the next attempt.
void recoverInterruptedSaves(const fs::path& destination) {
    const fs::path parent = destination.parent_path().empty() ? fs::path(".") : destination.parent_path();
    const std::string name = destination.filename().string();
    std::error_code ec;
    std::vector<fs::path> journals;
    std::vector<fs::path> leftovers;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        if (isSaveLeftoverName(entry, ".swap")) journals.push_back(it->path());
        else if (isSaveLeftoverName(entry, ".tmp") || isSaveLeftoverName(entry, ".old")) leftovers.push_back(it->path());
    }
    std::set<std::string> inUse;  // folders another package's unfinished replacement still needs
    for (const fs::path& file : journals) {
        const auto journal = readJournal(file);
        if (!journal) continue;
        if (journal->destination != name) {
            inUse.insert(journal->fresh);
            inUse.insert(journal->aside);
            continue;
        }
        const fs::path fresh = parent / journal->fresh;
        const fs::path aside = parent / journal->aside;
        struct stat info {};
        if (::lstat(destination.c_str(), &info) != 0) {
            // Killed between the renames: the new package goes in when it is whole, else the old
            // one comes back.
            const fs::path& back = holdsDocument(fresh) ? fresh : aside;
            if (::rename(back.c_str(), destination.c_str()) != 0) {
                inUse.insert(journal->fresh);
                inUse.insert(journal->aside);
                continue;
            }
            trySyncDirectory(parent);
        }
        fs::remove(file, ec);
    }
    for (const fs::path& leftover : leftovers)
        if (inUse.count(leftover.filename().string()) == 0) fs::remove_all(leftover, ec);
}

// Puts the complete folder `fresh` at `destination`, where something already is. The
// exchange is one atomic step; where the file system refuses it, the old package is renamed
// aside first and put back when the new one cannot take its place, with a journal beside them
// so that a crash between the two renames is finished or undone by the next load or save.
// Returns what now holds the old package, for the caller to delete, and the journal, if any.
std::pair<fs::path, fs::path> swapIn(const fs::path& fresh, const fs::path& destination, const fs::path& parent) {
    if (!seams().refuseExchange &&
        ::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, destination.c_str(), RENAME_EXCHANGE) == 0)
        return {fresh, {}};
    const int error = seams().refuseExchange ? EINVAL : errno;
    if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) failIO("could not replace the package", error);
    const std::string id = UUID::random().toString();
    const fs::path aside = parent / ("." + id + ".old");
    const fs::path journal = parent / ("." + id + ".swap");
    writeJournal(journal, SwapJournal{destination.filename().string(), fresh.filename().string(),
                                      aside.filename().string()});
    syncDirectory(parent, "the package");
    if (::rename(destination.c_str(), aside.c_str()) != 0) {
        const int renameError = errno;
        ::unlink(journal.c_str());
        failIO("could not replace the package", renameError);
    }
    if (seams().betweenRenames) seams().betweenRenames();
    if (::rename(fresh.c_str(), destination.c_str()) != 0) {
        const int renameError = errno;
        (void)::rename(aside.c_str(), destination.c_str());
        ::unlink(journal.c_str());
        failIO("could not replace the package", renameError);
    }
    return {aside, journal};
}

}  // namespace

std::string scriptFileName(std::string_view scriptName) {
    std::string name(scriptName);
    for (char& c : name)
        if (c == '/' || c == '\0') c = '-';
    const std::string extension = "." + std::string(KOVAScriptLanguage::fileExtension);
    const std::size_t room = maxFileNameBytes - extension.size();
    if (name.size() > room) {
        std::size_t cut = room;
        // Back up over continuation bytes so that no character is split.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return name + extension;
}

void save(const ProjectDocument& document, const fs::path& destinationIn) {
    // "Sets/My Set.kovadjproject/" names the same package as without the slash.
    fs::path destination = destinationIn;
    if (!destination.has_filename() && destination.has_parent_path()) destination = destination.parent_path();
    if (destination.empty() || !destination.has_filename())
        throw ProjectError::io("the location is not a valid package location");
    const fs::path parent = destination.parent_path().empty() ? fs::path(".") : destination.parent_path();
    recoverInterruptedSaves(destination);

    // Encoded before anything is written: a document that cannot be encoded touches nothing.
    const std::string json = ProjectJSON::encode(document);
    const fs::path temporary = freshHiddenFolder(parent, ".tmp");
    try {
        std::error_code ec;
        if (::mkdir((temporary / ProjectDocument::scriptsFolderName).c_str(), 0777) != 0)
            failIO("could not create the package folder", errno);

        DurableFiles files;
        const fs::path documentFile = temporary / ProjectDocument::documentFileName;
        const fs::path side = temporary / ".project.json.tmp";
        files.write(side, json, "project.json");
        const fs::path scripts = temporary / ProjectDocument::scriptsFolderName;
        for (const auto& script : document.scripts) {
            const std::string fileName = scriptFileName(script.name);
            files.write(scripts / fileName, script.source, "Scripts/" + fileName);
        }
        files.flush();
        if (::rename(side.c_str(), documentFile.c_str()) != 0) failIO("could not write project.json", errno);
        syncDirectory(scripts, "the Scripts folder");
        syncDirectory(temporary, "the package folder");

        const auto existing = fs::symlink_status(destination, ec);
        if (ec && ec != std::errc::no_such_file_or_directory)
            throw ProjectError::io("could not examine the destination: " + ec.message());
        // A package made private stays private: the new one takes the old folder's permissions,
        // and its project.json the old one's.
        if (fs::is_directory(existing)) {
            keepPermissions(destination, temporary);
            keepPermissions(destination / ProjectDocument::documentFileName, documentFile);
        }
        if (fs::exists(existing)) {
            const auto [old, journal] = swapIn(temporary, destination, parent);
            trySyncDirectory(parent);
            fs::remove_all(old, ec);  // the new package is in place; leftovers are only clutter
            if (!journal.empty()) fs::remove(journal, ec);
        } else {
            if (::rename(temporary.c_str(), destination.c_str()) != 0) failIO("could not move the package into place", errno);
            trySyncDirectory(parent);
        }
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(temporary, ignored);
        throw;
    }
}

void setSaveSeamsForTesting(SaveSeams value) { seams() = std::move(value); }

ProjectDocument load(const fs::path& packageIn) {
    fs::path package = packageIn;
    if (!package.has_filename() && package.has_parent_path()) package = package.parent_path();
    if (package.has_filename()) recoverInterruptedSaves(package);
    const fs::path file = package / ProjectDocument::documentFileName;
    // Only a regular file is opened, and without waiting: a FIFO in its place would block the
    // caller (the interface thread) until some writer came, a device would never end.
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        throw ProjectError::unreadable("project.json is missing");
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        throw ProjectError::unreadable("project.json is missing");
    if (static_cast<std::uintmax_t>(info.st_size) > ProjectJSON::maxDocumentBytes)
        throw ProjectError::unreadable("project.json is too large");
    std::string data;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw ProjectError::unreadable("project.json is missing");
        }
        if (n == 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
        if (data.size() > ProjectJSON::maxDocumentBytes) throw ProjectError::unreadable("project.json is too large");
    }
    return ProjectJSON::decode(data);
}

}  // namespace kova::ProjectStore
