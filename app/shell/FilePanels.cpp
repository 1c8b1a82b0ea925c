#include "shell/FilePanels.h"

#include <QAbstractItemView>
#include <QFileDialog>
#include <QListView>
#include <QTreeView>

#include <system_error>

namespace kova {

namespace {

// Qt's own dialog either takes existing files (a folder chosen there is entered, not returned) or
// one folder. This one returns whatever is selected, files and folders alike.
class FilesAndFoldersDialog final : public QFileDialog {
public:
    FilesAndFoldersDialog(QWidget* parent, const QString& caption) : QFileDialog(parent, caption) {
        setOption(QFileDialog::DontUseNativeDialog, true);
        setFileMode(QFileDialog::ExistingFiles);
        setLabelText(QFileDialog::Accept, QFileDialog::tr("Import"));
        for (auto* view : findChildren<QAbstractItemView*>()) {
            if (qobject_cast<QListView*>(view) != nullptr || qobject_cast<QTreeView*>(view) != nullptr)
                view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        }
    }

    QStringList chosen;

    void accept() override {
        chosen = selectedFiles();
        QDialog::accept();
    }
};

}  // namespace

std::vector<std::filesystem::path> QtFilePanels::chooseFilesAndFolders(const std::string& message) {
    FilesAndFoldersDialog dialog(parent_, QString::fromStdString(message));
    if (dialog.exec() != QDialog::Accepted) return {};
    std::vector<std::filesystem::path> result;
    for (const QString& file : dialog.chosen) result.emplace_back(file.toStdString());
    return result;
}

std::optional<std::filesystem::path> QtFilePanels::chooseSaveLocation(const SaveRequest& request) {
    QFileDialog dialog(parent_, QString::fromStdString(request.title));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // A folder that is not there yet (nothing recorded so far) opens its nearest parent instead of
    // wherever the dialog last was.
    std::filesystem::path folder = request.folder;
    std::error_code error;
    while (!folder.empty() && !std::filesystem::is_directory(folder, error) && folder.has_relative_path())
        folder = folder.parent_path();
    if (!folder.empty()) dialog.setDirectory(QString::fromStdString(folder.string()));
    if (request.extension.empty())
        dialog.setNameFilter(QStringLiteral("All files (*)"));
    else
        dialog.setNameFilter(QStringLiteral("%1 (*.%2)").arg(QString::fromStdString(request.typeName),
                                                            QString::fromStdString(request.extension)));
    dialog.selectFile(QString::fromStdString(request.suggestedName));
    dialog.setWindowModality(Qt::WindowModal);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return std::filesystem::path(dialog.selectedFiles().front().toStdString());
}

}  // namespace kova
