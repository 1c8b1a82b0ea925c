/*
 * Maps console line kinds to words and back; the reverse lookup compares against the forward one,
 * so each word is spelled in a single place.
 */
#include "session/AutomationHostRecords.h"

namespace kova {

std::string_view toString(ConsoleLineKind kind) {
    switch (kind) {
        case ConsoleLineKind::input:
            return "input";
        case ConsoleLineKind::result:
            return "result";
        case ConsoleLineKind::info:
            return "info";
        case ConsoleLineKind::error:
            return "error";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "info";
}

std::optional<ConsoleLineKind> consoleLineKindFromString(std::string_view text) {
    for (ConsoleLineKind k :
         {ConsoleLineKind::input, ConsoleLineKind::result, ConsoleLineKind::info, ConsoleLineKind::error}) {
        if (toString(k) == text) return k;
    }
    return std::nullopt;
}

}  // namespace kova
