#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/AnthropicTypes.h"
#include "assistant/AssistantTask.h"
#include "assistant/ScriptAssistant.h"
#include "engine/EngineTypes.h"
#include "midi/MIDIControlID.h"

namespace kova {

// Every text Claude Studio builds from values, without Qt, so each is tested alone.
namespace ClaudeStudioText {

std::string_view summary(AssistantTask task);
std::string_view promptPlaceholder(AssistantTask task);
// The symbol of the task's badge and picker row.
std::string_view symbol(AssistantTask task);
const std::vector<std::string_view>& examples(AssistantTask task);
// explain, fix and improve work on the shared script.
bool worksOnScript(AssistantTask task);

// The send row's hint: the blocker while nothing is in flight, else the confirmation note.
std::optional<std::string> hint(const std::optional<std::string>& blocker, bool busy, bool confirmBeforeSending);
// "Waiting for the first words…", "Claude is answering…", "Compiling and simulating the proposal…".
std::string_view status(bool validating, bool streamTextEmpty);
// "{model}  ·  in {I}  ·  out {O}  ·  cache read {C}" and its accessible form.
std::string usageLine(const AnthropicResult& result);
std::string usageAccessibleLabel(const AnthropicResult& result);

// The first automation's name, else "Claude proposal".
std::string automationName(const AssistantProposal& proposal);
// The live-run confirmation: paragraphs joined by a blank line.
std::string runWarning(const AssistantProposal& proposal, const std::array<DeckStatus, 4>& decks);
// "{bars} bars ({beats} beats)".
std::string lengthText(double beats);
// "Changes against \"{name}\"".
std::string changesTitle(const std::optional<std::string>& originalName);
std::string compileErrorsText(std::size_t errors);
std::string traceButton(bool shown, std::size_t lines);
// "{added} lines added, {removed} lines removed" or "No line changed.".
std::string diffSummary(std::size_t added, std::size_t removed);
// The diff of the two texts with their leading and trailing line breaks removed.
std::vector<DiffLine> diff(std::string_view oldText, std::string_view newText);

std::string controlLabel(const MIDIControlID& control);
std::string targetText(const std::string& target);
// The save confirmation; `name` is the name the profile will be stored under.
std::string mappingMessage(const AssistantProposal& proposal, const std::string& name);
std::string mappingSavedNotice(const std::string& name, bool activate);
// The confirmation sheet's lines.
std::string destination(std::string_view host, std::string_view modelID);
std::string historyLine(std::size_t count);
std::string referenceLine(std::size_t characters);

// The host name of a service address ("https://api.anthropic.com" → "api.anthropic.com").
std::string hostOf(std::string_view baseURL);
// The explanation prepared as the documentation prepares a chapter: CR LF and CR become LF, the
// text split at LF, each tab four spaces.
std::vector<std::string> markdownLines(std::string_view text);
// Line breaks removed at both ends (inner blank lines stay).
std::string_view trimLineBreaks(std::string_view text);

}  // namespace ClaudeStudioText

}  // namespace kova
