/*
 * Turns values from the Claude screens into the wording shown to the user. The functions keep no
 * changing state and work only from their arguments and constant tables, so they can be called in
 * any order. Those that take a task pick fixed wording by switch, while those that take a proposal
 * read its optional parts and choose other wording when a part is absent. Names go through
 * UserText::name before they are put in quotes, and lists are put together by joined. The rest
 * clean up raw text: trimming before a diff, splitting an explanation into lines and cutting a URL
 * down to its host.
 */
#include "features/claude/ClaudeStudioText.h"
#include "design/UserText.h"

#include <algorithm>

#include "design/ScriptOutcome.h"
#include "script/compiler/Program.h"
#include "script/values/ScriptLanguage.h"
#include "session/ControlTargets.h"

namespace kova {

namespace {
const std::string middleDot = "\u00b7";

// The separator goes before each part except the first, so one part comes back unchanged and an
// empty list gives an empty string. Callers test for an empty list themselves when the sentence
// around it would read wrongly.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators will point here
// when a task is added. The return after it covers a value outside the enumeration. The returned
// view refers to a string literal and stays valid for the whole run.
std::string_view ClaudeStudioText::summary(AssistantTask task) {
    switch (task) {
    case AssistantTask::generate: return "Describe a transition; get a validated script.";
    case AssistantTask::explain: return "What a script does, bar by bar, and its risks.";
    case AssistantTask::fix: return "Correct it from compiler and simulator messages.";
    case AssistantTask::improve: return "Change a working script towards a goal.";
    case AssistantTask::effect: return "Effect units, values and curves, as a script.";
    case AssistantTask::midi: return "A controller mapping, checked against the targets.";
    case AssistantTask::plan: return "Track order, transitions and effects for a set.";
    }
    return "";
}

std::string_view ClaudeStudioText::promptPlaceholder(AssistantTask task) {
    switch (task) {
    case AssistantTask::generate: return "Describe the automation you want\u2026";
    case AssistantTask::explain: return "Optional: what you want explained\u2026";
    case AssistantTask::fix: return "Optional: what goes wrong when it runs\u2026";
    case AssistantTask::improve: return "What should be better\u2026";
    case AssistantTask::effect: return "Describe the effect\u2026";
    case AssistantTask::midi: return "Describe your controller\u2026";
    case AssistantTask::plan: return "Describe the set or the moment\u2026";
    }
    return "";
}

std::string_view ClaudeStudioText::symbol(AssistantTask task) {
    switch (task) {
    case AssistantTask::generate: return "wand.and.stars";
    case AssistantTask::explain: return "text.magnifyingglass";
    case AssistantTask::fix: return "wrench.and.screwdriver";
    case AssistantTask::improve: return "arrow.up.right.circle";
    case AssistantTask::effect: return "slider.horizontal.3";
    case AssistantTask::midi: return "pianokeys";
    case AssistantTask::plan: return "list.bullet.rectangle";
    }
    return "";
}

// The lists are function-local statics: the first call builds all seven, whichever task it asks
// for, and later calls reuse them. That is why a reference can be returned and kept by the caller.
const std::vector<std::string_view>& ClaudeStudioText::examples(AssistantTask task) {
    static const std::vector<std::string_view> generate{
        "Bring deck B in over 16 bars with a high-pass sweep, swap the bass on bar 9, then fade deck A out.",
        "A four-bar echo-out on deck A that ends with a brake, then start deck B on the next bar.",
        "Every 8 bars, close a low-pass on deck A for one bar and open it again."};
    static const std::vector<std::string_view> explain{"Explain it for someone who has never written a script.",
                                                       "Which lines could surprise me in front of a crowd?"};
    static const std::vector<std::string_view> fix{"It stops deck A too early.",
                                                   "The filter stays closed after the automation ends."};
    static const std::vector<std::string_view> improve{"Make the transition twice as long and smoother.",
                                                       "Restore every control it changes once deck A has stopped.",
                                                       "Remove anything that has no audible effect."};
    static const std::vector<std::string_view> effect{
        "A dub delay throw on deck A: open the delay for one beat every four bars.",
        "A riser: reverb and a high-pass that build over 8 bars, then cut on the downbeat."};
    static const std::vector<std::string_view> midi{
        "A two-deck controller with play, cue and sync buttons, volume faders, a crossfader and three EQ knobs per "
        "deck.",
        "Map eight pads to automation triggers 1 to 8."};
    static const std::vector<std::string_view> plan{
        "A 20-minute warm-up from 120 to 126 BPM with the tracks I have loaded.",
        "How do I move from a house track to a breakbeat track without a train wreck?"};
    switch (task) {
    case AssistantTask::generate: return generate;
    case AssistantTask::explain: return explain;
    case AssistantTask::fix: return fix;
    case AssistantTask::improve: return improve;
    case AssistantTask::effect: return effect;
    case AssistantTask::midi: return midi;
    case AssistantTask::plan: return plan;
    }
    // A reference has to name a real object, so an unknown task gets the generate list here
    // instead of an empty result.
    return generate;
}

bool ClaudeStudioText::worksOnScript(AssistantTask task) {
    return task == AssistantTask::explain || task == AssistantTask::fix || task == AssistantTask::improve;
}

// While a request is in flight the blocker is ignored, even if there is one, and the confirmation
// note can take its place. With no usable blocker and confirmation switched off there is no hint
// at all.
std::optional<std::string> ClaudeStudioText::hint(const std::optional<std::string>& blocker, bool busy,
                                                  bool confirmBeforeSending) {
    if (blocker && !busy) return blocker;
    if (confirmBeforeSending) return std::string("You will see the exact text before it is sent.");
    return std::nullopt;
}

// Validation is tested first because streamed text can already be present by then; the other order
// would report that Claude is still answering.
std::string_view ClaudeStudioText::status(bool validating, bool streamTextEmpty) {
    if (validating) return "Compiling and simulating the proposal\u2026";
    if (streamTextEmpty) return "Waiting for the first words\u2026";
    return "Claude is answering\u2026";
}

std::string ClaudeStudioText::usageLine(const AnthropicResult& r) {
    const std::string separator = "  " + middleDot + "  ";
    return r.model + separator + "in " + std::to_string(r.inputTokens) + separator + "out " +
           std::to_string(r.outputTokens) + separator + "cache read " + std::to_string(r.cacheReadTokens);
}

std::string ClaudeStudioText::usageAccessibleLabel(const AnthropicResult& r) {
    return "Last request: model " + r.model + ", " + std::to_string(r.inputTokens) + " input tokens, " +
           std::to_string(r.outputTokens) + " output tokens, " + std::to_string(r.cacheReadTokens) +
           " tokens read from cache";
}

// Each step is tested before the next is read: a compile result, a program in it, then at least
// one automation. The fallback is for a missing automation only, so one with an empty name returns
// that empty name.
std::string ClaudeStudioText::automationName(const AssistantProposal& proposal) {
    if (proposal.compile && proposal.compile->program && !proposal.compile->program->automations.empty())
        return proposal.compile->program->automations.front().name;
    return "Claude proposal";
}

// Builds the paragraphs in a fixed order: what will be controlled, what is playing, the first
// risk, how to stop. Deck numbers are zero-based indexes into `decks`. If a proposal addresses
// decks 0 and 1 and only 1 is playing, the first paragraph names both and the second names deck 1
// alone.
std::string ClaudeStudioText::runWarning(const AssistantProposal& proposal, const std::array<DeckStatus, 4>& decks) {
    std::vector<int> addressed;
    if (proposal.requirements) addressed.assign(proposal.requirements->decks.begin(), proposal.requirements->decks.end());
    std::vector<std::string> letters;
    for (const int deck : addressed) letters.emplace_back(deckLetter(deck));
    const std::string name = "\"" + UserText::name(automationName(proposal)) + "\"";
    std::vector<std::string> paragraphs;
    if (!letters.empty())
        paragraphs.push_back(name + " will take control of deck " + joined(letters, ", ") + " on the live mixer.");
    else
        paragraphs.push_back(name + " will run on the live mixer. It does not address a deck by name.");
    std::vector<std::string> playing;
    // The range test must come before the array access, since the numbers come from the proposal
    // and `decks` has exactly four entries. A number outside 0 to 3 is not reported as playing.
    for (const int deck : addressed)
        if (deck >= 0 && deck < int(decks.size()) && decks[std::size_t(deck)].playing)
            playing.emplace_back(deckLetter(deck));
    // Looks at all four decks, addressed or not. It matters only when no addressed deck is
    // playing, and then gives the weaker sentence that names no deck.
    const bool anyPlaying = std::any_of(decks.begin(), decks.end(), [](const DeckStatus& d) { return d.playing; });
    if (!playing.empty())
        paragraphs.push_back("Deck " + joined(playing, ", ") + " is playing right now: the audience will hear the change.");
    else if (anyPlaying)
        paragraphs.push_back("A deck is playing right now.");
    // Only the first risk is quoted, however many the proposal lists.
    if (!proposal.risks.empty()) paragraphs.push_back(proposal.risks.front());
    paragraphs.push_back("Emergency Stop in the status bar cancels it at any time.");
    return joined(paragraphs, "\n\n");
}

// The division is done in floating point, so a length that is not a whole number of bars keeps its
// fraction until formatBeats writes it.
std::string ClaudeStudioText::lengthText(double beats) {
    return formatBeats(beats / KOVAScriptLanguage::beatsPerBar) + " bars (" + formatBeats(beats) + " beats)";
}

std::string ClaudeStudioText::changesTitle(const std::optional<std::string>& originalName) {
    return "Changes against \"" + UserText::name(originalName.value_or("")) + "\"";
}

std::string ClaudeStudioText::compileErrorsText(std::size_t errors) {
    return std::to_string(errors) + (errors == 1 ? " compile error" : " compile errors");
}

// The line count appears only while the trace is hidden; the Hide label ignores it.
std::string ClaudeStudioText::traceButton(bool shown, std::size_t lines) {
    if (shown) return "Hide Trace";
    return "Show Trace (" + std::to_string(lines) + (lines == 1 ? " line)" : " lines)");
}

std::string ClaudeStudioText::diffSummary(std::size_t added, std::size_t removed) {
    if (added == 0 && removed == 0) return "No line changed.";
    return std::to_string(added) + " lines added, " + std::to_string(removed) + " lines removed";
}

// Returns a view into the caller's text, so that text must outlive the result. Spaces and tabs are
// not breaks here and stop the trimming, which keeps the indentation of the first line.
std::string_view ClaudeStudioText::trimLineBreaks(std::string_view text) {
    const auto isBreak = [](char c) { return c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && isBreak(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBreak(text.back())) text.remove_suffix(1);
    // U+2028 and U+2029 count as line breaks too.
    for (bool trimmed = true; trimmed;) {
        // Passes repeat until one removes nothing, because the two sorts of break can alternate.
        // For U+2028, LF, U+2028, "x", the first pass removes U+2028 and LF, the second removes
        // the other U+2028, and the third finds nothing and ends the loop.
        trimmed = false;
        // These separators take several bytes in UTF-8, so they are compared as whole sequences
        // and cannot go into the single-character test above.
        for (const std::string_view separator : {std::string_view("\u2028"), std::string_view("\u2029"),
                                                 std::string_view("\u0085")}) {
            if (text.starts_with(separator)) text.remove_prefix(separator.size()), trimmed = true;
            // Tests the view as already shortened at the front, so a text made of one separator is
            // removed once, not twice.
            if (text.ends_with(separator)) text.remove_suffix(separator.size()), trimmed = true;
        }
        while (!text.empty() && isBreak(text.front())) text.remove_prefix(1), trimmed = true;
        while (!text.empty() && isBreak(text.back())) text.remove_suffix(1), trimmed = true;
    }
    return text;
}

// Trimming both sides first means that "a" followed by a line feed and plain "a" reach the
// comparison as the same text.
std::vector<DiffLine> ClaudeStudioText::diff(std::string_view oldText, std::string_view newText) {
    return ScriptAssistant::diff(trimLineBreaks(oldText), trimLineBreaks(newText));
}

// Channels are stored from 0 and shown from 1: note 36 on channel 0 reads "Note 36 · ch 1". Pitch
// bend shows no number, only its channel.
std::string ClaudeStudioText::controlLabel(const MIDIControlID& control) {
    const std::string channel = " " + middleDot + " ch " + std::to_string(int(control.channel) + 1);
    switch (control.kind) {
    case MIDIControlID::Kind::note: return "Note " + std::to_string(int(control.number)) + channel;
    case MIDIControlID::Kind::controlChange: return "CC " + std::to_string(int(control.number)) + channel;
    case MIDIControlID::Kind::pitchBend: return "Pitch bend" + channel;
    }
    return channel;
}

// A target that ControlTargets does not know is shown by its raw identifier, so the user can still
// see what the mapping refers to.
std::string ClaudeStudioText::targetText(const std::string& target) {
    if (const ControlTarget* known = ControlTargets::target(target)) return known->name + " (" + target + ")";
    return target;
}

// Without a profile the message is empty. The count covers the mappings held in the profile; the
// issues are listed after it and do not change it.
std::string ClaudeStudioText::mappingMessage(const AssistantProposal& proposal, const std::string& name) {
    if (!proposal.midiProfile) return {};
    std::string message = "\"" + UserText::name(name) + "\" with " +
                          std::to_string(proposal.midiProfile->mappings.size()) +
                          " mappings will be saved to the library. Activating it replaces the mapping in use.";
    if (!proposal.midiIssues.empty()) message += "\n\nDropped or invalid entries:\n" + joined(proposal.midiIssues, "\n");
    return message;
}

// The closing quote belongs to both alternatives, so a change to one ending must keep it.
std::string ClaudeStudioText::mappingSavedNotice(const std::string& name, bool activate) {
    return "MIDI mapping \"" + UserText::name(name) + (activate ? "\" saved and activated" : "\" saved");
}

std::string ClaudeStudioText::destination(std::string_view host, std::string_view modelID) {
    return "To " + std::string(host) + " over HTTPS, with your API key. Model: " + std::string(modelID) + ".";
}

std::string ClaudeStudioText::historyLine(std::size_t count) {
    return "Also sent: the " + std::to_string(count) + " earlier messages of this conversation, unchanged.";
}

std::string ClaudeStudioText::referenceLine(std::size_t characters) {
    return "Also sent: the fixed KOVA Script language reference (" + std::to_string(characters) +
           " characters). It contains nothing about you or your music.";
}

std::string ClaudeStudioText::hostOf(std::string_view url) {
    if (const std::size_t scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
    if (const std::size_t end = url.find_first_of("/?#"); end != std::string_view::npos) url = url.substr(0, end);
    if (const std::size_t at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
    // An IPv6 host in brackets contains colons itself, so the last colon need not start a port.
    // Text that begins with a bracket is therefore returned as it is, with a port if it has one.
    if (!url.empty() && url.front() != '[')
        if (const std::size_t colon = url.rfind(':'); colon != std::string_view::npos) url = url.substr(0, colon);
    return std::string(url);
}

// Line ends are normalised first so that the split has to look for LF only. CR LF, "a", CR LF
// gives three lines: an empty one, "a" and an empty one.
std::vector<std::string> ClaudeStudioText::markdownLines(std::string_view text) {
    std::string normal;
    normal.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            normal += '\n';
            // Skips the LF of a CR LF pair, which would otherwise count as a second break and add
            // an empty line.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (text[i] == '\t') {
            // Always four spaces, whatever the column, so a tab in the middle of a line is not
            // aligned to a tab stop.
            normal += "    ";
        } else {
            normal += text[i];
        }
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = normal.find('\n', start);
        // The piece is stored before the end test, so the text after the last LF is kept even when
        // empty, and an empty input gives one empty line, not an empty list.
        lines.push_back(normal.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

}  // namespace kova
