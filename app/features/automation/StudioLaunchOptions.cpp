#include "features/automation/StudioLaunchOptions.h"

#include "files/ScriptTextCap.h"

#include "features/automation/AutomationStudioState.h"
#include "features/automation/builder/VisualBuilderState.h"
#include "features/automation/explorer/ScriptFiles.h"
#include "script/tools/ScriptPresets.h"
#include "shell/AppModel.h"
#include "shell/LaunchOptions.h"

#include <QPointer>
#include <QTimer>

#include <filesystem>
#include <vector>

namespace kova {

namespace {

std::vector<std::string> nonEmptyPieces(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        const std::size_t end = std::min(text.find(separator, begin), text.size());
        if (end > begin) pieces.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return pieces;
}

}  // namespace

std::set<int> launchBreakpoints(const std::string& text) {
    std::set<int> lines;
    for (std::string piece : nonEmptyPieces(text, ',')) {
        const std::size_t first = piece.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        piece = piece.substr(first, piece.find_last_not_of(" \t") - first + 1);
        if (const std::optional<int> line = parseLaunchInteger(piece)) lines.insert(*line);
    }
    return lines;
}

std::string launchDocumentName(const std::string& path) {
    return std::filesystem::path(path).stem().string();
}

void applyStudioLaunchOptions(AutomationStudioState& studio, AppModel& model, const LaunchOptions& options,
                              StudioLaunchDelays delays) {
    if (studio.launchOptionsApplied()) return;
    studio.setLaunchOptionsApplied(true);

    if (const auto tab = options.text("KOVAAutomationTab"))
        if (const auto value = studioTabFromString(*tab)) studio.setTab(*value);
    if (const auto mode = options.text("KOVAAutomationMode"))
        if (const auto value = studioModeFromString(*mode)) studio.setMode(*value);

    bool opened = false;
    if (const auto name = options.text("KOVAAutomationPreset"))
        if (const ScriptPreset* preset = PresetLibrary::preset(*name)) {
            model.newDocument(preset->name, preset->source, ScriptRecord::Origin::preset);
            opened = true;
        }
    if (!opened)
        if (const auto path = options.text("KOVAAutomationSourceFile")) {
            // Read as a file named on the command line is: the same script, the same cap, the
            // same notice when it cannot be opened.
            std::string failure;
            bool refused = false;
            if (const std::optional<std::string> text =
                    ScriptFiles::readForEditor(*path, failure, {}, nullptr, &refused)) {
                model.newDocument(launchDocumentName(*path), *text, ScriptRecord::Origin::user);
                opened = true;
            } else if (refused || failure.ends_with(ScriptTextCap::refusal)) {
                // A file that cannot be read is passed over in silence, but a script over the cap
                // or holding a NUL is refused with the words every other way in gives it.
                model.showNotice(failure);
            }
        }

    if (const std::optional<ScriptDocument> document = model.activeDocument()) {
        if (const auto lines = options.text("KOVAAutomationBreakpoints"))
            studio.setBreakpoints(document->id, launchBreakpoints(*lines));
        studio.scheduleValidation(document->id, document->source, std::chrono::milliseconds(0));
        if (opened && studio.tab() == StudioTab::simulator) studio.simulateActive(model);
        if (opened && studio.tab() == StudioTab::debugger) studio.debugActive(model);
        // Applied again at every visit, the import would drop the graph the user made of the last
        // one (the builder outlives the studio) without a question: a graph not saved stays.
        if (options.flag("KOVAAutomationBuilderImport") && !studio.builder().hasUnsavedChanges())
            studio.builder().importScript(document->source, model);
    }

    if (const auto actions = options.text("KOVAAutomationEditorActions")) {
        QPointer<AutomationStudioState> alive(&studio);
        QPointer<AppModel> app(&model);
        QTimer::singleShot(delays.editorActions, &model, [alive, app, text = *actions] {
            if (!alive || !app) return;
            if (CodeEditorController* editor = alive->existingEditor(app->activeDocumentID()))
                editor->perform(text);
        });
    }
    if (const auto console = options.text("KOVAConsoleScript")) {
        QPointer<AppModel> app(&model);
        QTimer::singleShot(delays.console, &model, [app, lines = nonEmptyPieces(*console, ';')] {
            if (!app) return;
            for (const std::string& line : lines) app->runConsole(line);
        });
    }
}

}  // namespace kova
