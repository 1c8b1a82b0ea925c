#pragma once

#include "assistant/AnthropicTypes.h"
#include "assistant/AssistantContext.h"
#include "assistant/AssistantTask.h"
#include "midi/MIDIMappingProfile.h"
#include "script/compiler/ScriptCompiler.h"
#include "script/runtime/SimulationConfig.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kova {

// One answer of the AI service turned into something the user can judge before using it.
struct AssistantProposal {
    std::string answer;
    std::string explanation;
    std::optional<std::string> script;
    std::optional<CompileResult> compile;
    std::optional<SimulationResult> simulation;
    std::optional<AutomationRequirements> requirements;
    std::vector<std::string> risks;
    std::optional<MIDIMappingProfile> midiProfile;
    std::vector<std::string> midiIssues;

    // Compiled into a program, and not failed in the simulation.
    bool isValid() const;
};

struct DiffLine {
    enum class Kind { same, added, removed };
    int id = 0;  // position in the diff output, from 0
    Kind kind = Kind::same;
    std::string text;

    bool operator==(const DiffLine&) const = default;
};

// A fenced block found in an answer: its inner text and the byte range of the whole block,
// from the first backquote of the opening fence to just past the closing fence.
struct CodeBlock {
    std::string text;
    std::size_t begin = 0;
    std::size_t end = 0;

    bool operator==(const CodeBlock&) const = default;
};

// The script assistant: what goes to the AI service and how its answers are checked. Pure
// computation on values; `evaluate` compiles and simulates, so callers run it off the
// interface thread.
namespace ScriptAssistant {

// Built once on first use (thread-safe).
const std::string& systemPrompt();
AnthropicRequest request(AssistantTask task, std::string_view prompt, const AssistantContext& context,
                         const std::vector<AnthropicMessage>& history);

AssistantProposal evaluate(std::string_view answer, AssistantTask task, const SimulationConfig& simulation);
std::optional<CodeBlock> codeBlock(std::string_view text, const std::vector<std::string>& languages,
                                   bool allowUntagged);
std::vector<std::string> risks(std::string_view source, const CompiledAutomation& automation,
                               const std::optional<SimulationResult>& simulation,
                               const std::vector<Diagnostic>& warnings);
std::vector<DiffLine> diff(std::string_view oldText, std::string_view newText);

// The one-line form of a profile problem: its name and the mapping(s) it concerns.
std::string describe(const MIDIMappingProfileIssue& issue, const MIDIMappingProfile& profile);

}  // namespace ScriptAssistant

}  // namespace kova
