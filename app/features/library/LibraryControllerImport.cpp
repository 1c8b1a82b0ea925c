#include <QCoreApplication>
#include <QMetaObject>

#include "features/library/LibraryController.h"
#include "features/library/LibraryTasks.h"
#include "media/MediaImporter.h"
#include "shell/AppModel.h"

namespace kova {

struct LibraryController::ImportTask {
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
};

namespace {

std::string importNoticeText(const ImportSummary& summary) {
    const std::size_t imported = summary.imported.size();
    std::string text = imported == 1 ? std::string("Imported 1 track")
                                     : "Imported " + std::to_string(imported) + " tracks";
    if (summary.cancelled) text += " (cancelled)";
    if (!summary.failures.empty()) text += ", " + std::to_string(summary.failures.size()) + " could not be read";
    return text;
}

}  // namespace

void LibraryController::chooseFiles(AppModel& model) {
    std::vector<std::filesystem::path> chosen = model.filePanels().chooseFilesAndFolders(
        "Choose audio files or folders. KOVA DJ reads them where they are; nothing is copied.");
    if (chosen.empty()) return;
    importURLs(chosen, model);
}

bool LibraryController::handleFileDrop(const std::vector<std::filesystem::path>& localFiles, AppModel& model) {
    importURLs(localFiles, model);
    return true;
}

void LibraryController::cancelImport() {
    if (importTask_) importTask_->cancelled->store(true, std::memory_order_release);  // read by the import worker
}

void LibraryController::importURLs(const std::vector<std::filesystem::path>& urls, AppModel& model) {
    if (urls.empty() || importTask_) return;
    // The task is in place before anyone hears of the scan, so "Import…" reads as running (and
    // disabled) from the first signal on.
    importTask_ = std::make_shared<ImportTask>();
    assign(importScanning_, true, &LibraryController::importScanningChanged);
    assign(importProgress_, std::optional<ImportProgress>(), &LibraryController::importProgressChanged);
    const std::uint64_t token = ++importToken_;
    const std::shared_ptr<std::atomic<bool>> cancelled = importTask_->cancelled;
    const std::shared_ptr<DJSession> session = model.session().shared_from_this();
    const QPointer<LibraryController> self(this);
    const QPointer<AppModel> modelPointer(&model);

    // Progress and the finish are posted the same way, in order, to the main thread, where
    // the token decides whether they still belong to the running import.
    const auto post = [](std::function<void()> work) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
    };
    libraryTasks().submit([urls, session, cancelled, self, modelPointer, token, post] {
        const MediaImporter::CancelCheck isCancelled = [cancelled] {
            // Set by the main thread's cancel, or when the application quits.
            return cancelled->load(std::memory_order_acquire) || libraryTasksClosing();
        };
        const std::vector<std::filesystem::path> files = MediaImporter::scan(urls, true, isCancelled);
        const ImportSummary summary = MediaImporter::importFiles(
            files, session->library(),
            [self, token, post](const ImportProgress& progress) {
                post([self, token, progress] {
                    if (!self || self->importToken_ != token || !self->importTask_) return;
                    self->assign(self->importScanning_, false, &LibraryController::importScanningChanged);
                    self->assign(self->importProgress_, std::optional<ImportProgress>(progress),
                                 &LibraryController::importProgressChanged);
                });
            },
            isCancelled);
        session->analyzePending();
        post([self, modelPointer, token, summary] {
            if (self) self->finishImport(token, summary, modelPointer.data());
        });
    });
}

void LibraryController::finishImport(std::uint64_t token, const ImportSummary& summary, AppModel* model) {
    if (token != importToken_ || !importTask_) return;
    importTask_.reset();
    assign(importProgress_, std::optional<ImportProgress>(), &LibraryController::importProgressChanged);
    assign(importScanning_, false, &LibraryController::importScanningChanged);
    assign(importFailures_, summary.failures, &LibraryController::importFailuresChanged);
    if (!model) return;
    model->showNotice(importNoticeText(summary));
    model->raiseLibraryRevision();
}

}  // namespace kova
