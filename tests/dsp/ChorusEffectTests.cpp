#include "dsp/ChorusEffect.h"
#include "EffectTesting.h"

#include <gtest/gtest.h>

namespace kova {
namespace {

TEST(ChorusEffect, ExcursionShrinksAboveOneHertz) {
    ChorusEffect unit(48000);
    EXPECT_EQ(unit.lineCapacity(), 4096);
    struct Case { float rate; float depth; float excursion; };
    const Case cases[] = {{4.0f, 1.0f, 0.0035f * 48000.0f / 4.0f},
                          {0.5f, 1.0f, 0.0035f * 48000.0f},
                          {1.0f, 0.5f, 0.5f * 0.0035f * 48000.0f},
                          {0.05f, 0.0f, 0.0f}};
    for (const auto& c : cases) {
        unit.setParameter(1, c.depth);
        unit.setParameter(0, c.rate);
        EXPECT_NEAR(unit.excursionTarget(), c.excursion, 1e-3f) << c.rate << " Hz";
    }
}

TEST(ChorusEffect, ConstantInputComesOutAtTheVoiceSum) {
    // Three voices of a constant, scaled by 1/sqrt(3), once the lines hold it (bypass fills them).
    ChorusEffect unit(48000);
    test::Stereo bypassed(4800, 0.3f, -0.3f);
    test::renderChunks(unit, bypassed);
    unit.setMix(1.0f);
    unit.setEnabled(true);
    test::Stereo on(1024, 0.3f, -0.3f);
    test::renderChunks(unit, on);
    for (int i = 576; i < on.frames(); ++i) {  // once the wet gain has landed
        EXPECT_NEAR(on.left[i], 3.0f * 0.3f * 0.57735f, 1e-5f) << i;
        EXPECT_NEAR(on.right[i], -3.0f * 0.3f * 0.57735f, 1e-5f) << i;
    }
}

}  // namespace
}  // namespace kova
