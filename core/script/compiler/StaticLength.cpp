/*
 * Works out, without running anything, how many beats a planned statement list takes. staticExtent
 * walks the list and carries two figures: a cursor that sequential statements push forward, and an
 * extent that also covers parallel blocks outlasting the cursor. Nested bodies are measured by
 * recursion and folded into the running pair, with procedure results kept in the shared memo. A
 * single statement of unknown length makes the whole answer empty; staticLengthBeats reduces a
 * known pair to one number.
 */
#include "script/compiler/StaticLength.h"

#include <algorithm>
#include <type_traits>

namespace kova {

namespace {

// Loops whose pass count is unknown still have a known length when this holds for the body, since
// any number of passes then adds zero.
bool takesNoTime(const StaticExtent& e) { return e.cursor == 0 && e.extent == 0; }

// Adds a loop of `count` passes over a body of `inner` to the running extent. A loop that
// never runs its body adds nothing, not even the body's parallel blocks.
void addLoop(StaticExtent& running, double count, const StaticExtent& inner) {
    if (count <= 0) return;
    // The furthest reach comes from the last pass, which starts after count - 1 bodies. With the
    // cursor at 0, 4 passes over a body of cursor 2 and extent 5 reach 3 * 2 + 5 = 11, while the
    // cursor moves to 8.
    running.extent = std::max(running.extent,
                              running.cursor + std::max(count - 1, 0.0) * inner.cursor + inner.extent);
    running.cursor += count * inner.cursor;
}

// Gives a position only for constant offsets; for every other kind of anchor the result is empty,
// and the Spawn case then reports the length as unknown.
std::optional<double> anchorOffset(const PAnchor& anchor) {
    if (const auto* a = std::get_if<panchor::Offset>(&anchor)) return constantBeats(a->duration);
    if (const auto* a = std::get_if<panchor::OffsetBeats>(&anchor)) return constantNumber(a->beats);
    return std::nullopt;
}

}  // namespace

std::optional<StaticExtent> staticExtent(const PBody& statements, const std::vector<PFunction>& functions,
                                         int depth, StaticExtentMemo* memo) {
    // This also ends the walk of procedures that call themselves: each call goes one level deeper
    // until the limit answers "unknown".
    if (depth > kMaxStaticLengthDepth) return std::nullopt;
    StaticExtentMemo localMemo;
    // Nested calls receive this pointer, so a caller without a memo still gets one shared by the
    // whole recursion.
    if (!memo) memo = &localMemo;
    StaticExtent running;
    for (const PStmt& statement : statements) {
        // Each visitor returns false when the length cannot be determined.
        const bool known = std::visit(
            [&](const auto& s) -> bool {
                using S = std::decay_t<decltype(s)>;
                if constexpr (std::is_same_v<S, pstmt::SetLocal> || std::is_same_v<S, pstmt::Write> ||
                              std::is_same_v<S, pstmt::Action> || std::is_same_v<S, pstmt::Print> ||
                              std::is_same_v<S, pstmt::ReturnValue> || std::is_same_v<S, pstmt::Stop> ||
                              std::is_same_v<S, pstmt::BreakLoop> || std::is_same_v<S, pstmt::ContinueLoop>) {
                    // These statements add no beats. A stop, break or return does not cut the walk
                    // short either, so the statements after it still count.
                    return true;
                } else if constexpr (std::is_same_v<S, pstmt::Wait>) {
                    const auto* d = std::get_if<pwait::Duration>(&s.wait);
                    const std::optional<double> beats = d ? constantBeats(d->duration) : std::nullopt;
                    if (!beats) return false;
                    running.cursor += *beats;
                    return true;
                } else if constexpr (std::is_same_v<S, pstmt::CallProcedure>) {
                    if (s.function < 0 || static_cast<std::size_t>(s.function) >= functions.size()) return false;
                    // depth is at most 32 here, so depth + 1 lies in 1 to 33, below the factor of
                    // 34, and no two pairs share a key. Function 2 called from depth 0 gets 2 * 34
                    // + 1 = 69.
                    const std::uint64_t key = static_cast<std::uint64_t>(s.function) * (kMaxStaticLengthDepth + 2) +
                                              static_cast<std::uint64_t>(depth + 1);
                    auto known = memo->byFunctionAndDepth.find(key);
                    if (known == memo->byFunctionAndDepth.end()) {
                        // The recursion inserts into the same map and may rehash it, so the
                        // iterator from find must not be used afterwards; emplace supplies a new
                        // one. Unknown results are stored too and are not computed again.
                        const auto extent = staticExtent(functions[static_cast<std::size_t>(s.function)].body,
                                                         functions, depth + 1, memo);
                        known = memo->byFunctionAndDepth.emplace(key, extent).first;
                    }
                    const std::optional<StaticExtent> callee = known->second;
                    if (!callee) return false;
                    running.extent = std::max(running.extent, running.cursor + callee->extent);
                    running.cursor += callee->cursor;
                    return true;
                } else if constexpr (std::is_same_v<S, pstmt::Spawn>) {
                    // A spawned block runs beside the list and leaves the cursor alone. After a
                    // wait of 4, a block at offset 2 that lasts 3 raises the extent to 5 while the
                    // cursor stays at 4.
                    const std::optional<double> offset = anchorOffset(s.anchor);
                    if (!offset) return false;
                    const auto inner = staticExtent(s.body, functions, depth + 1, memo);
                    if (!inner) return false;
                    // 'at' positions count from the list's start, not from the cursor.
                    running.extent = std::max(running.extent, *offset + std::max(inner->cursor, inner->extent));
                    return true;
                } else if constexpr (std::is_same_v<S, pstmt::Over>) {
                    const std::optional<double> beats = constantBeats(s.duration);
                    if (!beats) return false;
                    running.cursor += *beats;
                    return true;
                } else if constexpr (std::is_same_v<S, pstmt::Every>) {
                    const std::optional<double> total = constantBeats(s.total);
                    // The total alone moves the cursor; the body is walked to learn whether its
                    // length is known.
                    if (!total || !staticExtent(s.body, functions, depth + 1, memo)) return false;
                    running.cursor += *total;
                    return true;
                } else if constexpr (std::is_same_v<S, pstmt::RepeatLoop>) {
                    const std::optional<double> count = constantNumber(s.count);
                    if (!count) return false;
                    const auto inner = staticExtent(s.body, functions, depth + 1, memo);
                    if (!inner) return false;
                    addLoop(running, *count, *inner);
                    return true;
                } else if constexpr (std::is_same_v<S, pstmt::ForRange>) {
                    const auto inner = staticExtent(s.body, functions, depth + 1, memo);
                    if (!inner) return false;
                    // Tested before the bounds, so a range with computed limits is still accepted
                    // when its body takes no time.
                    if (takesNoTime(*inner)) return true;
                    const std::optional<double> from = constantNumber(s.from);
                    const std::optional<double> to = constantNumber(s.to);
                    if (!from || !to) return false;
                    // 1 to 4 makes 4 passes when inclusive and 3 when not; a range running
                    // downwards, such as 5 to 1, is clamped to none.
                    const double count = std::max(*to - *from + (s.inclusive ? 1.0 : 0.0), 0.0);
                    addLoop(running, count, *inner);
                    return true;
                } else if constexpr (std::is_same_v<S, pstmt::ForIn> || std::is_same_v<S, pstmt::WhileLoop>) {
                    const auto inner = staticExtent(s.body, functions, depth + 1, memo);
                    return inner && takesNoTime(*inner);
                } else if constexpr (std::is_same_v<S, pstmt::IfElse>) {
                    const auto thenExtent = staticExtent(s.thenBody, functions, depth + 1, memo);
                    const auto elseExtent = staticExtent(s.elseBody, functions, depth + 1, memo);
                    // Both branches must advance the cursor equally, or the position of what
                    // follows would depend on the condition. An empty else counts as 0, so an if
                    // that waits only in its then branch is unknown. Extents may differ, and the
                    // larger one counts.
                    if (!thenExtent || !elseExtent || thenExtent->cursor != elseExtent->cursor) return false;
                    running.extent = std::max(running.extent,
                                              running.cursor + std::max(thenExtent->extent, elseExtent->extent));
                    running.cursor += thenExtent->cursor;
                    return true;
                } else {
                    // A statement kind added to the plan without a case here stops the build
                    // instead of being taken for an unknown length.
                    static_assert(std::is_same_v<S, pstmt::On>);
                    return false;
                }
            },
            statement.kind);
        if (!known) return std::nullopt;
        // Restores extent >= cursor after each statement, since several cases move only the
        // cursor.
        running.extent = std::max(running.extent, running.cursor);
    }
    return running;
}

std::optional<double> staticLengthBeats(const PBody& statements, const std::vector<PFunction>& functions,
                                        StaticExtentMemo* memo) {
    const auto result = staticExtent(statements, functions, 0, memo);
    if (!result) return std::nullopt;
    return std::max(result->cursor, result->extent);
}

}  // namespace kova
