/*
 * Takes audio files and folders from a chooser panel or a drop into the model's import, and copies
 * the import's state back into the controller. Both ways in meet in importURLs, which ignores an
 * empty list and any request made while a run goes. The mirror methods pass each model value to
 * assign together with the field it belongs in and the signal that announces it.
 */
#include "features/library/LibraryController.h"
#include "shell/AppModel.h"

namespace kova {

void LibraryController::chooseFiles(AppModel& model) {
    std::vector<std::filesystem::path> chosen = model.filePanels().chooseFilesAndFolders(
        "Choose audio files or folders. KOVA DJ reads them where they are; nothing is copied.");
    // A closed panel with nothing chosen ends here.
    if (chosen.empty()) return;
    importURLs(chosen, model);
}

bool LibraryController::handleFileDrop(const std::vector<std::filesystem::path>& localFiles, AppModel& model) {
    importURLs(localFiles, model);
    return true;
}

bool LibraryController::importRunning() const { return model_.importRunning(); }

void LibraryController::cancelImport() { model_.cancelImport(); }

void LibraryController::clearImportFailures() { model_.clearImportFailures(); }

void LibraryController::importURLs(const std::vector<std::filesystem::path>& urls, AppModel& model) {
    // The screen's own controls start nothing while a run goes: the progress it shows is that run's.
    if (urls.empty() || model.importRunning()) return;
    model.importURLs(urls);
}

void LibraryController::mirrorImport() {
    assign(importScanning_, model_.importScanning(), &LibraryController::importScanningChanged);
    assign(importProgress_, model_.importProgress(), &LibraryController::importProgressChanged);
}

void LibraryController::mirrorImportFailures() {
    assign(importFailures_, model_.importFailures(), &LibraryController::importFailuresChanged);
}

}  // namespace kova
