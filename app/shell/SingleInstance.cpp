#include "shell/SingleInstance.h"

#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "design/UserText.h"

namespace kova {

namespace fs = std::filesystem;

// Where a socket is: its address, and for a socket file the folder it lies in (borrowed) and its
// name there.
struct SocketAddress {
    sockaddr_un address{};
    socklen_t size = 0;
    int folderFd = -1;  // -1: an abstract name
    std::string fileName;

    explicit operator bool() const { return size > 0; }
    const sockaddr* data() const { return reinterpret_cast<const sockaddr*>(&address); }
};

namespace {

constexpr const char* lockName = ".kova-dj-instance";
constexpr const char* socketName = ".kova-dj-instance.socket";
constexpr char acknowledgement = '\x01';
// Linux lets one command line carry at most 6 MiB of arguments with their pointers, and the paths
// travel as given, beside the working folder sent once: ten times that is never a real hand-over.
// The paths the running process makes of them, each relative one joined to the working folder,
// are held to the same bound, so a long folder sent once cannot be multiplied by many names.
constexpr std::uint64_t maxHandOverBytes = std::uint64_t{64} << 20;
// The same 6 MiB hold at most 629,145 names (two bytes each with the end, and a pointer), so no
// command line carries more than this; many tiny names would otherwise cost the running process
// far more than their bytes, a path object and an allocation each.
constexpr std::uint32_t maxHandOverNames = 640 * 1024;
// Hand-overs served at once. A start sends its names as soon as it is connected, and one accepted
// beyond these takes the place of the one that has sent nothing for longest, so connections left
// open and idle (never a real start's) cannot keep a start out, nor use up the process's files.
constexpr std::size_t maxConnections = 8;
// How often the holder looks whether its socket file is still there.
constexpr std::chrono::milliseconds rendezvousCheck{1000};

fs::path normalRoot(const fs::path& dataRoot) {
    fs::path normal = fs::absolute(dataRoot).lexically_normal();
    if (!normal.has_filename() && normal.has_parent_path()) normal = normal.parent_path();
    return normal;
}

// A socket name that is no path is an abstract one: no file, in no folder the environment picks.
bool isAbstract(const QString& name) { return !name.startsWith(QLatin1Char('/')); }

// A lock file the folder owns alone: a regular file with no other name, so truncating it changes
// nothing anywhere else. A named pipe, a device or a file hard-linked from elsewhere is not one.
bool isOwnLockFile(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1;
}

SocketAddress pathAddress(const std::string& path) {
    SocketAddress result;
    result.address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof result.address.sun_path) return result;
    std::memcpy(result.address.sun_path, path.data(), path.size());
    result.size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return result;
}

SocketAddress abstractAddress(const std::string& name) {
    SocketAddress result;
    result.address.sun_family = AF_UNIX;
    if (name.empty() || name.size() + 1 > sizeof result.address.sun_path) return result;
    std::memcpy(result.address.sun_path + 1, name.data(), name.size());
    result.size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return result;
}

// A socket file in an open folder, reached through the folder's descriptor: the very folder this
// process opened (and locked), and an address that fits however long the folder's path is. Where
// /proc is not mounted, through the path itself when that fits.
SocketAddress fileAddress(int folderFd, const fs::path& folder, const std::string& name) {
    SocketAddress result = ::access("/proc/self/fd", X_OK) == 0
                               ? pathAddress("/proc/self/fd/" + std::to_string(folderFd) + "/" + name)
                               : pathAddress((folder / name).string());
    result.folderFd = folderFd;
    result.fileName = name;
    return result;
}

// The abstract name of a folder's rendezvous where the folder holds no socket file: from the
// folder's identity, so that every path and mount reaching it meets the one name.
std::string fallbackName(int folderFd) {
    struct stat info {};
    if (::fstat(folderFd, &info) != 0) return {};
    return "kova-dj-" + std::to_string(static_cast<unsigned long long>(info.st_dev)) + "-" +
           std::to_string(static_cast<unsigned long long>(info.st_ino));
}

// The user at the other end of a connected local socket; none when unknown.
std::optional<uid_t> peerUser(int fd) {
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
    return credentials.uid;
}

std::string userText(uid_t uid) {
    passwd entry {};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr && found->pw_name)
        return found->pw_name;
    return "user ID " + std::to_string(static_cast<unsigned long>(uid));
}

// A connected socket to address, or -1 with errno set. A listener whose queue stays full for the
// whole time leaves errno EAGAIN.
int connectTo(const SocketAddress& address, int timeoutMs) {
    if (!address) {
        errno = ENOENT;
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Each wait below ends after this long without progress, however much is still to go.
    const timeval limit{timeoutMs / 1000, static_cast<suseconds_t>((timeoutMs % 1000) * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    int connected = -1;
    do connected = ::connect(fd, address.data(), address.size);
    while (connected != 0 && errno == EINTR);
    if (connected != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

enum class Delivery { handedOver, nobody, otherUser, noAnswer };

struct DeliveryResult {
    Delivery delivery = Delivery::nobody;
    uid_t peer = 0;
};

void appendSize(std::string& out, std::uint32_t size) {
    const char bytes[4] = {static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                           static_cast<char>(size)};
    out.append(bytes, sizeof bytes);
}

std::uint32_t readSize(const char* bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

// The bytes of the path the receiver makes of one name sent beside `folder`: a relative name is
// joined to the folder; an empty one, or a relative one without a folder, is dropped.
std::uint64_t heldBytes(std::string_view folder, std::string_view name) {
    if (name.empty()) return 0;
    if (name.front() == '/') return name.size();
    return folder.empty() ? 0 : folder.size() + 1 + name.size();
}

struct HandOverMessage {
    std::string bytes;
    bool tooManyNames = false;  // more than maxHandOverNames
    bool tooLarge = false;      // the message, or the paths made of it, past maxHandOverBytes
};

// The working folder once, then the count and the paths as given: the receiver makes them
// absolute, so a long list of relative names does not grow by the folder's length each.
HandOverMessage handOverMessage(const std::vector<fs::path>& paths) {
    std::string folder;
    try {
        folder = fs::current_path().string();
    } catch (const fs::filesystem_error&) {
        // A working folder that was removed: the receiver drops the relative paths.
    }
    HandOverMessage message;
    message.tooManyNames = paths.size() > maxHandOverNames;
    if (message.tooManyNames) return message;
    std::uint64_t held = 0;
    appendSize(message.bytes, static_cast<std::uint32_t>(folder.size()));
    message.bytes += folder;
    appendSize(message.bytes, static_cast<std::uint32_t>(paths.size()));
    for (const fs::path& path : paths) {
        const std::string& bytes = path.native();
        appendSize(message.bytes, static_cast<std::uint32_t>(bytes.size()));
        message.bytes += bytes;
        held += heldBytes(folder, bytes);
    }
    message.tooLarge = message.bytes.size() > maxHandOverBytes || held > maxHandOverBytes;
    return message;
}

bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;  // the listener went, or made no progress for the whole time
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

bool acknowledged(int fd) {
    char answer = 0;
    ssize_t got = -1;
    do got = ::recv(fd, &answer, 1, 0);
    while (got < 0 && errno == EINTR);
    return got == 1 && answer == acknowledgement;
}

DeliveryResult deliver(const SocketAddress& address, const std::string& message, int timeoutMs) {
    const int fd = connectTo(address, timeoutMs);
    if (fd < 0) return {errno == EAGAIN ? Delivery::noAnswer : Delivery::nobody};
    DeliveryResult result;
    // Paths are private: never hand them to a listener some other user put on the name.
    const std::optional<uid_t> peer = peerUser(fd);
    if (!peer || *peer != ::getuid()) {
        result.delivery = Delivery::otherUser;
        result.peer = peer.value_or(static_cast<uid_t>(-1));
    } else {
        result.delivery = sendAll(fd, message) && acknowledged(fd) ? Delivery::handedOver : Delivery::noAnswer;
    }
    ::close(fd);
    return result;
}

// Whether something of this user answers on address: 1 yes, 0 nobody, -1 another user.
int probe(const SocketAddress& address) {
    const int fd = connectTo(address, 1000);
    if (fd < 0) return errno == EAGAIN ? 1 : 0;
    const std::optional<uid_t> peer = peerUser(fd);
    ::close(fd);
    return peer && *peer == ::getuid() ? 1 : -1;
}

// An address from a name given as text: a socket file's path (reached through its open folder,
// returned in folderFd, which the caller closes) or an abstract name.
SocketAddress namedAddress(const QString& name, int& folderFd) {
    folderFd = -1;
    const QByteArray bytes = name.toUtf8();
    if (isAbstract(name)) return abstractAddress(bytes.toStdString());
    const fs::path path(bytes.toStdString());
    folderFd = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) return {};
    return fileAddress(folderFd, path.parent_path(), path.filename().string());
}

}  // namespace

// One accepted connection of this user: reads the hand-over as it arrives, records as they
// complete, and answers once it has them all. Dropped when it sends nothing for the idle limit,
// breaks the form or passes a bound.
class SingleInstance::Connection : public QObject {
public:
    Connection(int fd, SingleInstance* owner, std::chrono::milliseconds idleLimit)
        : QObject(owner), fd_(fd), owner_(owner), lastProgress_(std::chrono::steady_clock::now()) {
        notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] { readSome(); });
        idle_ = new QTimer(this);
        idle_->setSingleShot(true);
        idle_->setInterval(idleLimit);
        connect(idle_, &QTimer::timeout, this, [this] { finish(); });
        idle_->start();
    }
    ~Connection() override {
        delete notifier_;
        ::close(fd_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    std::chrono::steady_clock::time_point lastProgress() const { return lastProgress_; }

    void readSome() {
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (got <= 0) break;  // the peer went before it finished, or the connection failed
            lastProgress_ = std::chrono::steady_clock::now();
            idle_->start();
            received_ += static_cast<std::uint64_t>(got);
            if (received_ > maxHandOverBytes) break;
            pending_.append(buffer, static_cast<std::size_t>(got));
            if (!parse()) break;
            if (complete_) {
                [[maybe_unused]] const ssize_t sent = ::send(fd_, &acknowledgement, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                finish();
                owner_->received(std::move(paths_));
                return;
            }
        }
        finish();
    }

    // Stops serving the connection; it is closed once control is back in the event loop.
    void finish() {
        if (finished_) return;
        finished_ = true;
        notifier_->setEnabled(false);
        idle_->stop();
        owner_->forget(this);
        deleteLater();
    }

private:
    enum class Field { folderSize, folder, count, pathSize, path };

    // Takes every whole field from the pending bytes; false when the peer broke the form.
    bool parse() {
        std::size_t at = 0;
        while (!complete_) {
            const bool size = field_ == Field::folderSize || field_ == Field::count || field_ == Field::pathSize;
            const std::size_t need = size ? 4 : expected_;
            if (pending_.size() - at < need) break;
            const char* bytes = pending_.data() + at;
            at += need;
            switch (field_) {
            case Field::folderSize:
            case Field::pathSize:
                expected_ = readSize(bytes);
                if (expected_ > maxHandOverBytes) return false;
                field_ = field_ == Field::folderSize ? Field::folder : Field::path;
                break;
            case Field::folder:
                folder_.assign(bytes, need);
                field_ = Field::count;
                break;
            case Field::count:
                left_ = readSize(bytes);
                if (left_ > maxHandOverNames) return false;
                complete_ = left_ == 0;
                field_ = Field::pathSize;
                break;
            case Field::path:
                if (!add(std::string(bytes, need))) return false;
                complete_ = --left_ == 0;
                field_ = Field::pathSize;
                break;
            }
        }
        pending_.erase(0, at);
        return true;
    }

    // A path as the sender gave it, made absolute against the sender's working folder; false
    // when the paths made so far pass the bound.
    bool add(std::string bytes) {
        held_ += heldBytes(folder_, bytes);
        if (held_ > maxHandOverBytes) return false;
        if (bytes.empty()) return true;
        fs::path path(std::move(bytes));
        if (path.is_relative()) {
            if (folder_.empty()) return true;  // the sender had no working folder
            path = fs::path(folder_) / path;
        }
        paths_.push_back(path.lexically_normal());
        return true;
    }

    int fd_;
    SingleInstance* owner_;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* idle_ = nullptr;
    std::chrono::steady_clock::time_point lastProgress_;
    bool finished_ = false;
    std::string pending_;
    std::uint64_t received_ = 0;
    std::uint64_t held_ = 0;
    Field field_ = Field::folderSize;
    std::size_t expected_ = 0;
    std::uint32_t left_ = 0;
    bool complete_ = false;
    std::string folder_;
    std::vector<fs::path> paths_;
};

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::~SingleInstance() { release(); }

fs::path SingleInstance::lockFile(const fs::path& dataRoot) { return normalRoot(dataRoot) / lockName; }

QString SingleInstance::serverName(const fs::path& dataRoot) {
    return QString::fromStdString((normalRoot(dataRoot) / socketName).string());
}

void SingleInstance::setIdleLimit(std::chrono::milliseconds limit) { idleLimit_ = limit; }

bool SingleInstance::ownsSocketFile() const {
    struct stat info {};
    return !socketName_.empty() && folderFd_ >= 0 &&
           ::fstatat(folderFd_, socketName_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && info.st_dev == socketDevice_ &&
           info.st_ino == socketInode_;
}

void SingleInstance::stopListening() {
    delete notifier_;
    notifier_ = nullptr;
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        // Only the file this process made: one a later holder made in its place is that one's.
        if (ownsSocketFile()) ::unlinkat(folderFd_, socketName_.c_str(), 0);
    }
    socketName_.clear();
}

void SingleInstance::release() {
    delete rendezvousCheck_;
    rendezvousCheck_ = nullptr;
    stopListening();
    if (lockFd_ >= 0) ::close(lockFd_);
    lockFd_ = -1;
    if (folderFd_ >= 0) ::close(folderFd_);  // lets go of the folder's own lock, where it held one
    folderFd_ = -1;
}

SingleInstance::Claim SingleInstance::claim(const fs::path& dataRoot) {
    release();
    refusal_.clear();
    root_ = normalRoot(dataRoot);
    // The path as a refusal quotes it: in its logical order, set apart from the sentence.
    const std::string folderText = UserText::name(root_.string());
    std::error_code ignored;  // a folder that cannot be made is refused just below, with the reason
    fs::create_directories(root_, ignored);
    folderFd_ = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd_ < 0) {
        refusal_ = "The data folder " + folderText + " cannot be opened (" + std::strerror(errno) + ").";
        return Claim::refused;
    }

    // The lock file, made only as a file of its own: O_NOFOLLOW and the check of its kind keep
    // every open and write inside the folder. Where the name is something else (a folder, a link,
    // a named pipe, a file with other names) the folder itself is locked, so the lock holds all the
    // same.
    struct stat lockInfo {};
    const bool lockNameTaken = ::fstatat(folderFd_, lockName, &lockInfo, AT_SYMLINK_NOFOLLOW) == 0;
    if (!lockNameTaken || S_ISREG(lockInfo.st_mode)) {
        constexpr int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
        int fd = ::openat(folderFd_, lockName, O_RDWR | O_CREAT | flags, 0600);
        // A lock needs no write access: a read-only file system still locks the file it holds.
        if (fd < 0 && errno == EROFS) fd = ::openat(folderFd_, lockName, O_RDONLY | flags);
        if (fd < 0 && (errno == EACCES || errno == EPERM)) {
            const std::string reason = std::strerror(errno);
            struct stat owner {};
            if (::faccessat(folderFd_, ".", W_OK, AT_EACCESS) != 0)
                refusal_ = "This user cannot write the data folder " + folderText + " (" + reason + ").";
            else if (::fstatat(folderFd_, lockName, &owner, AT_SYMLINK_NOFOLLOW) == 0 && owner.st_uid != ::geteuid())
                refusal_ = "The data folder " + folderText + " belongs to another user (" + userText(owner.st_uid) +
                           "): this user cannot open its lock file (" + reason + ").";
            else
                refusal_ = "The lock file of the data folder " + folderText + " cannot be opened (" + reason + ").";
            release();
            return Claim::refused;
        }
        if (fd >= 0 && isOwnLockFile(fd)) lockFd_ = fd;
        else if (fd >= 0) ::close(fd);
    }
    bool locked = true;
    if (::flock(lockFd_ >= 0 ? lockFd_ : folderFd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            // The folder stays open: the hand-over reaches its holder through it.
            if (lockFd_ >= 0) ::close(lockFd_);
            lockFd_ = -1;
            return Claim::taken;
        }
        locked = false;  // a file system without locks: the rendezvous alone decides
    }
    // An earlier version named its socket in the lock file; that name leads nowhere now.
    if (locked && lockFd_ >= 0) {
        [[maybe_unused]] const int truncated = ::ftruncate(lockFd_, 0);
    }
    if (listenInFolder(locked) == Listen::taken) return Claim::taken;
    if (locked) {
        // A socket file removed or replaced while the process runs (a cleaner of the folder,
        // another user of it) would turn every later start away until a restart: the holder
        // makes its own again.
        rendezvousCheck_ = new QTimer(this);
        connect(rendezvousCheck_, &QTimer::timeout, this, &SingleInstance::keepRendezvous);
        rendezvousCheck_->start(rendezvousCheck);
    }
    return Claim::claimed;
}

void SingleInstance::keepRendezvous() {
    // Listening on the abstract name, nothing in the folder can be taken away; not listening at
    // all, the folder is tried again.
    if (listenFd_ >= 0 && (socketName_.empty() || ownsSocketFile())) return;
    stopListening();
    listenInFolder(true);
}

SingleInstance::Listen SingleInstance::listenInFolder(bool holder) {
    const Listen inFile = listenAt(fileAddress(folderFd_, root_, socketName), holder);
    if (inFile != Listen::failed) return inFile;
    // A file system that holds no sockets, or a file of another kind at the socket's name.
    return listenAt(abstractAddress(fallbackName(folderFd_)), holder);
}

SingleInstance::Listen SingleInstance::listenAt(const SocketAddress& address, bool replace) {
    if (!address || listenFd_ >= 0) return Listen::failed;
    const bool inFolder = address.folderFd >= 0;
    if (inFolder) {
        struct stat info {};
        if (::fstatat(address.folderFd, address.fileName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            // Only a socket or a link is ever removed here: a file of another kind is nobody's
            // rendezvous and stays as it is.
            if (!S_ISSOCK(info.st_mode) && !S_ISLNK(info.st_mode)) return Listen::failed;
            if (!replace) {
                // Without the lock, a live listener keeps its name; one of another user leaves
                // this process without a rendezvous.
                if (const int answer = probe(address); answer != 0) return answer > 0 ? Listen::taken : Listen::failed;
            }
            ::unlinkat(address.folderFd, address.fileName.c_str(), 0);
        }
    } else if (!replace) {
        if (const int answer = probe(address); answer != 0) return answer > 0 ? Listen::taken : Listen::failed;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Listen::failed;
    if (::bind(fd, address.data(), address.size) != 0) {
        const int error = errno;
        ::close(fd);
        // An abstract name is freed with its process and only one process can hold it: without
        // the lock, in use means held by the running one (one that answers nobody yet).
        return !inFolder && !replace && error == EADDRINUSE ? Listen::taken : Listen::failed;
    }
    if (inFolder) {
        // Only this user may connect; the peer check on every connection stands behind it.
        ::fchmodat(address.folderFd, address.fileName.c_str(), 0600, 0);
        struct stat info {};
        if (::fstatat(address.folderFd, address.fileName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            socketName_ = address.fileName;
            socketDevice_ = info.st_dev;
            socketInode_ = info.st_ino;
        }
    }
    if (::listen(fd, SOMAXCONN) != 0) {
        ::close(fd);
        if (inFolder) ::unlinkat(address.folderFd, address.fileName.c_str(), 0);
        socketName_.clear();
        return Listen::failed;
    }
    listenFd_ = fd;
    notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SingleInstance::accept);
    return Listen::listening;
}

SingleInstance::Listen SingleInstance::listen(const QString& name) {
    release();
    int folderFd = -1;
    const SocketAddress address = namedAddress(name, folderFd);
    // The folder stays open while listening: the socket file is reached and removed through it.
    folderFd_ = folderFd;
    const Listen result = listenAt(address, false);
    if (result != Listen::listening) release();
    return result;
}

SingleInstance::HandOver SingleInstance::handOverToHolder(const fs::path& dataRoot, const std::vector<fs::path>& paths,
                                                          int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const HandOverMessage message = handOverMessage(paths);
    // The holder drops a hand-over past its bounds unanswered: sending one would only wait out
    // the time and report a holder that does not answer. Refused here, with the reason.
    if (message.tooManyNames || message.tooLarge) {
        refusal_ = "The files given are too many to hand to the KOVA DJ already running for the data folder " +
                   UserText::name(normalRoot(dataRoot).string()) + ": " +
                   (message.tooManyNames ? "there are more than " + std::to_string(maxHandOverNames) + " of them."
                                         : "their names take more than " + std::to_string(maxHandOverBytes >> 20) +
                                               " MiB.");
        release();
        return HandOver::refused;
    }
    for (;;) {
        if (folderFd_ >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            const int wait = static_cast<int>(std::max<long long>(left, 100));
            DeliveryResult result = deliver(fileAddress(folderFd_, root_, socketName), message.bytes, wait);
            if (result.delivery == Delivery::nobody)
                result = deliver(abstractAddress(fallbackName(folderFd_)), message.bytes, wait);
            switch (result.delivery) {
            case Delivery::handedOver:
                return HandOver::handedOver;
            case Delivery::otherUser:
                // Nothing to wait for: another user's process answers for the folder.
                refusal_ = "The data folder " + UserText::name(root_.string()) +
                           " is in use by another user (" + userText(result.peer) +
                           "): one data folder serves one KOVA DJ at a time.";
                release();
                return HandOver::refused;
            case Delivery::nobody:
            case Delivery::noAnswer:
                break;
            }
        }
        // A holder that is going (quitting, killed, crashing) answers nobody, then lets go: the
        // folder is then this start's.
        switch (claim(dataRoot)) {
        case Claim::claimed:
            return HandOver::claimed;
        case Claim::refused:
            return HandOver::refused;
        case Claim::taken:
            break;
        }
        if (Clock::now() >= deadline) return HandOver::noAnswer;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool SingleInstance::handOver(const QString& name, const std::vector<fs::path>& paths, int timeoutMs) {
    int folderFd = -1;
    const HandOverMessage message = handOverMessage(paths);
    if (message.tooManyNames || message.tooLarge) return false;  // the listener would drop it unanswered
    const SocketAddress address = namedAddress(name, folderFd);
    const bool delivered = deliver(address, message.bytes, timeoutMs).delivery == Delivery::handedOver;
    if (folderFd >= 0) ::close(folderFd);
    return delivered;
}

void SingleInstance::accept() {
    // A few at a time: the event loop reads from those already open before it takes more.
    for (std::size_t taken = 0; taken < maxConnections; ++taken) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // The connection stays queued and the socket ready: asked again at once, accept
                // would only fail again, round after round. Tried again a little later.
                notifier_->setEnabled(false);
                QTimer::singleShot(100, this, [this, notifier = notifier_] {
                    if (notifier_ == notifier) notifier_->setEnabled(true);
                });
            }
            return;  // nothing more waiting
        }
        const std::optional<uid_t> peer = peerUser(fd);
        if (!peer || *peer != ::getuid()) {
            ::close(fd);
            continue;
        }
        if (connections_.size() >= maxConnections) {
            const auto idlest = std::min_element(connections_.begin(), connections_.end(), [](auto* a, auto* b) {
                return a->lastProgress() < b->lastProgress();
            });
            (*idlest)->finish();
        }
        auto* connection = new Connection(fd, this, idleLimit_);
        connections_.push_back(connection);
        // What a start sent before it was accepted is served now, before anything can take its place.
        connection->readSome();
    }
}

void SingleInstance::forget(Connection* connection) {
    connections_.erase(std::remove(connections_.begin(), connections_.end(), connection), connections_.end());
}

void SingleInstance::received(std::vector<fs::path> paths) { Q_EMIT openRequested(paths); }

}  // namespace kova

#include "moc_SingleInstance.cpp"
