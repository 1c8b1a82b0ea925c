/*
 * Answers one typed console line with the lines to show. The text is parsed, and a saved script
 * compiled, before the host lock is taken; the rest happens under one hold of it. A command goes
 * through a chain of name checks, while script text is started as a run and advanced at once, so
 * that its prints and errors can be part of the same answer. What that run collected is turned
 * into lines, and an outcome still open is given a line id under which settleDeferred() can later
 * replace the text.
 */
#include "session/AutomationHost.h"

#include <charconv>

#include "script/compiler/ScriptCompiler.h"
#include "script/tools/Autocomplete.h"
#include "script/tools/ConsoleParser.h"
#include "script/values/ScriptLanguage.h"
#include "script/values/ScriptSchema.h"
#include "session/ConsoleText.h"

namespace kova {

namespace {

// Width of the usage column of "help", in user-perceived characters.
constexpr std::size_t usageColumn = 26;
// Errors a failed "run" shows.
constexpr std::size_t shownRunErrors = 6;

// Every deck and every effect kind is allowed. Typed lines and saved scripts are checked against
// the same set, so both accept the same things.
Capabilities consoleCapabilities() {
    return Capabilities(DJEngine::deckCount,
                        std::set<EffectKind>(allEffectKinds.begin(), allEffectKinds.end()));
}

// A whole number written in decimal digits only.
std::optional<int> wholeNumber(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    // The scan is needed because from_chars would accept a leading minus sign. "12" and "007"
    // pass; "-1", "+3", "3.0" and " 3" do not.
    for (const char c : *text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    int n = 0;
    const auto result = std::from_chars(text->data(), text->data() + text->size(), n);
    // Digits alone can still be too large for an int: "99999999999" sets an error code and gives
    // nothing instead of a wrong number.
    if (result.ec != std::errc() || result.ptr != text->data() + text->size()) return std::nullopt;
    return n;
}

}  // namespace

// Each call uses up an id, so it needs the host lock. Ids rise in the order the lines are made.
ConsoleLine AutomationHost::consoleLine(ConsoleLineKind kind, std::string text) {
    return ConsoleLine{nextConsoleID_++, kind, std::move(text)};
}

std::vector<ConsoleLine> AutomationHost::executeConsole(const std::string& line) {
    // Parsing and compiling need nothing of the host, so they happen before the lock: a long
    // line or a large saved script never holds up the scheduler's next tick.
    const ConsoleInput input = ConsoleParser::parse(line, consoleCapabilities());
    // An empty line gives no answer at all, not even its echo, and uses no id.
    if (input.kind == ConsoleInput::Kind::empty) return {};
    PreparedRun prepared;
    // When scriptSource is not set or finds nothing, `prepared` stays empty, and command() answers
    // that no such automation is saved.
    if (input.kind == ConsoleInput::Kind::command && input.name == "run" && input.argument &&
        !input.argument->empty() && scriptSource) {
        prepared.source = scriptSource(*input.argument);
        if (prepared.source)
            prepared.compiled = ScriptCompiler::compile(*prepared.source, consoleCapabilities());
    }

    std::lock_guard<std::recursive_mutex> guard(lock_);

    std::vector<ConsoleLine> lines;
    // Made before the line is carried out, so the echo has the lowest id of the answer.
    lines.push_back(consoleLine(ConsoleLineKind::input, line));
    switch (input.kind) {
        case ConsoleInput::Kind::empty:
            break;
        case ConsoleInput::Kind::command: {
            std::vector<ConsoleLine> answer = command(input.name, input.argument, prepared);
            lines.insert(lines.end(), answer.begin(), answer.end());
            break;
        }
        case ConsoleInput::Kind::invalid:
            // Counts one error for the rejected line, however many diagnostics it has.
            statsValue_.validationErrors += 1;
            for (const Diagnostic& d : input.diagnostics) {
                lines.push_back(consoleLine(ConsoleLineKind::error, d.message + " [" + d.code + "]"));
            }
            break;
        case ConsoleInput::Kind::script: {
            // start() falls back to the program's first automation if none is called "console". It
            // also sets currentBeat_ to the engine's beat, which the advance below starts from.
            const std::optional<std::int64_t> id = start(input.program, std::string("console"), "console");
            if (!id) {
                lines.push_back(consoleLine(ConsoleLineKind::error, "Nothing to run."));
                break;
            }
            // Capture is on only around this one advance. Events the run produces in later ticks
            // go to the log alone, since this answer has been given by then.
            captureRun_ = *id;
            captured_.clear();
            // The look-ahead is turned from seconds into beats: 0.03 s at 120 BPM is 0.03 * 120 /
            // 60 = 0.06 beats. A statement that ends within that span finishes here, and its
            // result is in the answer.
            if (Run* run = findRun(*id)) advanceRun(*run, currentBeat_ + lookaheadSeconds.load(std::memory_order_relaxed) * currentBPM_ / 60.0);
            captureRun_.reset();

            bool answered = false;
            bool pending = false;
            // Must happen under the same hold of the lock as the advance: it gives each open
            // outcome its console line, and an outcome settled from another thread before that
            // would be taken for an early one.
            consoleLinesFor(lines, answered, pending);
            captured_.clear();
            const Run* run = findRun(*id);
            // A run still alive is reported as scheduled even if it has already printed something.
            // One that has ended gets "OK" only when nothing else answers for it; a plain warning
            // does not count as an answer.
            if (run && run->instance->state().isAlive()) {
                lines.push_back(consoleLine(ConsoleLineKind::info,
                                            "Automation scheduled (run " + std::to_string(*id) + ")"));
            } else if (!answered && !pending) {
                // Only once nothing was refused and nothing is still on its way.
                lines.push_back(consoleLine(ConsoleLineKind::result, "OK"));
            }
            // Comes after the state was read, because it erases an ended run and leaves `run`
            // dangling.
            reap();
            break;
        }
    }
    return lines;
}

void AutomationHost::consoleLinesFor(std::vector<ConsoleLine>& lines, bool& answered, bool& pending) {
    for (Captured& c : captured_) {
        switch (c.kind) {
            case Captured::Kind::refusal:
                lines.push_back(consoleLine(ConsoleLineKind::error, std::move(c.event.text)));
                answered = true;
                break;
            case Captured::Kind::deferred: {
                const auto found = deferred_.find(c.deferred);
                if (found == deferred_.end()) break;
                Deferred& d = found->second;
                if (d.early) {
                    // Both values are taken out before the erase, since `d` refers to the entry
                    // being removed.
                    const bool refused = d.early->first;
                    lines.push_back(consoleLine(refused ? ConsoleLineKind::error : ConsoleLineKind::result,
                                                std::move(d.early->second)));
                    answered = true;
                    deferred_.erase(found);
                } else {
                    const ConsoleLine shown = consoleLine(ConsoleLineKind::info, std::move(c.event.text));
                    // From here on the outcome counts as shown, and settleDeferred() sends its
                    // text under this id through onConsoleUpdate.
                    d.consoleLine = shown.id;
                    lines.push_back(shown);
                    pending = true;
                }
                break;
            }
            case Captured::Kind::none:
                break;
            case Captured::Kind::trace:
                switch (c.event.kind) {
                    case TraceKind::print:
                        lines.push_back(consoleLine(ConsoleLineKind::result, std::move(c.event.text)));
                        answered = true;
                        break;
                    // Shown without setting `answered`, so a run that only warned and then ended
                    // still gets its "OK".
                    case TraceKind::warning:
                        lines.push_back(consoleLine(ConsoleLineKind::info, std::move(c.event.text)));
                        break;
                    case TraceKind::error:
                        lines.push_back(consoleLine(ConsoleLineKind::error, std::move(c.event.text)));
                        answered = true;
                        break;
                    // These steps make no console line and leave `answered` alone: a line that
                    // just writes a value and ends is answered with "OK".
                    case TraceKind::start:
                    case TraceKind::write:
                    case TraceKind::action:
                    case TraceKind::wait:
                    case TraceKind::spawn:
                    case TraceKind::ramp:
                    case TraceKind::rampEnd:
                    case TraceKind::handler:
                    case TraceKind::event:
                    case TraceKind::finish:
                    case TraceKind::breakpoint:
                        break;
                }
                break;
        }
    }
}

// Called with the host lock held, and returns the answer without the echo, which the caller has
// already made. Each branch returns, so reaching the end means that no name matched.
std::vector<ConsoleLine> AutomationHost::command(const std::string& name,
                                                 const std::optional<std::string>& argument,
                                                 const PreparedRun& prepared) {
    std::vector<ConsoleLine> lines;
    auto add = [&](ConsoleLineKind kind, std::string text) {
        lines.push_back(consoleLine(kind, std::move(text)));
    };

    if (name == "help") {
        if (!argument) {
            add(ConsoleLineKind::info, "Type any KOVA Script statement or expression, or a command:");
            for (const ConsoleCommand& c : ConsoleParser::commands()) {
                add(ConsoleLineKind::result, ConsoleText::column(c.usage, usageColumn) + c.doc);
            }
            return lines;
        }
        const std::optional<std::string> doc = Autocomplete::documentation(*argument);
        if (!doc) {
            add(ConsoleLineKind::error,
                "No reference entry for '" + *argument + "'. Try a path such as deck.A.volume or fx.delay.");
            return lines;
        }
        std::size_t from = 0;
        // Splits the text at line breaks and drops empty lines. For "a\n\nb", `from` goes 0, 2, 3,
        // 5 and the lines are "a" and "b". When no break is left, find() gives npos, which min()
        // cuts to the size, so the last piece is taken and the loop ends.
        while (from <= doc->size()) {
            const std::size_t end = std::min(doc->find('\n', from), doc->size());
            if (end > from) add(ConsoleLineKind::result, doc->substr(from, end - from));
            from = end + 1;
        }
        return lines;
    }
    if (name == "version") {
        add(ConsoleLineKind::result, "KOVA Script " + std::string(KOVAScriptLanguage::version));
        return lines;
    }
    // The answer is then the echo alone; the automation log is not touched.
    if (name == "clear") return lines;
    if (name == "list") {
        // This callback runs under the host lock, so it must not wait for a thread that needs the
        // host.
        const std::vector<std::string> names = scriptNames ? scriptNames() : std::vector<std::string>();
        if (names.empty()) add(ConsoleLineKind::info, "No saved automation.");
        for (const std::string& n : names) add(ConsoleLineKind::result, n);
        return lines;
    }
    if (name == "run") {
        if (!argument || argument->empty()) {
            add(ConsoleLineKind::error, "Usage: run \"Name\"");
            return lines;
        }
        if (!prepared.source || !prepared.compiled) {
            add(ConsoleLineKind::error,
                "No saved automation named \"" + *argument + "\". Type 'list' to see them.");
            return lines;
        }
        const CompileResult& result = *prepared.compiled;
        if (result.program) {
            // The saved script's name also picks the automation inside it, with the first one as
            // fallback. Unlike typed script text, the run is not advanced here, so none of its
            // prints appear in this answer.
            if (const std::optional<std::int64_t> id = start(result.program, *argument, "console")) {
                add(ConsoleLineKind::result, "Automation scheduled (run " + std::to_string(*id) + ")");
            } else {
                add(ConsoleLineKind::error, "The script defines no automation.");
            }
            return lines;
        }
        // One failed script counts once, whatever the number of its errors. Of 9 errors the first
        // 6 are shown.
        statsValue_.validationErrors += 1;
        const std::vector<Diagnostic> errors = result.errors();
        for (std::size_t i = 0; i < errors.size() && i < shownRunErrors; ++i) {
            const Diagnostic& d = errors[i];
            add(ConsoleLineKind::error,
                "line " + std::to_string(d.location.line) + ": " + d.message + " [" + d.code + "]");
        }
        return lines;
    }
    if (name == "stop") {
        std::optional<std::string> which = argument;
        // Dropping the name makes stopMatching() take every run, so "stop all" and a bare "stop"
        // do the same.
        if (which && *which == "all") which.reset();
        const std::size_t n = stopMatching(which);
        // Gives "Stopped 1 automation", but "Stopped 0 automations" when nothing matched.
        add(ConsoleLineKind::result, "Stopped " + std::to_string(n) + " automation" + (n == 1 ? "" : "s"));
        return lines;
    }
    if (name == "pause") {
        pauseNamed(argument);
        add(ConsoleLineKind::result, "Paused");
        return lines;
    }
    if (name == "resume") {
        resumeNamed(argument);
        add(ConsoleLineKind::result, "Resumed");
        return lines;
    }
    if (name == "panic") {
        // Takes the host lock again on this thread, which works because it is recursive. The
        // warning it records goes to the log only, as no capture is on.
        emergencyStop();
        add(ConsoleLineKind::result, "Emergency stop: automations stopped, effects bypassed");
        return lines;
    }
    if (name == "trigger") {
        const std::optional<int> n = wholeNumber(argument);
        // The range is checked here because fire() queues any number it is given. Missing and
        // malformed arguments end in the same usage line.
        if (!n || *n < 1 || *n > ScriptSchema::triggerCount) {
            add(ConsoleLineKind::error,
                "Usage: trigger <1\u2026" + std::to_string(ScriptSchema::triggerCount) + ">");
            return lines;
        }
        fire(*n);
        add(ConsoleLineKind::result, "Trigger " + std::to_string(*n) + " fired");
        return lines;
    }
    if (name == "status") {
        // Asks the engine directly, so the beat shown is the present one and not the one the host
        // last noted.
        const ClockState clock = engine_.clock();
        add(ConsoleLineKind::result,
            "Clock: beat " + ConsoleText::fixed(clock.beat, 2) + ", " + ConsoleText::fixed(clock.bpm, 2) +
                " BPM, master " +
                (clock.masterDeck ? "deck " + std::string(deckLetter(*clock.masterDeck)) : "free-running"));
        if (runs_.empty()) {
            add(ConsoleLineKind::info, "No automation is running.");
            return lines;
        }
        for (const Run& run : runs_) {
            const AutomationRunInfo r = info(run);
            std::string text = "#" + std::to_string(r.id) + " \"" + r.name + "\" " +
                               (r.state.kind() == AutomationState::Kind::paused ? "paused" : "running") +
                               ", beat " + ConsoleText::fixed(r.elapsedBeats, 1);
            if (r.lengthBeats) text += " of " + ConsoleText::fixed(*r.lengthBeats, 0);
            text += ", " + std::to_string(r.tasks) + " pending, " + std::to_string(r.ramps) + " ramps";
            add(ConsoleLineKind::result, std::move(text));
        }
        return lines;
    }
    if (name == "decks") {
        for (int d = 0; d < DJEngine::deckCount; ++d) {
            const DeckStatus s = engine_.deckStatus(d);
            std::string text = "Deck " + std::string(deckLetter(d)) + ": ";
            // Has to come first, because the title and the duration below are read through the
            // track.
            if (!s.track) {
                add(ConsoleLineKind::result, text + "empty");
                continue;
            }
            text += std::string(s.playing ? "playing" : "paused") + " \"" + s.track->title + "\" " +
                    ConsoleText::fixed(s.position, 1) + " s / " + ConsoleText::fixed(s.track->duration, 1) +
                    " s, " + (s.bpm > 0 ? ConsoleText::fixed(s.bpm, 2) + " BPM" : std::string("no tempo"));
            if (s.sync) text += ", sync";
            if (s.isMaster) text += ", master";
            add(ConsoleLineKind::result, std::move(text));
        }
        return lines;
    }
    if (name == "fx") {
        bool any = false;
        // Runs one step past the last deck: that extra index becomes an absent deck number, which
        // stands for the master rack. With 2 decks, racks 0 and 1 are the decks and 2 is the
        // master.
        for (int rack = 0; rack <= DJEngine::deckCount; ++rack) {
            const std::optional<int> which =
                rack < DJEngine::deckCount ? std::optional<int>(rack) : std::nullopt;
            const std::vector<EffectSlotStatus> slots = engine_.rackStatus(which);
            // Empty racks are left out; the closing info line appears only if all of them were.
            if (slots.empty()) continue;
            any = true;
            std::string text =
                (which ? "Deck " + std::string(deckLetter(*which)) : std::string("Master")) + ": ";
            for (std::size_t i = 0; i < slots.size(); ++i) {
                // The arrow goes before each slot but the first, so a rack with one effect shows
                // none.
                if (i > 0) text += " \u2192 ";
                text += std::string(toString(slots[i].kind));
                if (slots[i].enabled) text += " (on)";
            }
            add(ConsoleLineKind::result, std::move(text));
        }
        if (!any) add(ConsoleLineKind::info, "Every rack is empty.");
        return lines;
    }
    add(ConsoleLineKind::error, "Unknown command '" + name + "'.");
    return lines;
}

}  // namespace kova
