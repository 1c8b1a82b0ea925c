#pragma once

#include <QObject>
#include <QString>

#include <filesystem>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace kova {

// One running KOVA DJ per user and data folder. The first process listens on a local socket
// named from the user and the data folder; a later one started for the same folder hands its
// file arguments over and exits, so two processes never write the same library, settings or
// autosave.
//
// Design: main thread only. The rendezvous is the data folder itself: the running process holds
// an exclusive lock on ".kova-dj-instance" in it for its whole life and writes there the name
// of its socket, so a later start finds it whatever its environment says (one started without
// XDG_RUNTIME_DIR, or with another temporary folder, finds the same lock). The lock goes with
// the process, so a killed one leaves nothing in the way. Only where the folder cannot hold a
// lock (read-only, no locks on its file system) does the socket's own name decide, as it did
// before. The socket lives in the user's runtime folder when there is one (else the temporary
// folder, with the user id in its name); the server accepts only its own user and allows only
// the owner to connect, and a client hands paths only to a server run by its own user, checked
// on the socket's peer credentials. A socket file left by a killed process (nobody answers on
// it) is removed and taken over. A hand-over is a QDataStream list of absolute paths as the
// file system's bytes (any name a file can have), acknowledged with one byte once the running
// process has queued them.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // The socket path for a data folder (made absolute and normal first).
    static QString serverName(const std::filesystem::path& dataRoot);

    // Hands the paths to a process listening on name; true once it acknowledged them (an empty
    // list is a hand-over too: the running one is raised). False when nobody listens or the
    // listener belongs to another user.
    static bool handOver(const QString& name, const std::vector<std::filesystem::path>& paths, int timeoutMs = 5000);

    enum class Listen { listening, taken, failed };
    // Starts listening on name. When the name is taken, a live listener keeps it (taken); a
    // stale socket file is removed and the name taken over.
    Listen listen(const QString& name);
    bool isListening() const;

    // Takes the data folder for this process: its lock, then a socket named in it (listening).
    // Taken when another process holds the folder; failed when no socket could be made (the
    // process runs on, unreachable).
    Listen claim(const std::filesystem::path& dataRoot);
    // Hands the paths to the process that holds the data folder, waiting up to timeoutMs for it
    // to name its socket (it may have taken the lock a moment ago); true once it acknowledged.
    static bool handOverToHolder(const std::filesystem::path& dataRoot,
                                 const std::vector<std::filesystem::path>& paths, int timeoutMs);
    // The lock file in a data folder.
    static std::filesystem::path lockFile(const std::filesystem::path& dataRoot);

Q_SIGNALS:
    // Another process asked to open these (absolute) paths; empty when it asked only to be raised.
    void openRequested(const std::vector<std::filesystem::path>& paths);

private:
    void accept();
    void read(QLocalSocket* socket);

    QLocalServer* server_ = nullptr;
    int lockFd_ = -1;  // held, with its lock, as long as this object lives
};

}  // namespace kova
