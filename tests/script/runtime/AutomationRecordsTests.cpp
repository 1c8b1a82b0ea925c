/*
 * Pins down how the runtime's plain records behave as values: the default limits, the equality of
 * limits and states, and the mapping between trace kinds and their text. The records are built
 * directly, without compiling or running a script.
 */
#include "script/runtime/AutomationRecords.h"

#include <gtest/gtest.h>

namespace kova {
namespace {

TEST(AutomationRecordsTests, defaultLimitsAndTheirEquality) {
    RuntimeLimits table;
    table.maxOperationsPerStep = 20000;
    table.maxTotalOperations = 5000000;
    table.maxTasks = 256;
    table.maxRamps = 128;
    table.maxHandlers = 32;
    table.maxCommandsPerBeat = 512;
    table.maxLoopIterations = 10000;
    table.maxCallDepth = 16;
    table.maxArrayLength = 256;
    table.maxSpanBeats = 100000;
    table.maxPendingHandlerTasks = 64;
    // The numbers are written out by hand, so a changed default fails here until the table is
    // changed too. Below, 63 against 64 in a single field must be enough to make two sets unequal.
    EXPECT_EQ(RuntimeLimits(), table);
    RuntimeLimits changed = table;
    changed.maxPendingHandlerTasks = 63;
    EXPECT_NE(changed, table);
}

TEST(AutomationRecordsTests, statesCompareTheirErrors) {
    const ScriptRuntimeError e1("E-RANGE", "Out.", SourceLocation{3, 1});
    // Code and message match e1 and just the line differs, which shows that the location takes
    // part in equality.
    const ScriptRuntimeError sameText("E-RANGE", "Out.", SourceLocation{4, 1});
    EXPECT_EQ(AutomationState::failed(e1), AutomationState::failed(e1));
    EXPECT_NE(AutomationState::failed(e1), AutomationState::failed(sameText));
    EXPECT_TRUE(AutomationState().isAlive());
    EXPECT_TRUE(AutomationState::paused().isAlive());
    EXPECT_FALSE(AutomationState::failed(e1).isAlive());
    EXPECT_FALSE(AutomationState::finished().isAlive());
    EXPECT_FALSE(AutomationState::stopped().isAlive());
}

TEST(AutomationRecordsTests, traceKindsReadTheirExactRawValues) {
    EXPECT_EQ(traceKindFromString("rampEnd"), TraceKind::rampEnd);
    EXPECT_EQ(traceKindFromString("breakpoint"), TraceKind::breakpoint);
    // An unmatched text yields nullopt rather than a fallback kind.
    EXPECT_EQ(traceKindFromString("Ramp"), std::nullopt);
    for (TraceKind kind : {TraceKind::start, TraceKind::write, TraceKind::finish, TraceKind::event}) {
        EXPECT_EQ(traceKindFromString(toString(kind)), kind);
    }
}

}  // namespace
}  // namespace kova
