#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace kova {

// The file choosers the model and screens open. The real one shows Qt's own dialogs; tests give
// a stub that answers at once.
class FilePanels {
public:
    virtual ~FilePanels() = default;
    // Files and folders together, several at once; empty when cancelled or nothing was chosen.
    virtual std::vector<std::filesystem::path> chooseFilesAndFolders(const std::string& message) = 0;
    // A project package (a folder ending ".kovadjproject") chosen as one item; none on cancel.
    virtual std::optional<std::filesystem::path> chooseProjectToOpen() { return std::nullopt; }
    // Where to save a project, the panel suggesting suggestedFileName; none on cancel.
    virtual std::optional<std::filesystem::path> chooseProjectSaveLocation(const std::string& suggestedFileName) {
        (void)suggestedFileName;
        return std::nullopt;
    }
    // Where to write one script file (".kovadj"), the panel suggesting suggestedFileName; none on
    // cancel.
    virtual std::optional<std::filesystem::path> chooseScriptSaveLocation(const std::string& suggestedFileName) {
        (void)suggestedFileName;
        return std::nullopt;
    }
    // Several script or plain-text files, in the panel's order; empty on cancel.
    virtual std::vector<std::filesystem::path> chooseScriptFiles(const std::string& message) {
        (void)message;
        return {};
    }
    // One folder (it may be made in the panel) confirmed with "Back Up Here"; none on cancel.
    virtual std::optional<std::filesystem::path> chooseBackupFolder(const std::string& message) {
        (void)message;
        return std::nullopt;
    }
};

// A non-native QFileDialog, because the platform dialogs choose either files or folders, never
// both in one go.
class QtFilePanels final : public FilePanels {
public:
    explicit QtFilePanels(QWidget* parent = nullptr) : parent_(parent) {}
    std::vector<std::filesystem::path> chooseFilesAndFolders(const std::string& message) override;
    std::optional<std::filesystem::path> chooseProjectToOpen() override;
    std::optional<std::filesystem::path> chooseProjectSaveLocation(const std::string& suggestedFileName) override;
    std::optional<std::filesystem::path> chooseScriptSaveLocation(const std::string& suggestedFileName) override;
    std::vector<std::filesystem::path> chooseScriptFiles(const std::string& message) override;
    std::optional<std::filesystem::path> chooseBackupFolder(const std::string& message) override;

private:
    QWidget* parent_;
};

}  // namespace kova
