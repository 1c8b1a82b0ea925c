/*
 * Takes an answer of the AI service apart and gathers what the user needs to judge it. evaluate
 * looks for a fenced block: for a MIDI task it decodes the JSON into a mapping profile and lists
 * its problems, otherwise it compiles the script, simulates it and derives risk notes. The steps
 * build on each other, since the simulation needs a compiled program and the notes read both. A
 * step that cannot be done leaves its optional field empty, so callers must test the fields.
 */
#include "assistant/ScriptAssistant.h"

#include "files/AsciiText.h"
#include "midi/MIDIDecodingError.h"
#include "script/runtime/Simulator.h"
#include "script/tools/ToolText.h"
#include "session/ControlTargets.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <set>

namespace kova {

// A missing simulation does not count against the proposal, but a missing compile result does, so
// a MIDI proposal is never valid in this sense.
bool AssistantProposal::isValid() const {
    return compile && compile->program &&
           (!simulation || simulation->state.kind() != AutomationState::Kind::failed);
}

}  // namespace kova

namespace kova::ScriptAssistant {

namespace {

constexpr std::string_view fence = "```";

// The set has removed duplicates and sorted the names, so the same findings give the same text
// whatever order they occurred in.
std::string commaSeparated(const std::set<std::string>& items) {
    std::string text;
    bool first = true;
    for (const auto& item : items) {
        text += (first ? "" : ", ") + item;
        first = false;
    }
    return text;
}

std::string lowerASCII(std::string_view text) { return AsciiText::lowercased(text); }

std::string_view trimSpacesAndTabs(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// The block's offsets must come from this same answer. The text before and after the block is
// joined directly, and only the outer ends are trimmed.
std::string withoutBlock(std::string_view answer, const CodeBlock& block) {
    std::string rest(answer.substr(0, block.begin));
    rest += answer.substr(block.end);
    return std::string(ToolText::trimWhitespaceAndNewlines(rest));
}

// The whole-number part of a non-negative count for a note; saturates rather than overflow.
std::string wholeNumber(double value) {
    // Infinity and NaN have no whole part to convert and give "0".
    if (!std::isfinite(value)) {
        return "0";
    }
    const double t = std::trunc(value);
    // Converting a double outside the range of long long is undefined. The limit lies a little
    // below 2^63, about 9.223e18, so 1e19 gives 9223372036854775807 without reaching the cast.
    if (t >= 9.2e18) {
        return std::to_string(std::numeric_limits<long long>::max());
    }
    if (t <= -9.2e18) {
        return std::to_string(std::numeric_limits<long long>::min());
    }
    return std::to_string(static_cast<long long>(t));
}

// Gives the target in quotes, or the quoted id when the target is empty. An id that no mapping
// carries comes back without quotes.
std::string mappingName(const MIDIMappingProfile& profile, const UUID& id) {
    for (const MIDIMapping& m : profile.mappings) {
        if (m.id == id) {
            return "'" + (m.target.empty() ? id.toString() : m.target) + "'";
        }
    }
    return id.toString();
}

}  // namespace

// Returns the first complete block whose tag is accepted. For a json fence, a line feed, {}, a
// line feed and the closing fence, open is 0, the line feed is at 7 and close is 11, so the text
// is {} with one line feed and the range is 0 to 14. An opening fence without a line feed or a
// closing fence ends the search with none.
std::optional<CodeBlock> codeBlock(std::string_view text, const std::vector<std::string>& languages,
                                   bool allowUntagged) {
    std::size_t position = 0;
    for (;;) {
        const std::size_t open = text.find(fence, position);
        if (open == std::string_view::npos) {
            return std::nullopt;
        }
        const std::size_t tagStart = open + fence.size();
        const std::size_t lineFeed = text.find('\n', tagStart);
        if (lineFeed == std::string_view::npos) {
            return std::nullopt;
        }
        // The tag alone is put in lower case, so the entries of languages must already be lower
        // case to match.
        const std::string tag = lowerASCII(trimSpacesAndTabs(text.substr(tagStart, lineFeed - tagStart)));
        const std::size_t close = text.find(fence, lineFeed + 1);
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        const bool accepted =
            std::find(languages.begin(), languages.end(), tag) != languages.end() || (tag.empty() && allowUntagged);
        if (accepted) {
            std::string_view inner = text.substr(lineFeed + 1, close - lineFeed - 1);
            // Just line breaks are stripped, so the first line keeps its indentation. Line numbers
            // from the compiler count in this stripped text, not in the answer.
            while (!inner.empty() && (inner.front() == '\n' || inner.front() == '\r')) {
                inner.remove_prefix(1);
            }
            while (!inner.empty() && (inner.back() == '\n' || inner.back() == '\r')) {
                inner.remove_suffix(1);
            }
            return CodeBlock{std::string(inner) + "\n", open, close + fence.size()};
        }
        // Continues behind the closing fence; otherwise it would be taken for the opening fence of
        // another block.
        position = close + fence.size();
    }
}

// The fields read from the issue depend on its kind. Mappings are looked up in the profile, so
// pass the one that was validated.
std::string describe(const MIDIMappingProfileIssue& issue, const MIDIMappingProfile& profile) {
    using Kind = MIDIMappingProfileIssue::Kind;
    switch (issue.kind) {
    case Kind::duplicateControl: {
        std::string text = "duplicateControl: " + std::string(toString(issue.control.kind)) + " channel " +
                           std::to_string(issue.control.channel) + " number " + std::to_string(issue.control.number) +
                           " is used by";
        for (std::size_t i = 0; i < issue.mappingIDs.size(); ++i) {
            text += (i ? ", " : " ") + mappingName(profile, issue.mappingIDs[i]);
        }
        return text;
    }
    case Kind::duplicateMappingID: return "duplicateMappingID: " + issue.mappingID.toString();
    case Kind::emptyTarget: return "emptyTarget: mapping " + issue.mappingID.toString();
    case Kind::invalidControl: return "invalidControl: mapping " + mappingName(profile, issue.mappingID);
    case Kind::invalidRange: return "invalidRange: mapping " + mappingName(profile, issue.mappingID);
    case Kind::invalidSensitivity: return "invalidSensitivity: mapping " + mappingName(profile, issue.mappingID);
    case Kind::incompatibleMode: return "incompatibleMode: mapping " + mappingName(profile, issue.mappingID);
    case Kind::unsupportedFormatVersion:
        return "unsupportedFormatVersion: " + std::to_string(issue.formatVersion);
    }
    return "";
}

// The notes come in a fixed order: requirements, simulation, source text, compiler warnings.
// Without a simulation its part is left out and the others still apply.
std::vector<std::string> risks(std::string_view source, const CompiledAutomation& automation,
                               const std::optional<SimulationResult>& simulation,
                               const std::vector<Diagnostic>& warnings) {
    std::vector<std::string> notes;
    const AutomationRequirements& req = automation.requirements;
    if (req.usesEvents) {
        notes.push_back("It waits for events, so it keeps running until it stops itself or you stop it.");
    }
    // Counts four beats to a bar: 256 beats, or 64 bars, give no note, while 260 beats give 65
    // bars.
    if (req.lengthBeats && *req.lengthBeats > 256) {
        notes.push_back("It runs for " + wholeNumber(*req.lengthBeats / 4) + " bars.");
    }
    if (req.usesAbsoluteTime) {
        notes.push_back("It uses durations in seconds, which are converted with the tempo at the moment they run.");
    }
    if (simulation) {
        const std::vector<TraceEvent> actions = simulation->actions();
        std::set<std::string> stopped;
        bool loads = false;
        for (const TraceEvent& a : actions) {
            const std::string& t = a.text;
            if (t.find(".pause(") != std::string::npos || t.find(".stop(") != std::string::npos ||
                t.find(".brake(") != std::string::npos) {
                std::vector<std::string> pieces;
                std::size_t at = 0;
                // Splits the action at its dots and skips empty pieces. A text such as
                // deck.1.brake(0.5) gives deck, 1, brake(0 and 5), and the second piece is the one
                // noted; the dot in the argument does no harm because it comes later. The last
                // piece sets at past the end, which ends the loop.
                while (at <= t.size()) {
                    std::size_t dot = t.find('.', at);
                    if (dot == std::string::npos) {
                        dot = t.size();
                    }
                    if (dot > at) {
                        pieces.push_back(t.substr(at, dot - at));
                    }
                    at = dot + 1;
                }
                if (pieces.size() >= 2) {
                    stopped.insert(pieces[1]);
                }
            }
            if (t.find(".load(") != std::string::npos || t.find(".loadNext(") != std::string::npos ||
                t.find(".eject(") != std::string::npos) {
                loads = true;
            }
        }
        if (!stopped.empty()) {
            notes.push_back("It stops deck " + commaSeparated(stopped) + ".");
        }
        if (loads) {
            notes.push_back("It loads or ejects tracks.");
        }
        std::set<std::string> switchedOn;
        for (const TraceEvent& a : actions) {
            // Compares the part before the parenthesis, so arguments cannot match. Actions are
            // taken in order and the last switch counts: fx.1.enable adds fx.1 and a later
            // fx.1.disable removes it.
            const std::string head = a.text.substr(0, a.text.find('('));
            constexpr std::string_view enable = ".enable";
            constexpr std::string_view disable = ".disable";
            if (head.size() >= enable.size() && head.compare(head.size() - enable.size(), enable.size(), enable) == 0) {
                switchedOn.insert(head.substr(0, head.size() - enable.size()));
            } else if (head.size() >= disable.size() &&
                       head.compare(head.size() - disable.size(), disable.size(), disable) == 0) {
                switchedOn.erase(head.substr(0, head.size() - disable.size()));
            }
        }
        // A run that timed out has not reached its end, so what is switched on at that point says
        // nothing about how it ends.
        if (!switchedOn.empty() && !simulation->timedOut) {
            notes.push_back("It leaves " + commaSeparated(switchedOn) + " switched on when it ends.");
        }
        if (simulation->timedOut) {
            notes.push_back("The simulation was still running after " + wholeNumber(simulation->beats) + " beats.");
        }
        if (simulation->stats.clampedValues > 0) {
            notes.push_back(std::to_string(simulation->stats.clampedValues) +
                            " value(s) were outside their range in the simulation and were clamped.");
        }
        const std::vector<TraceEvent> simWarnings = simulation->warnings();
        // At most three warnings are passed on, which keeps a script that warns repeatedly from
        // burying the other notes.
        for (std::size_t i = 0; i < simWarnings.size() && i < 3; ++i) {
            notes.push_back(simWarnings[i].text);
        }
        if (simulation->state.kind() == AutomationState::Kind::failed) {
            const ScriptRuntimeError* error = simulation->error();
            notes.push_back("The simulated run failed: " + (error ? error->message() : std::string()));
        }
    }
    // Searches the script's text instead of the recorded actions, so this note does not depend on
    // a simulation.
    if (source.find("mixer.master.volume") != std::string_view::npos) {
        notes.push_back("It changes the master volume.");
    }
    for (std::size_t i = 0; i < warnings.size() && i < 3; ++i) {
        notes.push_back("Line " + std::to_string(warnings[i].location.line) + ": " + warnings[i].message);
    }
    return notes;
}

// The whole answer serves as the explanation until a block is put to use, so an answer without a
// usable block is still shown in full.
AssistantProposal evaluate(std::string_view answer, AssistantTask task, const SimulationConfig& config) {
    AssistantProposal p;
    p.answer = std::string(answer);
    p.explanation = p.answer;

    if (task == AssistantTask::midi) {
        // A MIDI answer without a json or untagged block falls through to the script search below.
        if (auto block = codeBlock(answer, {"json"}, true)) {
            p.explanation = withoutBlock(answer, *block);
            MIDIMappingProfile profile;
            try {
                profile = MIDIMappingProfile::fromJSONData(block->text);
            } catch (const MIDIDecodingError& e) {
                // The profile stays unset here, and this one message tells the user why.
                // Exceptions of other types leave evaluate.
                p.midiIssues = {std::string("The mapping could not be read: ") + e.what()};
                return p;
            } catch (const MIDIMappingProfileError& e) {
                p.midiIssues = {std::string("The mapping could not be read: ") + e.what()};
                return p;
            }
            std::vector<MIDIMapping> kept;
            for (MIDIMapping& m : profile.mappings) {
                // Mappings with an unknown target are dropped before validate runs, so the
                // problems it reports concern only the mappings that are kept.
                if (ControlTargets::target(m.target) == nullptr) {
                    p.midiIssues.push_back("Unknown target '" + m.target + "' was removed.");
                } else {
                    kept.push_back(std::move(m));
                }
            }
            profile.mappings = std::move(kept);
            for (const MIDIMappingProfileIssue& issue : profile.validate()) {
                p.midiIssues.push_back(describe(issue, profile));
            }
            // Moved last, because describe still looks up names in the profile. The profile is
            // handed over even when issues were found.
            p.midiProfile = std::move(profile);
            return p;
        }
    }

    auto block = codeBlock(answer, {"kovadj", "kova", "kovascript"}, true);
    // Only the first accepted block is considered. If it lacks the word automation, it stays part
    // of the explanation and nothing is compiled.
    if (!block || block->text.find("automation") == std::string::npos) {
        return p;
    }
    p.script = block->text;
    p.explanation = withoutBlock(answer, *block);
    // The script is already stored, so one that does not compile is still shown together with its
    // compile result.
    p.compile = ScriptCompiler::compile(*p.script, Capabilities::full());
    if (p.compile->program && !p.compile->program->automations.empty()) {
        // Requirements and notes describe the first automation of the program. The reference stays
        // valid because p.compile is not changed again.
        const CompiledAutomation& first = p.compile->program->automations.front();
        p.requirements = first.requirements;
        try {
            p.simulation = Simulator::run(p.compile->program, std::nullopt, config);
        } catch (const SimulationConfigError&) {
            // The caller's configuration cannot be simulated: the proposal goes without a
            // simulation rather than fail as a whole.
            p.simulation.reset();
        }
        // Must follow the simulation, whose result it reads; an empty one just leaves out the
        // notes drawn from the run.
        p.risks = risks(*p.script, first, p.simulation, p.compile->warnings());
    }
    return p;
}

}  // namespace kova::ScriptAssistant
