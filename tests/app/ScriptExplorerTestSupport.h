/*
 * Shared ground for the explorer's tests: SetUp hands the chooser stub to the model, then builds
 * the studio state over that model. A test sets the stub's answers before it triggers a chooser
 * and reads the recorded names and messages afterwards.
 */
#pragma once

#include <QApplication>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/support/SettleTasks.h"
#include "ScreenTestSupport.h"
#include "features/automation/AutomationStudioState.h"
#include "features/automation/explorer/ScriptExplorerView.h"
#include "library/LibraryStore.h"
#include "session/DJSession.h"
#include "shell/AppModel.h"

namespace kova::test {

// The script file choosers, answering at once; every other chooser answers like StubFilePanels.
class ScriptFilePanelsStub final : public FilePanels {
public:
    // Left unset, the answers are empty, which stands for a chooser the user cancelled.
    std::optional<std::filesystem::path> saveAnswer;
    std::vector<std::filesystem::path> filesAnswer;
    std::optional<std::filesystem::path> folderAnswer;
    std::vector<std::string> suggested;
    std::vector<std::string> messages;
    // Counts the three choosers below that record their argument; chooseFilesAndFolders leaves it
    // alone.
    int asked = 0;

    std::vector<std::filesystem::path> chooseFilesAndFolders(const std::string&) override { return {}; }
    std::optional<std::filesystem::path> chooseScriptSaveLocation(const std::string& name) override {
        ++asked;
        suggested.push_back(name);
        return saveAnswer;
    }
    std::vector<std::filesystem::path> chooseScriptFiles(const std::string& message) override {
        ++asked;
        messages.push_back(message);
        return filesAnswer;
    }
    std::optional<std::filesystem::path> chooseBackupFolder(const std::string& message) override {
        ++asked;
        messages.push_back(message);
        return folderAnswer;
    }
};

// A real model and library in a temporary folder, the studio's state and the script choosers.
struct ExplorerFixture : ScreenFixture {
    // Shared with the model, so a test can still change the answers once the model is running.
    std::shared_ptr<ScriptFilePanelsStub> panels = std::make_shared<ScriptFilePanelsStub>();
    std::unique_ptr<AutomationStudioState> studio;

    void SetUp() override {
        model = std::make_unique<AppModel>(testOptions(dir / "data"), testServices(panels));
        studio = std::make_unique<AutomationStudioState>(*model);
    }
    void TearDown() override {
        // The state was built on a reference to the model, so it goes before the base class tears
        // down.
        studio.reset();
        ScreenFixture::TearDown();
    }
    LibraryStore& library() { return model->session().library(); }
    // Lets background file work finish and its queued report run, and what that asks for after.
    void settle() { ASSERT_TRUE(settleTasks(*model)) << "the explorer's work never ended"; }
    std::string notice() const { return model->notice().value_or(""); }
    const ScriptDocument* documentFor(std::int64_t recordID) const {
        // A tab without a record never equals an id. The pointer returned leads into the model's
        // list and holds only until that list changes.
        for (const ScriptDocument& d : model->documents())
            if (d.recordID == recordID) return &d;
        return nullptr;
    }
    std::vector<std::string> names(const std::vector<ScriptRecord>& records) const {
        std::vector<std::string> out;
        for (const ScriptRecord& r : records) out.push_back(r.name);
        return out;
    }
};

}  // namespace kova::test
