#include "shell/SingleInstance.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStringList>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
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

// The socket name the holder of a data folder wrote into its lock file; empty while it has not.
QString holderName(const std::filesystem::path& lockFile) {
    const int fd = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return {};
    char buffer[4096];
    const ssize_t size = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (size <= 0) return {};
    return QString::fromUtf8(buffer, size).trimmed();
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
    const int fd = ::open(lockFile(root).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return listen(name);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return Listen::taken;
        return listen(name);  // a file system without locks
    }
    lockFd_ = fd;
    // A name left by an earlier holder must not send a later start to a socket nobody serves.
    if (::ftruncate(fd, 0) != 0) return listen(name);
    const Listen listening = listen(name);
    if (listening == Listen::taken) {
        // A process that runs without the lock holds the name: it is the running one.
        ::close(lockFd_);
        lockFd_ = -1;
        return listening;
    }
    if (listening == Listen::listening) {
        const QByteArray bytes = server_->fullServerName().toUtf8() + '\n';
        [[maybe_unused]] const ssize_t written = ::pwrite(fd, bytes.constData(), static_cast<std::size_t>(bytes.size()), 0);
    }
    return listening;
}

bool SingleInstance::handOverToHolder(const std::filesystem::path& dataRoot,
                                      const std::vector<std::filesystem::path>& paths, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::filesystem::path lock = lockFile(dataRoot);
    const QString fallback = serverName(dataRoot);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int wait = static_cast<int>(std::max<long long>(left, 100));
        const QString name = holderName(lock);
        if (!name.isEmpty() && handOver(name, paths, wait)) return true;
        // A holder from before the lock answers on the socket's own name.
        if (name != fallback && handOver(fallback, paths, wait)) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

QString SingleInstance::serverName(const std::filesystem::path& dataRoot) {
    const std::string root = normalRoot(dataRoot).string();
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(root), QCryptographicHash::Sha256).toHex().left(24);
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QFileInfo runtimeInfo(runtime);
    if (!runtime.isEmpty() && runtimeInfo.isDir() && runtimeInfo.ownerId() == ::getuid())
        return QDir(runtime).filePath(QStringLiteral("kova-dj-") + QString::fromLatin1(digest));
    return QDir(QDir::tempPath())
        .filePath(QStringLiteral("kova-dj-%1-%2").arg(::getuid()).arg(QString::fromLatin1(digest)));
}

bool SingleInstance::handOver(const QString& name, const std::vector<std::filesystem::path>& paths, int timeoutMs) {
    QLocalSocket socket;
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
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
    }
    // A live listener keeps the name (Qt would otherwise replace its socket file); a socket file
    // nobody answers on was left by a killed process and is ours to take over.
    QLocalSocket probe;
    probe.connectToServer(name);
    if (probe.waitForConnected(1000)) return Listen::taken;
    QLocalServer::removeServer(name);
    return server_->listen(name) ? Listen::listening : Listen::failed;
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
