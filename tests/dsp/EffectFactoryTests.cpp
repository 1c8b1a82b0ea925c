/*
 * Runs one set of checks over every effect kind, building a fresh unit per case through the
 * factory. A new unit must match its catalog entry, share no state with a sibling, stay finite on
 * extreme input and render without touching the heap. The audio tests go through renderChunks,
 * which sets the transport before each chunk and renders in place, so the assertions read the
 * output from the same Stereo that held the input.
 */
#include "dsp/EffectFactory.h"
#include "EffectTesting.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace kova {
namespace {

TEST(EffectFactory, EveryKindStartsOffWithItsCatalogDefaults) {
    for (EffectKind kind : allEffectKinds) {
        SCOPED_TRACE(std::string(toString(kind)));
        const auto unit = EffectFactory::make(kind, 48000.0);
        ASSERT_NE(unit, nullptr);
        const auto& d = EffectCatalog::descriptor(kind);
        EXPECT_EQ(unit->kind(), kind);
        EXPECT_FALSE(unit->enabled());
        EXPECT_FALSE(unit->isActive());
        EXPECT_EQ(unit->wetGain(), 0.0f);
        EXPECT_EQ(unit->mix(), d.defaultMix);
        EXPECT_EQ(unit->bpm(), 120.0f);
        EXPECT_EQ(unit->beatPosition(), 0.0);
        // Has to be an ASSERT, because the loop below indexes d.params with the unit's own count
        // and would run past the end on a mismatch.
        ASSERT_EQ(unit->parameterCount(), static_cast<int>(d.params.size()));
        for (int i = 0; i < unit->parameterCount(); ++i)
            EXPECT_EQ(unit->value(i), d.params[static_cast<std::size_t>(i)].defaultValue) << i;
    }
}

TEST(EffectFactory, UnitsOfOneKindAreIndependent) {
    for (EffectKind kind : allEffectKinds) {
        auto a = EffectFactory::make(kind, 44100.0);
        auto b = EffectFactory::make(kind, 44100.0);
        const auto& spec = a->descriptor().params[0];
        a->setParameter(0, spec.max);
        a->setEnabled(true);
        EXPECT_EQ(b->value(0), spec.defaultValue) << toString(kind);
        EXPECT_FALSE(b->enabled());
    }
}

// Hostile input for every kind, at its default mix and fully wet: the output stays finite and
// bounded, and once the input is sane again no NaN is left circulating in a feedback path.
TEST(EffectFactory, HostileInputGivesFiniteBoundedOutput) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Input { const char* name; float value; };
    const Input inputs[] = {{"NaN", nan}, {"+1e6", 1e6f}, {"-1e6", -1e6f}, {"+inf", inf},
                            {"denormal", 1e-40f}, {"silence", 0.0f}};
    for (EffectKind kind : allEffectKinds) {
        for (const auto& input : inputs) {
            for (bool fullyWet : {false, true}) {
                SCOPED_TRACE(std::string(toString(kind)) + " " + input.name + (fullyWet ? " wet" : " default mix"));
                auto unit = EffectFactory::make(kind, 48000.0);
                if (fullyWet) test::switchOnFullyWet(*unit);
                else unit->setEnabled(true);
                // The right channel gets the negated value, so each run feeds both signs at once.
                // The 1024 frames outlast the 12 ms wet-gain ramp (576 frames at 48 kHz), so the
                // default-mix case also reaches its full wet share.
                test::Stereo hostile(1024, input.value, -input.value);
                test::renderChunks(*unit, hostile, 64);
                test::Stereo sine(1024);
                for (int i = 0; i < sine.frames(); ++i)
                    sine.left[i] = sine.right[i] = 0.5f * std::sin(2.0f * 3.14159265f * 440.0f * i / 48000.0f);
                test::renderChunks(*unit, sine, 64, 120.0, 4.0);
                float peak = 0.0f;
                bool finite = true;
                for (const auto* s : {&hostile, &sine})
                    for (const auto* ch : {&s->left, &s->right})
                        for (float v : *ch) {
                            finite = finite && std::isfinite(v);
                            // A NaN sample compares false inside std::max and leaves peak as it
                            // was, so the bound alone would miss it; the separate finite flag
                            // catches it.
                            peak = std::max(peak, std::fabs(v));
                        }
                EXPECT_TRUE(finite);
                EXPECT_LE(peak, 5000.0f);
                // Only the silence case gets the tight bound, since its output comes from the 0.5
                // sine alone. The noise kind is exempt from it.
                if (input.value == 0.0f && kind != EffectKind::noise) {
                    EXPECT_LE(peak, 2.0f);
                }
            }
        }
    }
}

TEST(EffectFactory, RenderingNeverAllocates) {
    for (EffectKind kind : allEffectKinds) {
        auto unit = EffectFactory::make(kind, 48000.0);
        test::Stereo block(64, 0.25f, -0.25f);
        // Opened after the unit and the block are built, so that their own allocations stay out of
        // the count.
        test::AllocationScope scope;
        for (int round = 0; round < 3; ++round) {
            unit->setEnabled(true);  // the beat repeat captures here
            for (int i = 0; i < unit->parameterCount(); ++i)
                unit->setParameter(i, unit->descriptor().params[static_cast<std::size_t>(i)].max);
            unit->setMix(0.8f);
            for (int b = 0; b < 20; ++b) test::renderChunks(*unit, block, 64, 128.0, b * 0.0625);
            unit->setEnabled(false);  // fade out, then bypassed
            // Twenty blocks of 64 are 1280 frames, more than the 576 of the fade, so the later
            // blocks run bypassed.
            for (int b = 0; b < 20; ++b) test::renderChunks(*unit, block, 64, 128.0, b * 0.0625);
            unit->reset();
        }
        EXPECT_EQ(scope.count(), 0u) << toString(kind);
    }
}

}  // namespace
}  // namespace kova
