#pragma once

#include <QObject>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "session/ProjectDocument.h"

namespace kova {

class AppModel;
class DJSession;
class FilePanels;

// What the project commands need of the session's project store: capture, save, load and
// apply a package. The package format itself belongs to the session; this is the seam the
// commands are built and tested over. Save and load throw ProjectError, whose what() is the
// notice ("The project could not be read: project.json is missing", …).
class ProjectStoreAccess {
public:
    using Document = ProjectDocument;
    using RestoreReport = ProjectRestoreReport;

    virtual ~ProjectStoreAccess() = default;
    virtual Document capture(const std::string& name, const std::string& notes,
                             const std::vector<std::string>& scriptNames) = 0;
    virtual void save(const Document& document, const std::filesystem::path& package) = 0;
    // Load and apply run on the model's task pool, never on the interface thread: a document of
    // thousands of scripts takes a while to read and to write into the library.
    virtual Document load(const std::filesystem::path& package) = 0;
    // Restores the document; calls completion exactly once, possibly on another thread. A stop
    // requested meanwhile (the application quitting) ends it early, the library as it was.
    virtual void apply(const Document& document, std::function<void(const RestoreReport&)> completion,
                       std::stop_token stop) = 0;
};

// The session's own project store over the running session. The session must outlive it and
// every apply it started: the session joins its load threads when it goes, and the completion
// runs before that.
class SessionProjectStore final : public ProjectStoreAccess {
public:
    explicit SessionProjectStore(DJSession& session) : session_(session) {}

    Document capture(const std::string& name, const std::string& notes,
                     const std::vector<std::string>& scriptNames) override;
    void save(const Document& document, const std::filesystem::path& package) override;
    Document load(const std::filesystem::path& package) override;
    void apply(const Document& document, std::function<void(const RestoreReport&)> completion,
               std::stop_token stop) override;

private:
    DJSession& session_;
};

// The project commands of the application model: autosave, "Save Project", "Save Project As…",
// "Open Project…", opening a package handed over by the system and the recoverable-session test.
//
// Design: main thread only. Opening reads the package and applies it on the model's task pool,
// one open at a time in the order asked (a later open waits until the earlier one's apply has
// requested its loads), so the window answers while a long project is read and written. An
// apply's completion may arrive on any thread; it posts a queued call back here that carries the
// open's generation, and only the latest open's completion sets the project URL and shows its
// notice, so a slow earlier open never overrides a later one. A restore (the studio's "Restore Previous Session", or any open of the autosave package)
// clears the project URL and never sets it: the autosave package is overwritten every 30 s and
// must never become the target of "Save Project", nor may the restored set overwrite the project
// opened before it. "Save Project As…" refuses the autosave package as its target.
class ProjectCommands : public QObject {
    Q_OBJECT
public:
    enum class OpenMode { open, restore };

    static constexpr const char* packageExtension = "kovadjproject";
    static constexpr const char* autosaveName = "Autosave.kovadjproject";
    static constexpr const char* autosaveRefusedNotice =
        "The autosave package is rewritten while you play. Choose another name or folder for the project.";

    // store may be null (a model that has no session store): every command then does nothing.
    // Installs the model's autosave action.
    ProjectCommands(AppModel& model, std::shared_ptr<ProjectStoreAccess> store, std::shared_ptr<FilePanels> panels,
                    QObject* parent = nullptr);

    std::filesystem::path autosavePackage() const;
    bool isAutosavePackage(const std::filesystem::path& package) const;
    ProjectStoreAccess::Document captureProject(const std::string& name);
    void autosave();
    void saveProject(bool saveAs);
    void chooseProjectToOpen();
    void openProject(const std::filesystem::path& package, OpenMode mode = OpenMode::open);
    bool hasRecoverableSession();

    // "Opened "Name"" and, when tracks are missing, ". n audio file is/are missing.".
    static std::string openedNotice(const std::string& name, std::size_t missing);
    // The same, followed by what the library refused: " n script(s) could not be saved in the
    // library." and " n track(s) could not be added to the library.".
    static std::string openedNotice(const std::string& name, const ProjectStoreAccess::RestoreReport& report);
    // "Opening "Name" once the library has been checked…": a project opened during the check.
    static std::string waitingNotice(const std::string& name);

private:
    struct OpenRequest {
        std::filesystem::path package;
        OpenMode mode = OpenMode::open;
    };
    // Reads the next package asked for, unless an open is under way.
    void openNext();
    // Notes, then the apply; its completion sets the URL and tells what was restored.
    void apply(const std::filesystem::path& package, OpenMode mode, ProjectStoreAccess::Document document);
    // The open under way has requested its loads (or ended): the next one may start.
    void openEnded();

    AppModel& model_;
    std::shared_ptr<ProjectStoreAccess> store_;
    std::shared_ptr<FilePanels> panels_;
    std::uint64_t openGeneration_ = 0;
    std::deque<OpenRequest> waitingOpens_;
    bool opening_ = false;
};

}  // namespace kova
