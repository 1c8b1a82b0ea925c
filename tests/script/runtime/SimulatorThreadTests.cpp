// One compiled program simulated on several threads at once: the program is shared read-only
// and every run owns its rig and instance, so all runs agree with a lone one.

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "RuntimeTestSupport.h"
#include "script/runtime/Simulator.h"

namespace kova::test {
namespace {

TEST(SimulatorThreadTests, concurrentSimulationsOfOneProgramAgree) {
    const auto program = compileOK(body("var n = 0\n"
                                        "on deck.A.beat {\nn = n + 1\n}\n"
                                        "every 2beats for 16beats {\n  over 1beat curve smooth {\n    mixer.crossfader -> random()\n  }\n}\n"
                                        "print(n)"));
    SimulationConfig config;
    config.maxBeats = 32;
    const std::optional<SimulationResult> lone = Simulator::run(program, std::nullopt, config);
    ASSERT_TRUE(lone);

    std::vector<std::optional<SimulationResult>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results) {
        threads.emplace_back([&] { result = Simulator::run(program, std::nullopt, config); });
    }
    for (std::thread& t : threads) t.join();
    for (const auto& result : results) {
        ASSERT_TRUE(result);
        EXPECT_EQ(result->trace, lone->trace);
        EXPECT_EQ(result->curves, lone->curves);
        EXPECT_EQ(result->finalVariables, lone->finalVariables);
    }
}

}  // namespace
}  // namespace kova::test
