#include "shell/ProjectCommands.h"
#include "design/UserText.h"

#include "files/LetGoCall.h"
#include "files/NameRule.h"

#include "shell/AppModel.h"
#include "shell/FilePanels.h"
#include "session/ProjectStore.h"

#include <QPointer>

namespace kova {

ProjectStoreAccess::Document SessionProjectStore::capture(const std::string& name, const std::string& notes,
                                                          const std::vector<std::string>& scriptNames) {
    return ProjectStore::capture(session_, name, notes, scriptNames);
}

void SessionProjectStore::save(const Document& document, const std::filesystem::path& package) {
    ProjectStore::save(document, package);
}

ProjectStoreAccess::Document SessionProjectStore::load(const std::filesystem::path& package) {
    return ProjectStore::load(package);
}

void SessionProjectStore::apply(const Document& document, std::function<void(const RestoreReport&)> completion,
                                std::stop_token stop) {
    ProjectStore::apply(document, session_, std::move(completion), std::move(stop));
}

ProjectCommands::ProjectCommands(AppModel& model, std::shared_ptr<ProjectStoreAccess> store,
                                 std::shared_ptr<FilePanels> panels, QObject* parent)
    : QObject(parent), model_(model), store_(std::move(store)), panels_(std::move(panels)) {
    QPointer<ProjectCommands> self(this);
    model_.setAutosaveAction([self] {
        if (self) self->autosave();
    });
}

std::filesystem::path ProjectCommands::autosavePackage() const { return model_.dataRoot() / autosaveName; }

bool ProjectCommands::isAutosavePackage(const std::filesystem::path& package) const {
    // Compared after resolving links and dots, so "./Autosave.kovadjproject/" or a symlinked
    // data folder cannot smuggle the autosave in as a target.
    std::error_code ec;
    const std::filesystem::path a = std::filesystem::weakly_canonical(package, ec);
    if (ec) return package.lexically_normal() == autosavePackage().lexically_normal();
    const std::filesystem::path b = std::filesystem::weakly_canonical(autosavePackage(), ec);
    if (ec) return package.lexically_normal() == autosavePackage().lexically_normal();
    auto trimmed = [](std::filesystem::path path) {
        return path.has_filename() ? path : path.parent_path();
    };
    return trimmed(a) == trimmed(b);
}

ProjectStoreAccess::Document ProjectCommands::captureProject(const std::string& name) {
    // Only scripts saved in the library travel with a project.
    std::vector<std::string> scriptNames;
    for (const ScriptDocument& document : model_.documents())
        if (document.recordID) scriptNames.push_back(document.name);
    return store_->capture(name, model_.projectNotes(), scriptNames);
}

void ProjectCommands::autosave() {
    if (!store_) return;
    try {
        store_->save(captureProject("Autosave"), autosavePackage());
    } catch (const std::exception&) {
        // Autosave failures are silent: no notice, no retry; the next tick tries again.
    }
}

void ProjectCommands::saveProject(bool saveAs) {
    if (!store_) return;
    std::optional<std::filesystem::path> target;
    if (!saveAs && model_.projectURL()) {
        target = model_.projectURL();
    } else {
        const std::string base = model_.projectURL() ? model_.projectURL()->stem().string() : std::string("My Set");
        if (panels_) target = panels_->chooseProjectSaveLocation(base + "." + packageExtension);
        if (!target || target->empty()) return;
        // The autosave is rewritten every 30 seconds: a set saved there would be lost.
        if (isAutosavePackage(*target)) {
            model_.showNotice(autosaveRefusedNotice);
            return;
        }
    }
    try {
        store_->save(captureProject(target->stem().string()), *target);
    } catch (const std::exception& error) {
        model_.showNotice(error.what());
        return;
    }
    model_.setProjectURL(*target);
    model_.showNotice("Project saved");
}

void ProjectCommands::chooseProjectToOpen() {
    if (!store_ || !panels_) return;
    if (const auto package = panels_->chooseProjectToOpen(); package && !package->empty()) openProject(*package);
}

std::string ProjectCommands::openedNotice(const std::string& name, std::size_t missing) {
    std::string text = "Opened \"" + UserText::name(name) + "\"";
    if (missing == 0) return text;
    text += ". " + std::to_string(missing) + " audio file";
    text += missing == 1 ? " is" : "s are";
    text += " missing.";
    return text;
}

std::string ProjectCommands::openedNotice(const std::string& name, const ProjectStoreAccess::RestoreReport& report) {
    std::string text = openedNotice(name, report.missingMedia.size());
    const auto count = [&](std::size_t n, const char* one, const char* many, const std::string& rest) {
        if (n == 0) return;
        if (text.back() != '.') text += ".";
        text += " " + std::to_string(n) + (n == 1 ? one : many) + rest;
    };
    count(report.scriptsNotSaved.size(), " script", " scripts", " could not be saved in the library.");
    count(report.tracksNotAdded.size(), " track", " tracks", " could not be added to the library.");
    const std::string why = NameRule::nulRefusalAfterColon();
    count(report.scriptsRefusedForName.size(), " script was", " scripts were", " not saved: " + why);
    if (report.midiProfileRefusedForName) {
        if (text.back() != '.') text += ".";
        text += " The MIDI profile was not used: " + why;
    }
    return text;
}

std::string ProjectCommands::waitingNotice(const std::string& name) {
    return "Opening \"" + UserText::name(name) + "\" once the library has been checked\u2026";
}

void ProjectCommands::openProject(const std::filesystem::path& requested, OpenMode mode) {
    if (!store_) return;
    // However the autosave arrives (the open panel, the file manager, the restore button), it is
    // restored, never made the target of "Save Project".
    const bool autosave = isAutosavePackage(requested);
    const std::filesystem::path package = autosave ? autosavePackage() : requested;
    if (autosave) mode = OpenMode::restore;
    // A restored set is no longer the project opened before it: the next "Save Project" asks
    // where to write instead of overwriting that project with the restored decks.
    if (mode == OpenMode::restore) model_.setProjectURL(std::nullopt);
    waitingOpens_.push_back({package, mode});
    openNext();
}

namespace {

// A package as the pool read it: the document, or the notice that refuses it.
struct ReadPackage {
    std::optional<ProjectStoreAccess::Document> document;
    std::string failure;
};

}  // namespace

void ProjectCommands::openNext() {
    if (opening_ || waitingOpens_.empty()) return;
    const OpenRequest request = waitingOpens_.front();
    waitingOpens_.pop_front();
    opening_ = true;
    const bool queued = model_.runInBackground(
        this,
        [store = store_, package = request.package, quit = model_.shutdownToken()] {
            ReadPackage read;
            try {
                // Read where the quit can let it go: a package on a share that stopped answering
                // holds that thread, never the pool the quit waits for.
                read.document =
                    LetGoCall::run([store, package](std::stop_token) { return store->load(package); }, quit);
            } catch (const std::exception& error) {
                read.failure = error.what();
            }
            return read;
        },
        [this, request](ReadPackage read) {
            if (!read.document) {
                model_.showNotice(read.failure);
                openEnded();
                return;
            }
            if (model_.libraryChecking()) {
                // Applied once the check has ended, in full: its scripts and tracks go into the
                // library, which answers only then. The opens asked for meanwhile wait their turn
                // behind it, and the last one's notice speaks for the session.
                model_.showNotice(waitingNotice(read.document->name));
                model_.whenLibraryChecked(this, [this, request, document = std::move(*read.document)]() mutable {
                    apply(request.package, request.mode, std::move(document));
                });
                return;
            }
            apply(request.package, request.mode, std::move(*read.document));
        });
    if (!queued) opening_ = false;  // the model is shutting down: nothing opens any more
}

void ProjectCommands::openEnded() {
    opening_ = false;
    openNext();
}

void ProjectCommands::apply(const std::filesystem::path& package, OpenMode mode, ProjectStoreAccess::Document document) {
    model_.setProjectNotes(document.notes);
    const std::uint64_t generation = ++openGeneration_;
    const std::string name = document.name;
    auto finished = AppModel::guardedReturn(this, [this, generation, package, name,
                                                   mode](const ProjectStoreAccess::RestoreReport& report) {
        // A later open supersedes this one: its completion speaks for the session.
        if (generation != openGeneration_) return;
        if (mode == OpenMode::open) model_.setProjectURL(package);
        model_.raiseLibraryRevision();
        model_.showNotice(openedNotice(name, report));
    });
    // The apply writes the document's scripts into the library in one transaction and requests
    // the decks' loads; the quit's stop rolls it back instead of waiting for the rest.
    const bool queued = model_.runInBackground(
        this,
        [store = store_, document = std::move(document), finished, stop = model_.shutdownToken()] {
            store->apply(
                document, [finished](const ProjectStoreAccess::RestoreReport& report) { finished(report); }, stop);
        },
        [this] { openEnded(); });
    if (!queued) opening_ = false;
}

bool ProjectCommands::hasRecoverableSession() {
    if (!store_) return false;
    try {
        const ProjectStoreAccess::Document document = store_->load(autosavePackage());
        for (const auto& deck : document.decks)
            if (deck.trackPath) return true;
    } catch (const std::exception&) {
    }
    return false;
}

}  // namespace kova

#include "moc_ProjectCommands.cpp"
