#pragma once

#include <QObject>
#include <QString>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace kova {

struct SocketAddress;

// One running KOVA DJ per data folder. The first process takes the folder; a later one started
// for the same folder hands its file arguments over and exits, so two processes never write the
// same library, settings or autosave.
//
// Design: main thread only. The folder itself is the rendezvous, whatever path, bind mount or
// network namespace reaches it, and whatever the environment names as runtime or temporary
// folder. The running process holds an exclusive lock on ".kova-dj-instance" in the folder for
// its whole life (on the folder itself where that name is no file of its own: a folder, a link,
// a named pipe, a file with other names), and listens on the socket file
// ".kova-dj-instance.socket" beside it, reached through the open folder so that no path is too
// long for a socket address. On a file system that holds no sockets it listens instead on an
// abstract socket named from the folder's device and inode. The lock alone decides who runs: the
// holder replaces any socket or link another process left at the socket's name, and a start that
// cannot take the lock never runs on the folder. The lock goes with the process, so a killed one
// leaves nothing in the way; the holder removes its socket file before it lets go of the lock.
// A folder this user cannot write (another user's) is refused with the reason.
// The server accepts only its own user, and a client hands paths only to a server run by its own
// user, checked on the socket's peer credentials: a folder held by another user is told at once.
// A hand-over is the client's working folder and then its paths as given, each as the file
// system's bytes (any name a file can have) in a length-prefixed record, read as they arrive and
// acknowledged with one byte once the running process has them all. The whole hand-over is
// bounded at 64 MiB, ten times what Linux lets one command line carry, and so are the paths made
// of it; its names are bounded at 640 Ki, more than a command line can hold: a file manager's
// longest list always fits while a runaway peer cannot grow the process without end. The holder
// serves a few hand-overs at once, drops one that sends nothing for a while, and lets a new one
// take the place of the one idle longest, so connections left open cannot keep a start out; it
// makes its socket file again when the file is removed while it runs.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // The lock file in a data folder.
    static std::filesystem::path lockFile(const std::filesystem::path& dataRoot);
    // The rendezvous of a data folder: the path of its socket file.
    static QString serverName(const std::filesystem::path& dataRoot);

    enum class Claim { claimed, taken, refused };
    // Takes the data folder for this process: its lock, then the rendezvous (listening). Taken
    // when another process holds the folder; refused when this user may not use it (refusal()
    // says why). A claimed folder whose rendezvous could not be made leaves the process running,
    // unreachable.
    Claim claim(const std::filesystem::path& dataRoot);
    enum class HandOver { handedOver, claimed, refused, noAnswer };
    // After claim() found the folder taken: hands the paths to the process that holds it, trying
    // the folder again meanwhile, for up to timeoutMs. handedOver once the holder acknowledged;
    // claimed once the holder let go and this object took the folder (as claim() does); refused
    // at once when another user holds it, this user may not use it or the paths' hand-over would
    // pass its 64 MiB bound (refusal() says why);
    // noAnswer when the holder neither answered nor let go in time.
    HandOver handOverToHolder(const std::filesystem::path& dataRoot, const std::vector<std::filesystem::path>& paths,
                              int timeoutMs);
    // Why this process may not run on the data folder, once claim() or handOverToHolder() said so.
    const std::string& refusal() const { return refusal_; }

    // Hands the paths to a process listening on name (a socket file's absolute path, or an
    // abstract name); true once it acknowledged them (an empty list is a hand-over too: the
    // running one is raised). False when nobody listens, the listener belongs to another user or
    // does not acknowledge within timeoutMs of its last progress, and at once, sending nothing,
    // when the hand-over would pass its 64 MiB bound.
    static bool handOver(const QString& name, const std::vector<std::filesystem::path>& paths, int timeoutMs = 5000);

    enum class Listen { listening, taken, failed };
    // Starts listening on name without holding any folder. A live listener of this user keeps it
    // (taken); a listener of another user leaves this process without one (failed); a socket file
    // nobody answers on was left by a killed process and is taken over.
    Listen listen(const QString& name);
    bool isListening() const { return listenFd_ >= 0; }

    // How long a connection may send nothing before it is dropped (5 s): a start sends its whole
    // hand-over at once. Applies to connections accepted afterwards.
    void setIdleLimit(std::chrono::milliseconds limit);

Q_SIGNALS:
    // Another process asked to open these (absolute) paths; empty when it asked only to be raised.
    void openRequested(const std::vector<std::filesystem::path>& paths);

private:
    class Connection;

    // Stops listening (removing the socket file when it is still this process's own), then lets
    // go of the lock and the folder, in that order: a start that finds the lock free never has
    // its fresh socket file removed by a process that is going.
    void release();
    // Listens on the socket file in the open folder, or on the abstract fallback where the folder
    // holds no socket; `holder` replaces what is in the way, as only the lock's holder may.
    Listen listenInFolder(bool holder);
    Listen listenAt(const SocketAddress& address, bool replace);
    // Closes the listening socket, removing the socket file when it is still this process's own.
    void stopListening();
    bool ownsSocketFile() const;
    // The lock's holder listens again where its socket file was removed or replaced.
    void keepRendezvous();
    void accept();
    void forget(Connection* connection);
    void received(std::vector<std::filesystem::path> paths);

    std::filesystem::path root_;
    int folderFd_ = -1;
    int lockFd_ = -1;  // the lock file's, held with its lock; -1 while the folder itself is locked
    int listenFd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* rendezvousCheck_ = nullptr;
    std::vector<Connection*> connections_;  // those being served
    std::chrono::milliseconds idleLimit_{5000};
    // The socket file this process made in the folder, by name and identity.
    std::string socketName_;
    dev_t socketDevice_ = 0;
    ino_t socketInode_ = 0;
    std::string refusal_;
};

}  // namespace kova
