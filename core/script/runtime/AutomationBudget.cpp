// The operation budgets, the per-beat command rate and the one failure path of a run.

#include <algorithm>

#include "script/runtime/AutomationInstance.h"
#include "script/runtime/AutomationInternals.h"
#include "script/values/ScriptLanguage.h"

namespace kova {

void AutomationInstance::overBudget(const std::optional<SourceLocation>& at) {
    if (stepOperations_ > limits_.maxOperationsPerStep) {
        runtimeFail("E-BUDGET", "More than " + std::to_string(limits_.maxOperationsPerStep) +
                                    " operations without a wait. Add a 'wait' inside the loop or reduce its work.", at);
    }
    if (stats_.operations > limits_.maxTotalOperations) {
        runtimeFail("E-BUDGET", "The automation used its total budget of " + std::to_string(limits_.maxTotalOperations) +
                                    " operations.", at);
    }
    runtimeFail("E-INTERNAL", "The operation budget was charged without being exceeded.", at);
}

void AutomationInstance::chargeCommand(SourceLocation at) {
    // The window opens at the first command after a gap of a beat or more and is measured in
    // script time, so a late scheduler never causes a rate failure.
    long long count = commandsInWindow_;
    if (currentBeat_ < commandWindowStart_ || currentBeat_ - commandWindowStart_ >= 1) {
        commandWindowStart_ = currentBeat_;
        count = 0;
    }
    commandsInWindow_ = count + 1;
    if (commandsInWindow_ > limits_.maxCommandsPerBeat) {
        runtimeFail("E-RATE", "More than " + std::to_string(limits_.maxCommandsPerBeat) +
                                  " commands in one beat. The automation was stopped to protect the performance.", at);
    }
}

void AutomationInstance::failRun(ScriptRuntimeError error, double beat) {
    if (!error.location() && currentLine_ >= 1) {
        error = ScriptRuntimeError(error.code(), error.message(), SourceLocation{currentLine_, 1});
    }
    clearWork();

    // Effects the script left switched on go off in path order: deck racks A to D, then the
    // master rack; within a rack alphabetically by effect identifier.
    auto path = [](const ActionAddress& effect) {
        std::string text = effect.deck ? "deck." + std::string(deckLetter(*effect.deck)) + "." : std::string();
        return text + "fx." + std::string(effect.effect ? toString(*effect.effect) : std::string_view("?"));
    };
    std::vector<std::pair<std::string, ActionAddress>> effects;
    for (const ActionAddress& effect : enabledEffects_) effects.emplace_back(path(effect), effect);
    std::sort(effects.begin(), effects.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    enabledEffects_.clear();
    for (const auto& [text, effect] : effects) {
        ActionAddress disable = effect;
        disable.name = "disable";
        (void)target_->perform(disable, {}, beat);
        if (tracing()) emit(beat, TraceKind::warning, "bypassed " + text + " after the failure", 0);
    }

    const int line = error.location() ? error.location()->line : 0;
    std::string text = error.message() + " [" + error.code() + "]";
    state_ = AutomationState::failed(std::move(error));
    if (tracing()) emit(beat, TraceKind::error, std::move(text), line);
}

}  // namespace kova
