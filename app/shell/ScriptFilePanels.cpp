/*
 * Asks the user for script files or a folder through window-modal Qt dialogs and returns the
 * choice as standard paths. The script import only fills in a request for the general open dialog,
 * while the export passes its own to the save dialog. Cancelling the open or folder dialog gives
 * an empty result, not an error.
 */
#include "shell/FilePanels.h"

#include <QFileDialog>
#include <QLabel>
#include <QLayout>

#include "design/UserText.h"

namespace kova {

namespace {

// Qt's own dialog has no message line; the message goes above its contents.
void addMessage(QFileDialog& dialog, const std::string& message) {
    // Without a layout the message is dropped silently, so both callers turn the native dialog off
    // before they call this.
    if (message.empty() || !dialog.layout()) return;
    QLabel* label = UserText::label(QString::fromStdString(message), &dialog);
    label->setWordWrap(true);
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
        grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
    else
        dialog.layout()->addWidget(label);
}

}  // namespace

std::optional<std::filesystem::path> QtFilePanels::chooseScriptSaveLocation(const std::string& suggestedFileName) {
    return chooseSaveLocation({"Export Script", {}, suggestedFileName, "KOVA Script files", "kovadj"});
}

std::vector<std::filesystem::path> QtFilePanels::chooseFilesToOpen(const OpenRequest& request) {
    QFileDialog dialog(parent_, QString::fromStdString(request.title));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    QStringList filters;
    for (const OpenRequest::Type& type : request.types) {
        QStringList patterns;
        for (const std::string& extension : type.extensions)
            patterns << QStringLiteral("*.") + QString::fromStdString(extension);
        // "Plain text" with txt and text becomes "Plain text (*.txt *.text)". Both values go into
        // one arg() call, so a "%2" inside a type's name is not replaced.
        filters << QStringLiteral("%1 (%2)").arg(QString::fromStdString(type.name),
                                                 patterns.join(QLatin1Char(' ')));
    }
    // A request that names no types must still let the user pick something.
    if (filters.isEmpty()) filters << QStringLiteral("All files (*)");
    dialog.setNameFilters(filters);
    dialog.setWindowModality(Qt::WindowModal);
    addMessage(dialog, request.message);
    std::vector<std::filesystem::path> files;
    if (dialog.exec() != QDialog::Accepted) return files;
    for (const QString& file : dialog.selectedFiles()) files.emplace_back(file.toStdString());
    // A caller that asked for a single file gets at most one, whatever the dialog returned.
    if (!request.multiple && files.size() > 1) files.resize(1);
    return files;
}

std::vector<std::filesystem::path> QtFilePanels::chooseScriptFiles(const std::string& message) {
    return chooseFilesToOpen({"Import Scripts",
                              message,
                              {{"KOVA Script files", {"kovadj"}}, {"Plain text", {"txt", "text"}}},
                              true});
}

std::optional<std::filesystem::path> QtFilePanels::chooseBackupFolder(const std::string& message) {
    QFileDialog dialog(parent_, QStringLiteral("Back Up All Scripts"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFileMode(QFileDialog::Directory);
    // Takes effect only in Directory mode, so it belongs with the line above.
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Back Up Here"));
    dialog.setWindowModality(Qt::WindowModal);
    addMessage(dialog, message);
    // The selection is tested before front(), which must not be called on an empty list.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return std::filesystem::path(dialog.selectedFiles().front().toStdString());
}

}  // namespace kova
