// The project choosers of QtFilePanels. A package is a folder, so the open panel lists folders
// and the chosen one must end in the package extension; the save panel appends the extension
// when the user removed it, before it asks about replacing a package of that name.
#include "shell/FilePanels.h"

#include <QFileDialog>
#include <QMessageBox>

namespace kova {

namespace {
constexpr const char* extension = ".kovadjproject";
}

std::optional<std::filesystem::path> QtFilePanels::chooseProjectToOpen() {
    QFileDialog dialog(parent_, QStringLiteral("Open Project"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setNameFilter(QStringLiteral("KOVA DJ projects (*.kovadjproject)"));
    dialog.setWindowModality(Qt::WindowModal);
    while (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        const QString chosen = dialog.selectedFiles().front();
        if (chosen.endsWith(QLatin1String(extension))) return std::filesystem::path(chosen.toStdString());
        QMessageBox::warning(&dialog, QStringLiteral("Open Project"),
                             QStringLiteral("Choose a project package, a folder whose name ends in .kovadjproject."));
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> QtFilePanels::chooseProjectSaveLocation(const std::string& suggestedFileName) {
    return chooseSaveLocation({"Save Project", {}, suggestedFileName, "KOVA DJ projects", extension + 1});
}

}  // namespace kova
