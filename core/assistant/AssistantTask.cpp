/*
 * Maps each assistant task to its identifier, its title on screen and the instruction text for the
 * model, and maps an identifier back to its task. All texts are string literals, so the returned
 * views stay valid for the life of the program. A new task needs a case in each of the three
 * switches and an entry in allAssistantTasks, or looking it up by name will not find it.
 */
#include "assistant/AssistantTask.h"

namespace kova {

std::string_view toString(AssistantTask task) {
    switch (task) {
    case AssistantTask::generate: return "generate";
    case AssistantTask::explain: return "explain";
    case AssistantTask::fix: return "fix";
    case AssistantTask::improve: return "improve";
    case AssistantTask::effect: return "effect";
    case AssistantTask::midi: return "midi";
    case AssistantTask::plan: return "plan";
    }
    // Reached only by a value outside the enumerators, for example from a cast; it is then named
    // like the first task.
    return "generate";
}

// Searches with toString() itself, so the two directions cannot drift apart. The match is exact
// and case-sensitive: "fix" gives the task, while "Fix" and an empty text give no value.
std::optional<AssistantTask> assistantTaskFromString(std::string_view raw) {
    for (AssistantTask task : allAssistantTasks) {
        if (toString(task) == raw) {
            return task;
        }
    }
    return std::nullopt;
}

std::string_view title(AssistantTask task) {
    switch (task) {
    case AssistantTask::generate: return "Write an automation";
    case AssistantTask::explain: return "Explain a script";
    case AssistantTask::fix: return "Fix a script";
    case AssistantTask::improve: return "Improve a script";
    case AssistantTask::effect: return "Design an effect";
    case AssistantTask::midi: return "Create a MIDI mapping";
    case AssistantTask::plan: return "Plan a performance";
    }
    return "";
}

// Adjacent literals are joined with nothing between them, so the space at the end of each piece is
// what keeps the words apart.
std::string_view instruction(AssistantTask task) {
    switch (task) {
    case AssistantTask::generate: return "Write a KOVA Script automation for this request.";
    case AssistantTask::explain:
        return "Explain what the current script does, bar by bar, and point out anything risky in a live set. Do not "
               "rewrite it.";
    case AssistantTask::fix:
        // The compiler messages and simulator output named here are the blocks that
        // AssistantContext::rendered() writes under those headings, and they are present only when
        // diagnostics are included.
        return "The current script does not work. Use the compiler messages and simulator output to correct it, "
               "changing as little as possible, and say what was wrong.";
    case AssistantTask::improve:
        return "Improve the current script for this goal, keeping its behaviour otherwise. Remove commands that do "
               "nothing and say what changed.";
    case AssistantTask::effect:
        return "Design this effect with the effects available in KOVA DJ: choose the units, their parameter values and "
               "the automation curves, as a KOVA Script automation that sets it up and performs it.";
    case AssistantTask::midi:
        // Asks for a json block, where the other tasks speak of KOVA Script or prose. Channels
        // count from 0, so 0-15 covers the 16 MIDI channels, and 0-127 is the range of a 7-bit
        // MIDI number.
        return "Create a MIDI mapping for this controller. Answer with one ```json code block containing an object "
               "{\"name\": string, \"controllerNameHint\": string, \"mappings\": [{\"control\": {\"kind\": \"note\" | "
               "\"cc\" | \"pitchBend\", \"channel\": 0-15, \"number\": 0-127}, \"target\": string, \"mode\": "
               "\"absolute\" | \"relative\" | \"toggle\" | \"trigger\" | \"momentary\"}]}. Use only the targets listed "
               "in the context. Use absolute for faders and knobs, trigger for buttons that fire an action, toggle for "
               "switches. If you do not know the controller's MIDI numbers, say so and give a sensible generic layout "
               "the user can correct with MIDI learn.";
    case AssistantTask::plan:
        return "Suggest how to perform this with KOVA DJ: the order of tracks or sections, the transitions and effects "
               "to use, and which automations would help. Include a KOVA Script automation when one is useful.";
    }
    // As in title(), a value outside the enumerators yields an empty text.
    return "";
}

}  // namespace kova
