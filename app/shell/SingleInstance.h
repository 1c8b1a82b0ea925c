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
// Design: main thread only. The socket lives in the user's runtime folder when there is one
// (else the temporary folder, with the user id in its name); the server accepts only its own
// user and allows only the owner to connect, and a client hands paths only to a server run by
// its own user, checked on the socket's peer credentials. A socket file left by a killed
// process (nobody answers on it) is removed and taken over. A hand-over is a QDataStream list of
// absolute paths, acknowledged with one byte once the running process has queued them.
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

Q_SIGNALS:
    // Another process asked to open these (absolute) paths; empty when it asked only to be raised.
    void openRequested(const std::vector<std::filesystem::path>& paths);

private:
    void accept();
    void read(QLocalSocket* socket);

    QLocalServer* server_ = nullptr;
};

}  // namespace kova
