#include "shell/FilePanels.h"

#include <QFileDialog>
#include <QLabel>
#include <QLayout>

namespace kova {

namespace {

const QString scriptFilter = QStringLiteral("KOVA Script files (*.kovadj)");
const QString textFilter = QStringLiteral("Plain text (*.txt *.text)");

// Qt's own dialog has no message line; the message goes above its contents.
void addMessage(QFileDialog& dialog, const std::string& message) {
    if (message.empty() || !dialog.layout()) return;
    auto* label = new QLabel(QString::fromStdString(message), &dialog);
    label->setWordWrap(true);
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
        grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
    else
        dialog.layout()->addWidget(label);
}

}  // namespace

std::optional<std::filesystem::path> QtFilePanels::chooseScriptSaveLocation(const std::string& suggestedFileName) {
    std::optional<std::filesystem::path> chosen =
        chooseSaveLocation({"Export Script", {}, suggestedFileName, "KOVA Script files", "kovadj"});
    if (chosen && !chosen->string().ends_with(".kovadj")) *chosen += ".kovadj";
    return chosen;
}

std::vector<std::filesystem::path> QtFilePanels::chooseScriptFiles(const std::string& message) {
    QFileDialog dialog(parent_, QStringLiteral("Import Scripts"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilters({scriptFilter, textFilter});
    dialog.setWindowModality(Qt::WindowModal);
    addMessage(dialog, message);
    std::vector<std::filesystem::path> files;
    if (dialog.exec() != QDialog::Accepted) return files;
    for (const QString& file : dialog.selectedFiles()) files.emplace_back(file.toStdString());
    return files;
}

std::optional<std::filesystem::path> QtFilePanels::chooseBackupFolder(const std::string& message) {
    QFileDialog dialog(parent_, QStringLiteral("Back Up All Scripts"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Back Up Here"));
    dialog.setWindowModality(Qt::WindowModal);
    addMessage(dialog, message);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return std::filesystem::path(dialog.selectedFiles().front().toStdString());
}

}  // namespace kova
