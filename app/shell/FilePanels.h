#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace kova {

// What a save chooser offers: the folder it opens in, the name it proposes and the one file type
// it lists. A name typed without the type's extension, exactly as written (lower case), gets it
// before the chooser asks whether an existing file of that name may be replaced.
struct SaveRequest {
    std::string title;             // the panel's caption
    std::filesystem::path folder;  // where the panel opens, else its nearest existing parent; empty = any
    std::string suggestedName;     // proposed file name, extension included
    std::string typeName;          // readable name of the type, "WAV audio"
    std::string extension;         // without the dot, "wav"; empty = any file
};

// What an open chooser offers: the file types it lists (each a readable name and its extensions
// without the dot), whether several files may be chosen, and a message shown with the panel.
struct OpenRequest {
    struct Type {
        std::string name;                     // "KOVA DJ MIDI profile"
        std::vector<std::string> extensions;  // {"kovamidi"}
    };
    std::string title;  // the panel's caption
    std::string message;
    std::vector<Type> types;  // empty = any file
    bool multiple = false;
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
    // Where to save one file as `request` describes; none on cancel. The path ends in exactly the
    // request's extension, and a file already there has been confirmed for replacing under
    // exactly that name.
    virtual std::optional<std::filesystem::path> chooseSaveLocation(const SaveRequest& request) {
        (void)request;
        return std::nullopt;
    }
    // Existing files of the request's types (one unless it allows several), in the panel's
    // order; empty on cancel.
    virtual std::vector<std::filesystem::path> chooseFilesToOpen(const OpenRequest& request) {
        (void)request;
        return {};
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

// `path` with ".extension" added unless its name already ends in exactly that (".WAV" is not
// ".wav": what is saved must open again where extensions are compared exactly); an empty
// extension adds nothing.
std::filesystem::path withExtension(std::filesystem::path path, const std::string& extension);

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
    std::vector<std::filesystem::path> chooseFilesToOpen(const OpenRequest& request) override;
    std::vector<std::filesystem::path> chooseScriptFiles(const std::string& message) override;
    std::optional<std::filesystem::path> chooseBackupFolder(const std::string& message) override;

private:
    QWidget* parent_;
};

}  // namespace kova
