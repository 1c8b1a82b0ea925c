// Live runs of script text and the console of the application model.
#include "shell/AppModel.h"
#include "design/UserText.h"

#include <algorithm>

#include "script/compiler/ScriptCompiler.h"
#include "session/AutomationHost.h"

namespace kova {

namespace {

// Strips spaces and tabs only, so a trailing carriage return or newline stays part of the text.
// For "\tclear " first is 1 and last is 5, which gives substr(1, 5), "clear".
std::string trimmedSpacesAndTabs(const std::string& line) {
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    const std::size_t last = line.find_last_not_of(" \t");
    return line.substr(first, last - first + 1);
}

}  // namespace

std::vector<Diagnostic> AppModel::run(const std::string& source, const std::string& origin) {
    // The full rig, whatever the decks shown or the racks hold.
    const CompileResult result = ScriptCompiler::compile(source, Capabilities::full());
    AutomationHost& host = session_->host();
    // A missing program is what marks a failed compile: the host is told, nothing starts, and the
    // caller gets the errors.
    if (!result.program) {
        host.noteValidationError();
        return result.errors();
    }
    // The start call comes first in the condition, so it runs even for a program with no
    // automations; the emptiness test then guards front(). A refused start only skips the notice,
    // and the caller still gets an empty list.
    if (host.start(result.program, std::nullopt, origin) && !result.program->automations.empty())
        showNotice("Automation \"" + UserText::name(result.program->automations.front().name) + "\" started");
    refreshSlow();
    return {};
}

void AppModel::runConsole(const std::string& line) {
    const std::string trimmed = trimmedSpacesAndTabs(line);
    if (trimmed.empty()) return;
    // Recorded before the "clear" test, so that command enters the history too, as do repeated
    // lines.
    consoleHistory_.push_back(trimmed);
    Q_EMIT consoleHistoryChanged();
    // "clear" belongs to the console view; the host never sees it.
    if (trimmed == "clear") {
        if (!consoleLines_.empty()) {
            consoleLines_.clear();
            Q_EMIT consoleLinesChanged();
        }
        return;
    }
    const std::vector<ConsoleLine> output = session_->host().executeConsole(trimmed);
    consoleLines_.insert(consoleLines_.end(), output.begin(), output.end());
    // Drops the oldest lines from the front. With a limit of 100, 98 lines plus 5 new ones make
    // 103, so the first 3 go. The size test also keeps the unsigned subtraction from wrapping.
    if (consoleLines_.size() > maxConsoleLines)
        consoleLines_.erase(consoleLines_.begin(),
                            consoleLines_.begin() + static_cast<std::ptrdiff_t>(consoleLines_.size() - maxConsoleLines));
    Q_EMIT consoleLinesChanged();
    raisePulse();
    refreshSlow();
}

void AppModel::updateConsoleLine(const ConsoleLine& line) {
    const auto found = std::find_if(consoleLines_.begin(), consoleLines_.end(),
                                    [&](const ConsoleLine& shown) { return shown.id == line.id; });
    // A line already cleared or trimmed away is ignored, not added again.
    if (found == consoleLines_.end() || *found == line) return;
    *found = line;
    Q_EMIT consoleLinesChanged();
}

void AppModel::clearConsole() {
    if (consoleLines_.empty()) return;
    consoleLines_.clear();
    Q_EMIT consoleLinesChanged();
}

}  // namespace kova
