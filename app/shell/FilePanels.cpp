#include "shell/FilePanels.h"

#include <QAbstractItemView>
#include <QFileDialog>
#include <QListView>
#include <QTreeView>

namespace kova {

std::vector<std::filesystem::path> QtFilePanels::chooseFilesAndFolders(const std::string& message) {
    QFileDialog dialog(parent_, QString::fromStdString(message));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    // Directory mode lists files too once the filter shows them; the views then take several
    // entries of either kind.
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, false);
    dialog.setNameFilter(QFileDialog::tr("Audio files and folders (*)"));
    for (auto* view : dialog.findChildren<QAbstractItemView*>()) {
        if (qobject_cast<QListView*>(view) || qobject_cast<QTreeView*>(view))
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    }
    dialog.setLabelText(QFileDialog::Accept, QFileDialog::tr("Import"));
    if (dialog.exec() != QDialog::Accepted) return {};
    std::vector<std::filesystem::path> chosen;
    for (const QString& file : dialog.selectedFiles()) chosen.emplace_back(file.toStdString());
    return chosen;
}

}  // namespace kova
