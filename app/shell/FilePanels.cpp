#include "shell/FilePanels.h"

#include <QAbstractItemView>
#include <QFileDialog>
#include <QListView>
#include <QTreeView>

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

}  // namespace kova
