#include "shell/FilePanels.h"

#include <QAbstractItemView>
#include <QFileDialog>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeView>

#include <system_error>

#include "design/NameField.h"
#include "design/UserText.h"

namespace kova {

namespace {

// Qt's own dialog either takes existing files (a folder chosen there is entered, not returned) or
// one folder. This one returns whatever is selected, files and folders alike, when its Import
// button is pressed. Enter on a folder's path typed in the name field goes into that folder, as
// in any file chooser, instead of importing the folder's whole tree at once.
class FilesAndFoldersDialog final : public QFileDialog {
public:
    FilesAndFoldersDialog(QWidget* parent, const QString& caption) : QFileDialog(parent, caption) {
        setOption(QFileDialog::DontUseNativeDialog, true);
        setFileMode(QFileDialog::ExistingFiles);
        keepImportLabel();
        for (auto* view : findChildren<QAbstractItemView*>()) {
            if (qobject_cast<QListView*>(view) != nullptr || qobject_cast<QTreeView*>(view) != nullptr) {
                view->setSelectionMode(QAbstractItemView::ExtendedSelection);
                if (view->selectionModel() != nullptr)
                    connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                            &FilesAndFoldersDialog::keepImportLabel);
            }
        }
        // Qt names its confirm button "Open" while a folder is chosen; here a folder is imported
        // like a file, so the label stays. These run after Qt's own handlers of the same signals.
        typed_ = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (typed_ != nullptr)
            connect(typed_, &QLineEdit::textChanged, this, &FilesAndFoldersDialog::keepImportLabel);
        connect(this, &QFileDialog::currentChanged, this, &FilesAndFoldersDialog::keepImportLabel);
        connect(this, &QFileDialog::directoryEntered, this, &FilesAndFoldersDialog::keepImportLabel);
    }

    QStringList chosen;

    void accept() override {
        // Enter in the name field arrives here as the field's own signal, by whichever way the key
        // reached the field: while the path completer's list is open the list takes the key and
        // hands it to the field directly, past any filter on the field. A filter would miss it.
        if (sender() == typed_ && enterTypedFolder()) return;
        chosen = selectedFiles();
        QDialog::accept();
    }

private:
    bool enterTypedFolder() {
        const QStringList files = selectedFiles();
        if (files.size() != 1 || !QFileInfo(files.front()).isDir()) return false;
        setDirectory(files.front());
        typed_->clear();
        return true;
    }

    void keepImportLabel() { setLabelText(QFileDialog::Accept, QFileDialog::tr("Import")); }

    QLineEdit* typed_ = nullptr;
};

// A save dialog that gives the name its type's extension before it asks about replacing a file,
// so that the question always names the file that would be replaced. Qt's own question comes
// before any extension is added and names the typed name, which need not exist.
class SaveDialog final : public QFileDialog {
public:
    SaveDialog(QWidget* parent, const QString& caption, const std::string& extension)
        : QFileDialog(parent, caption), extension_(QString::fromStdString(extension)) {}

    std::optional<std::filesystem::path> chosen;

    void accept() override {
        const QStringList files = selectedFiles();
        if (files.isEmpty()) return;
        const QString typed = files.front();
        const QFileInfo typedInfo(typed);
        // A folder typed or double-clicked is entered, as in any save dialog; a package (a
        // folder that carries the type's extension) is a document.
        if (typedInfo.fileName().isEmpty() || (typedInfo.isDir() && !hasExtension(typed))) {
            QFileDialog::accept();
            return;
        }
        const QString name = hasExtension(typed) ? typed : typed + QLatin1Char('.') + extension_;
        if (QFileInfo::exists(name) && !confirmReplace(name)) return;
        chosen = std::filesystem::path(name.toStdString());
        QDialog::accept();
    }

private:
    // Exactly the type's extension: the application opens only that one ("Set.KOVADJPROJECT"
    // would be a name it saves but cannot open again).
    bool hasExtension(const QString& name) const {
        return extension_.isEmpty() || name.endsWith(QLatin1Char('.') + extension_, Qt::CaseSensitive);
    }

    bool confirmReplace(const QString& name) {
        QMessageBox box(QMessageBox::Warning, windowTitle(),
                        QStringLiteral("\u201C%1\u201D already exists. Do you want to replace it?")
                            .arg(UserText::name(QFileInfo(name).fileName())),
                        QMessageBox::NoButton, this);
        box.setObjectName(QStringLiteral("save-replace-dialog"));
        box.setInformativeText(QStringLiteral("Replacing it overwrites its current contents."));
        QPushButton* replace = box.addButton(QStringLiteral("Replace"), QMessageBox::DestructiveRole);
        replace->setObjectName(QStringLiteral("save-replace-confirm"));
        QPushButton* cancel = box.addButton(QMessageBox::Cancel);
        box.setDefaultButton(cancel);
        box.setEscapeButton(cancel);
        box.exec();
        return box.clickedButton() == replace;
    }

    QString extension_;
};

}  // namespace

std::filesystem::path withExtension(std::filesystem::path path, const std::string& extension) {
    if (extension.empty()) return path;
    const std::string suffix = "." + extension;
    if (!path.filename().string().ends_with(suffix)) path += suffix;
    return path;
}

std::vector<std::filesystem::path> QtFilePanels::chooseFilesAndFolders(const std::string& message) {
    FilesAndFoldersDialog dialog(parent_, QString::fromStdString(message));
    if (dialog.exec() != QDialog::Accepted) return {};
    std::vector<std::filesystem::path> result;
    for (const QString& file : dialog.chosen) result.emplace_back(file.toStdString());
    return result;
}

std::optional<std::filesystem::path> QtFilePanels::chooseSaveLocation(const SaveRequest& request) {
    SaveDialog dialog(parent_, QString::fromStdString(request.title), request.extension);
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
    // The name typed here becomes a file's: one holding a NUL would be written at the name before it.
    if (auto* typed = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) NameField::guard(typed);
    dialog.setWindowModality(Qt::WindowModal);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.chosen;
}

}  // namespace kova
