#pragma once

#include <filesystem>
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
};

// A non-native QFileDialog, because the platform dialogs choose either files or folders, never
// both in one go.
class QtFilePanels final : public FilePanels {
public:
    explicit QtFilePanels(QWidget* parent = nullptr) : parent_(parent) {}
    std::vector<std::filesystem::path> chooseFilesAndFolders(const std::string& message) override;

private:
    QWidget* parent_;
};

}  // namespace kova
