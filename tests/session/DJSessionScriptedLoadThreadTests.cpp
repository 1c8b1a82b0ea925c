// A script that loads a deck by title while the library is busy: the scheduler's tick must not
// wait for the library, which another thread holds in a write.

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "SessionTestSupport.h"

#include "script/compiler/ScriptCompiler.h"
#include "session/AutomationHost.h"
#include "support/FreezeGuard.h"
#include "support/Gate.h"
#include "support/HangLimit.h"

namespace kova {
namespace {

using test::SessionRig;
using test::waitUntil;

TEST(DJSessionScriptedLoadThread, aLoadByTitleHandsTheSearchOnAndTheTickReturnsWhileTheLibraryIsHeld) {
    SessionRig rig;
    const Track wanted = rig.addTrack("Wanted");

    // A writer holds the library's store until the test releases it; the gate, going first, lets
    // it go before the writer is joined, whatever stops the test.
    std::jthread writer;
    test::Gate gate;
    writer = std::jthread([&rig, hold = gate.holder()] {
        rig.library().write([&](SQLiteDatabase&) {
            hold();
            return 0;
        });
    });
    ASSERT_TRUE(gate.waitArrivals());

    const auto compiled = ScriptCompiler::compile(
        "automation \"Loader\" {\n    deck.A.load(\"Wanted\")\n    deck.B.load(\"Nowhere\")\n}\n", Capabilities::full());
    ASSERT_TRUE(compiled.program);
    const auto run = rig.session->host().start(compiled.program, std::nullopt, "console");
    ASSERT_TRUE(run);

    // Ticks advance the run on a thread of their own; they must come back with the library
    // still held. The wait below only guards against a hang: it measures nothing.
    auto ticked = std::async(std::launch::async, [&] { rig.session->host().renderOffline(2048); });
    const bool returned = ticked.wait_for(test::hangLimit()) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the tick waited for the library";
    EXPECT_FALSE(rig.session->trackIDOnDeck(0)) << "nothing can have been searched yet";
    EXPECT_TRUE(rig.session->host().activeRuns().empty()) << "the loads did not fail the run";

    gate.open();
    {
        const test::FreezeGuard guard("the writer or the tick never came back once the library was let go");
        writer.join();
        ticked.wait();
    }
    ASSERT_TRUE(waitUntil([&] { return rig.session->trackIDOnDeck(0) == wanted.id; }));

    // The title that matches nothing is a warning in the run's own log.
    ASSERT_TRUE(waitUntil([&] {
        for (const AutomationLogLine& l : rig.session->host().logLines()) {
            if (l.kind == TraceKind::warning) return true;
        }
        return false;
    }));
    std::vector<AutomationLogLine> warnings;
    for (const AutomationLogLine& l : rig.session->host().logLines()) {
        if (l.kind == TraceKind::warning) warnings.push_back(l);
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].runID, *run);
    EXPECT_EQ(warnings[0].automation, "Loader");
    EXPECT_EQ(warnings[0].text, "No library track matches \"Nowhere\".");
    const auto recent = rig.session->host().recentRuns();
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0].state.kind(), AutomationState::Kind::finished);
}

}  // namespace
}  // namespace kova
