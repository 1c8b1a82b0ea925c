#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "AppModelTestSupport.h"
#include "shell/AppModel.h"
#include "shell/FilePanels.h"
#include "shell/ProjectCommands.h"
#include "support/TempDir.h"

namespace kova::test {

// Answers every chooser at once with what the test set, and records what it was asked.
class ShellFilePanels final : public FilePanels {
public:
    std::optional<std::filesystem::path> openAnswer;
    std::optional<std::filesystem::path> saveAnswer;
    std::vector<std::string> suggestedNames;
    int openAsked = 0;
    std::vector<std::filesystem::path> chooseFilesAndFolders(const std::string&) override { return {}; }
    std::optional<std::filesystem::path> chooseProjectToOpen() override {
        ++openAsked;
        return openAnswer;
    }
    std::optional<std::filesystem::path> chooseProjectSaveLocation(const std::string& suggested) override {
        suggestedNames.push_back(suggested);
        return saveAnswer;
    }
};

// A document as the session's capture makes it: four empty decks.
inline ProjectDocument projectNamed(const std::string& name, const std::string& notes = {}) {
    ProjectDocument document;
    document.name = name;
    document.notes = notes;
    document.decks.resize(4);
    return document;
}

// An in-memory project store: packages by path, failures by path, and applies whose completions
// the test releases (in any order, from any thread). Load and apply run on the model's task pool:
// a test waits for the applies it expects with waitForApplies() before it reads them.
class MemoryProjectStore : public ProjectStoreAccess {
public:
    std::map<std::filesystem::path, Document> packages;
    std::map<std::filesystem::path, ProjectError> failures;  // load throws this
    std::vector<std::function<void(const RestoreReport&)>> pendingApplies;
    std::vector<Document> applied;
    std::vector<std::string> missingOnApply;  // every apply reports these missing
    bool completeAtOnce = true;
    int saves = 0;
    std::vector<std::string> lastScriptNames;

    Document capture(const std::string& name, const std::string& notes,
                     const std::vector<std::string>& scriptNames) override {
        lastScriptNames = scriptNames;
        Document document = projectNamed(name, notes);
        for (const std::string& script : scriptNames) document.scripts.push_back({script, ""});
        return document;
    }
    void save(const Document& document, const std::filesystem::path& package) override {
        std::lock_guard guard(lock_);
        ++saves;
        packages[package] = document;
    }
    Document load(const std::filesystem::path& package) override {
        std::lock_guard guard(lock_);
        if (const auto f = failures.find(package); f != failures.end()) throw f->second;
        const auto found = packages.find(package);
        if (found == packages.end()) throw ProjectError::unreadable("project.json is missing");
        return found->second;
    }
    void apply(const Document& document, std::function<void(const RestoreReport&)> completion,
               std::stop_token) override {
        std::unique_lock guard(lock_);
        applied.push_back(document);
        if (completeAtOnce) {
            RestoreReport report;
            report.missingMedia = missingOnApply;
            guard.unlock();
            completion(report);
        } else {
            pendingApplies.push_back(std::move(completion));
        }
    }
    // Runs the event loop until `count` applies have reached the store; false at the hang limit.
    bool waitForApplies(std::size_t count) {
        return waitUntil([&] {
            std::lock_guard guard(lock_);
            return applied.size() >= count;
        });
    }

private:
    std::mutex lock_;
};

}  // namespace kova::test
