#include "shell/SingleInstance.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDataStream>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStringList>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

namespace kova {

namespace {

constexpr qsizetype maxMessageBytes = 1 << 20;
constexpr char acknowledgement = '\x01';

// The uid of the process at the other end of a connected local socket; -1 when unknown.
long peerUser(const QLocalSocket& socket) {
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    const auto fd = static_cast<int>(socket.socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return -1;
    return static_cast<long>(credentials.uid);
}

bool sameUser(const QLocalSocket& socket) { return peerUser(socket) == static_cast<long>(::getuid()); }

std::filesystem::path normalRoot(const std::filesystem::path& dataRoot) {
    std::filesystem::path normal = std::filesystem::absolute(dataRoot).lexically_normal();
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

// The socket file an earlier version's holder of a data folder wrote into its lock file; empty
// when there is none.
QString holderName(const std::filesystem::path& lockFile) {
    const int fd = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return {};
    char buffer[4096];
    const ssize_t size = isOwnLockFile(fd) ? ::read(fd, buffer, sizeof buffer) : 0;
    ::close(fd);
    if (size <= 0) return {};
    const QString name = QString::fromUtf8(buffer, size).trimmed();
    return isAbstract(name) ? QString() : name;
}

}  // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::~SingleInstance() {
    if (lockFd_ >= 0) ::close(lockFd_);
}

std::filesystem::path SingleInstance::lockFile(const std::filesystem::path& dataRoot) {
    return normalRoot(dataRoot) / ".kova-dj-instance";
}

SingleInstance::Listen SingleInstance::claim(const std::filesystem::path& dataRoot) {
    const std::filesystem::path root = normalRoot(dataRoot);
    std::error_code ignored;  // a folder that cannot be made leaves the socket's name to decide
    std::filesystem::create_directories(root, ignored);
    const QString name = serverName(root);
    // O_NOFOLLOW: a link is no lock file, and nothing outside the folder is created or opened.
    const int fd =
        ::open(lockFile(root).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) return listen(name);
    if (!isOwnLockFile(fd)) {
        ::close(fd);
        return listen(name);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return Listen::taken;
        return listen(name);  // a file system without locks
    }
    lockFd_ = fd;
    // A socket file named by an earlier version's holder must not send a later start to a
    // socket nobody serves.
    [[maybe_unused]] const int truncated = ::ftruncate(fd, 0);
    const Listen listening = listen(name);
    if (listening == Listen::taken) {
        // A process that runs without the lock holds the name: it is the running one.
        ::close(lockFd_);
        lockFd_ = -1;
    }
    return listening;
}

SingleInstance::HandOver SingleInstance::handOverToHolder(const std::filesystem::path& dataRoot,
                                                          const std::vector<std::filesystem::path>& paths,
                                                          int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::filesystem::path lock = lockFile(dataRoot);
    const QString name = serverName(dataRoot);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int wait = static_cast<int>(std::max<long long>(left, 100));
        // A holder of an earlier version answers on the socket file it named in the lock file.
        const QString earlier = holderName(lock);
        if (!earlier.isEmpty() && handOver(earlier, paths, wait)) return HandOver::handedOver;
        if (handOver(name, paths, wait)) return HandOver::handedOver;
        // A holder that is going (quitting, killed, crashing) answers nobody, then lets go: the
        // folder is then this start's.
        if (claim(dataRoot) != Listen::taken) return HandOver::claimed;
        if (Clock::now() >= deadline) return HandOver::noAnswer;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

QString SingleInstance::serverName(const std::filesystem::path& dataRoot) {
    // The canonical path, so that every path to one folder (through a link, say) meets the same
    // process; a folder not made yet is named as far as it exists.
    std::error_code ec;
    std::filesystem::path root = std::filesystem::weakly_canonical(normalRoot(dataRoot), ec);
    root = ec ? normalRoot(dataRoot) : normalRoot(root);
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(root.string()), QCryptographicHash::Sha256).toHex().left(32);
    return QStringLiteral("kova-dj-%1-%2").arg(::getuid()).arg(QString::fromLatin1(digest));
}

bool SingleInstance::handOver(const QString& name, const std::vector<std::filesystem::path>& paths, int timeoutMs) {
    QLocalSocket socket;
    if (isAbstract(name)) socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    socket.connectToServer(name);
    if (!socket.waitForConnected(timeoutMs)) return false;
    // Paths are private: never hand them to a listener some other user put on the name.
    if (!sameUser(socket)) return false;
    // The file system's bytes, not text: a name that is not UTF-8 still names its file.
    QList<QByteArray> list;
    for (const std::filesystem::path& path : paths)
        list << QByteArray::fromStdString(std::filesystem::absolute(path).lexically_normal().string());
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << list;
    QByteArray frame;
    QDataStream framing(&frame, QIODevice::WriteOnly);
    framing.setVersion(QDataStream::Qt_6_0);
    framing << static_cast<quint32>(message.size());
    frame.append(message);
    socket.write(frame);
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    while (socket.bytesAvailable() < 1)
        if (!socket.waitForReadyRead(timeoutMs)) return false;
    char answer = 0;
    return socket.getChar(&answer) && answer == acknowledgement;
}

SingleInstance::Listen SingleInstance::listen(const QString& name) {
    if (!server_) {
        server_ = new QLocalServer(this);
        connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
    }
    const bool abstract = isAbstract(name);
    // An abstract name has no file whose access could be limited: the peer check in accept()
    // keeps other users out.
    server_->setSocketOptions(abstract ? QLocalServer::AbstractNamespaceOption : QLocalServer::UserAccessOption);
    // A live listener keeps the name (Qt would otherwise replace its socket file); a socket file
    // nobody answers on was left by a killed process and is ours to take over.
    QLocalSocket probe;
    if (abstract) probe.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    probe.connectToServer(name);
    // Any user can hold an abstract name: one held by another user is no running KOVA DJ of
    // this one's, and this process runs on without a rendezvous.
    if (probe.waitForConnected(1000)) return sameUser(probe) ? Listen::taken : Listen::failed;
    if (!abstract) QLocalServer::removeServer(name);
    if (server_->listen(name)) return Listen::listening;
    // An abstract name is freed with its process, and only one process can hold it: in use, it
    // is held by the running one (one that answers nobody yet, or that took it a moment ago).
    return server_->serverError() == QAbstractSocket::AddressInUseError ? Listen::taken : Listen::failed;
}

bool SingleInstance::isListening() const { return server_ && server_->isListening(); }

void SingleInstance::accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!sameUser(*socket)) {
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        if (socket->bytesAvailable() > 0) read(socket);
    }
}

void SingleInstance::read(QLocalSocket* socket) {
    if (socket->bytesAvailable() < static_cast<qint64>(sizeof(quint32))) return;
    QByteArray header = socket->peek(sizeof(quint32));
    QDataStream sizeIn(header);
    sizeIn.setVersion(QDataStream::Qt_6_0);
    quint32 size = 0;
    sizeIn >> size;
    if (size > maxMessageBytes) {
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < static_cast<qint64>(sizeof(quint32) + size)) return;
    socket->read(sizeof(quint32));
    const QByteArray message = socket->read(size);
    QDataStream in(message);
    in.setVersion(QDataStream::Qt_6_0);
    QList<QByteArray> list;
    in >> list;
    if (in.status() != QDataStream::Ok) {
        socket->abort();
        return;
    }
    std::vector<std::filesystem::path> paths;
    for (const QByteArray& path : list)
        if (!path.isEmpty()) paths.emplace_back(path.toStdString());
    socket->putChar(acknowledgement);
    socket->flush();
    Q_EMIT openRequested(paths);
}

}  // namespace kova

#include "moc_SingleInstance.cpp"
