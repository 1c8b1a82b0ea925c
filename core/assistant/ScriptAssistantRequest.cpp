/*
 * Builds what goes to the model: one fixed system text and a new user message for each request.
 * The system text takes no input, so whatever depends on the task, the user's words or the
 * application's state goes into the message. request() puts that message together in order
 * (instruction, user's words, context) and adds it after the earlier conversation.
 */
#include "assistant/ScriptAssistant.h"

#include "script/tools/ReferenceGenerator.h"
#include "script/tools/ToolText.h"
#include "session/ControlTargets.h"

namespace kova::ScriptAssistant {

namespace {

// Speaks of "the reference below", so the language brief has to follow it directly.
constexpr std::string_view introduction =
    "You help DJs write automations for KOVA DJ, a professional DJ application for Linux. Automations are written in "
    "KOVA Script, a small language made for this application. Your scripts are compiled, type-checked and run in a "
    "simulator by the application before the user decides whether to use them, so correctness against the reference "
    "below matters more than anything else: a path or statement that is not in the reference is a compile error the "
    "user will see.\n\n";

// The example resets deck A's filter and volume only after the pause, which is the order the rules
// under it ask for.
constexpr std::string_view exampleAndRules =
    "\n\nEXAMPLE\n"
    "```kovadj\n"
    "automation \"Eight Bar Transition\" quantize bar {\n"
    "    deck.B.sync(true)\n"
    "    deck.B.volume = -12dB\n"
    "    deck.B.play()\n"
    "    over 8 bars {\n"
    "        deck.A.filter.highpass -> 12kHz\n"
    "        deck.A.volume -> -60dB\n"
    "        deck.B.volume -> 0dB\n"
    "    }\n"
    "    deck.A.pause()\n"
    "    deck.A.filter.highpass = 20Hz\n"
    "    deck.A.volume = 0dB\n"
    "}\n"
    "```\n"
    "\n"
    "HOW TO ANSWER\n"
    "When you write or change a script, give the complete script in one ```kovadj code block, then explain in a few "
    "short sentences what it does bar by bar, which decks and effects it needs, and anything the DJ should check "
    "before running it live (for example that a deck must already be playing, or that it leaves an effect switched "
    "on). Restore what you change when the automation is meant to be reusable: reset filters, EQ and faders you moved "
    "once the deck they belong to has stopped. When the request cannot be expressed in KOVA Script, say so plainly "
    "instead of inventing syntax. When asked only to explain, do not rewrite the script.";

}  // namespace

// Joined on the first call and kept until the process ends, so later calls return the same string
// without building the reference again.
const std::string& systemPrompt() {
    static const std::string prompt = std::string(introduction) + ReferenceGenerator::languageBrief() + std::string(exampleAndRules);
    return prompt;
}

AnthropicRequest request(AssistantTask task, std::string_view prompt, const AssistantContext& context,
                         const std::vector<AnthropicMessage>& history) {
    std::string message(instruction(task));
    // Trimming only decides whether there is a request; the text itself is added as typed. A
    // prompt of blanks leaves the heading out.
    if (!ToolText::trimWhitespaceAndNewlines(prompt).empty()) {
        message += "\n\nRequest: ";
        message += prompt;
    }
    std::string contextText = context.rendered();
    // Only the MIDI task needs the target ids, one "id (kind)" per line, so other tasks are spared
    // the list.
    if (task == AssistantTask::midi) {
        contextText += "\nMappable targets:";
        for (const ControlTarget& target : ControlTargets::all()) {
            contextText += "\n" + target.id + " (" + std::string(toString(target.kind)) + ")";
        }
    }
    message += "\n\nContext from the application:\n" + contextText;

    AnthropicRequest r;
    r.system = systemPrompt();
    // The history is copied, so the caller's list does not gain the new message, which must come
    // last as the turn to answer.
    r.messages = history;
    r.messages.push_back({"user", std::move(message)});
    return r;
}

}  // namespace kova::ScriptAssistant
