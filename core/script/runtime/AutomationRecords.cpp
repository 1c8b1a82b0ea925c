/*
 * Builds the failed run state and converts run states and trace kinds to their text names, and
 * trace names back to kinds.
 */
#include "script/runtime/AutomationRecords.h"

#include <array>

namespace kova {

AutomationState AutomationState::failed(ScriptRuntimeError error) {
    // The constructor sets only the kind, so the error is filled in here; error() returns null
    // without it.
    AutomationState state(Kind::failed);
    state.error_ = std::move(error);
    return state;
}

std::string_view AutomationState::name() const {
    switch (kind_) {
        case Kind::failed: return "failed";
        case Kind::running: return "running";
        case Kind::paused: return "paused";
        case Kind::finished: return "finished";
        case Kind::stopped: return "stopped";
    }
    return "running";
}

namespace {
// Indexed by the enumerator's value, so the order must match TraceKind: "rampEnd" is entry 6, as
// is TraceKind::rampEnd.
constexpr std::array<std::string_view, 14> traceKindNames = {
    "start", "write", "action", "wait", "spawn", "ramp", "rampEnd", "handler",
    "event", "print", "warning", "error", "finish", "breakpoint"};
}  // namespace

std::string_view toString(TraceKind kind) { return traceKindNames[static_cast<std::size_t>(kind)]; }

std::optional<TraceKind> traceKindFromString(std::string_view text) {
    for (std::size_t i = 0; i < traceKindNames.size(); ++i) {
        if (traceKindNames[i] == text) return static_cast<TraceKind>(i);
    }
    // Unknown text, including different case, yields no kind.
    return std::nullopt;
}

}  // namespace kova
