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
// Design: main thread only. The rendezvous depends on the data folder alone, never on the
// environment (one start without XDG_RUNTIME_DIR, or with another temporary folder, meets the
// same one): the running process holds an exclusive lock on ".kova-dj-instance" in the folder
// for its whole life, and its socket is an abstract one (no file anywhere) named from the user
// and the folder's canonical path. The lock goes with the process, so a killed one leaves
// nothing in the way. Where the folder cannot hold a lock (read-only, no locks on its file
// system, or the lock path is no file of its own: a folder, a named pipe, a link, a file with
// other names) the socket's name alone decides, as only one process can hold it; nothing is
// written outside the folder. The server accepts only its own user, and a client hands paths
// only to a server run by its own user, checked on the socket's peer credentials. A start that
// finds the folder held keeps trying it while it hands over, so a holder that is going (quitting,
// killed, crashing) and answers nobody leaves the folder to it. A hand-over is a QDataStream list
// of absolute paths as the file system's bytes (any name a file can have), acknowledged with one
// byte once the running process has queued them.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // The socket name for a data folder: abstract, from the user and the folder's canonical path.
    // A name that is an absolute path is a socket file (as earlier versions named theirs).
    static QString serverName(const std::filesystem::path& dataRoot);

    // Hands the paths to a process listening on name; true once it acknowledged them (an empty
    // list is a hand-over too: the running one is raised). False when nobody listens or the
    // listener belongs to another user.
    static bool handOver(const QString& name, const std::vector<std::filesystem::path>& paths, int timeoutMs = 5000);

    enum class Listen { listening, taken, failed };
    // Starts listening on name. A live listener of this user keeps it (taken), as does a process
    // holding an abstract name; a listener of another user leaves this process without one
    // (failed); a stale socket file is removed and the name taken over.
    Listen listen(const QString& name);
    bool isListening() const;

    // Takes the data folder for this process: its lock, then a socket named in it (listening).
    // Taken when another process holds the folder; failed when no socket could be made (the
    // process runs on, unreachable).
    Listen claim(const std::filesystem::path& dataRoot);
    enum class HandOver { handedOver, claimed, noAnswer };
    // After claim() found the folder taken: hands the paths to the process that holds it, trying
    // the folder again meanwhile, for up to timeoutMs. handedOver once the holder acknowledged;
    // claimed once the holder let go and this object took the folder (as claim() does, listening
    // or not); noAnswer when the holder neither answered nor let go in time.
    HandOver handOverToHolder(const std::filesystem::path& dataRoot, const std::vector<std::filesystem::path>& paths,
                              int timeoutMs);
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
