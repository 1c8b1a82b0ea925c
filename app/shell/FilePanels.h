#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace kova {

// What a save chooser offers: the folder it opens in, the name it proposes and the one file type
// it lists. The chooser enforces no type; whoever asked checks the extension of the answer.
struct SaveRequest {
    std::string title;             // the panel's caption
    std::filesystem::path folder;  // where the panel opens, else its nearest existing parent; empty = any
    std::string suggestedName;     // proposed file name, extension included
    std::string typeName;          // readable name of the type, "WAV audio"
    std::string extension;         // without the dot, "wav"; empty = any file
};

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
    // Where to save one file as `request` describes; none on cancel. The path comes back as the
    // user typed it, with or without the request's extension.
    virtual std::optional<std::filesystem::path> chooseSaveLocation(const SaveRequest& request) {
        (void)request;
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
    std::optional<std::filesystem::path> chooseSaveLocation(const SaveRequest& request) override;
    std::vector<std::filesystem::path> chooseScriptFiles(const std::string& message) override;
    std::optional<std::filesystem::path> chooseBackupFolder(const std::string& message) override;

private:
    QWidget* parent_;
};

}  // namespace kova
