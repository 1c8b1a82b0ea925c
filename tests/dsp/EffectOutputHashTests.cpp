// Every effect's exact output on a fixed workout, as a hash of the sample bits. Speed work on the
// effects must not change a single bit of what they produce; a mismatch here means a rewrite
// changed the arithmetic (an operation order, a contraction into a fused multiply-add, a
// different maths routine), not only its speed.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "dsp/EffectFactory.h"
#include "dsp/NoiseGenerator.h"
#include "EffectTesting.h"

namespace kova {
namespace {

// FNV-1a over the bit patterns of the samples.
struct BitHash {
    std::uint64_t value = 1469598103934665603ull;
    void add(const float* x, int n) {
        for (int i = 0; i < n; ++i) {
            std::uint32_t bits;
            std::memcpy(&bits, &x[i], sizeof bits);
            for (int b = 0; b < 4; ++b) {
                value ^= (bits >> (8 * b)) & 0xffu;
                value *= 1099511628211ull;
            }
        }
    }
};

// A busy stereo programme: two detuned tones, noise and a slow swell that drives past full scale,
// with a NaN and an out-of-range spike planted in it.
test::Stereo programme(int frames, double rate) {
    test::Stereo s(static_cast<std::size_t>(frames));
    NoiseGenerator noise(12345);
    for (int i = 0; i < frames; ++i) {
        const double t = i / rate;
        const float swell = static_cast<float>(0.2 + 1.6 * std::sin(3.14159265358979 * t / 0.6) * std::sin(3.14159265358979 * t / 0.6));
        const float n = noise.next();
        s.left[static_cast<std::size_t>(i)] =
            swell * static_cast<float>(0.6 * std::sin(2 * 3.14159265358979 * 220.0 * t)) + 0.1f * n;
        s.right[static_cast<std::size_t>(i)] =
            swell * static_cast<float>(0.6 * std::sin(2 * 3.14159265358979 * 331.0 * t + 0.3)) - 0.1f * n;
    }
    s.left[777] = std::numeric_limits<float>::quiet_NaN();
    s.right[1500] = 80.0f;
    return s;
}

// Renders the programme through the unit in uneven blocks while its parameters, mix and switch
// move, so the smoothers, the per-chunk coefficient steps, the wet-gain ramp and the bypass all
// take part. Returns the hash of everything the unit put out.
std::uint64_t workout(EffectKind kind, double rate) {
    auto unit = EffectFactory::make(kind, rate);
    const int total = static_cast<int>(rate * 1.2);
    test::Stereo s = programme(total, rate);
    const int blocks[] = {256, 7, 64, 512, 33, 1, 128, 300, 16, 4096};
    const int params = unit->parameterCount();
    auto setFraction = [&](double fraction) {
        for (int p = 0; p < params; ++p) {
            const auto& spec = unit->descriptor().params[static_cast<std::size_t>(p)];
            // Lengths in beats stay short, so the repeats of the delays land inside the programme.
            const double f = spec.unit == EffectParamUnit::beats ? 0.1 * fraction : fraction;
            unit->setParameter(p, static_cast<float>(spec.min + f * (spec.max - spec.min)));
        }
    };
    unit->setMix(1.0f);
    unit->setEnabled(true);
    BitHash hash;
    int start = 0;
    for (int b = 0; start < total; ++b) {
        const int n = std::min(blocks[b % std::size(blocks)], total - start);
        const double t = start / rate;
        // The schedule: parameters to 70 % of their range, mix to a half, off (a fade-out and
        // some bypassed blocks), back on at 25 % of the range, then to the top of the range.
        if (b == 10) setFraction(0.7);
        if (b == 25) unit->setMix(0.5f);
        if (b == 40) unit->setEnabled(false);
        if (b == 55) {
            setFraction(0.25);
            unit->setEnabled(true);
        }
        if (b == 75) {
            unit->setMix(1.0f);
            setFraction(1.0);
        }
        unit->setTransport(b < 50 ? 120.0 : 128.0, t * 2.0);
        unit->render(s.left.data() + start, s.right.data() + start, n);
        hash.add(s.left.data() + start, n);
        hash.add(s.right.data() + start, n);
        start += n;
    }
    return hash.value;
}

struct Expected {
    EffectKind kind;
    std::uint64_t at48k;
    std::uint64_t at44k;
    // Below about 42.5 kHz the flanger reads its delay line frame by frame instead of in runs:
    // this rate pins that path too.
    std::uint64_t at32k;
};

constexpr Expected expected[] = {
    {EffectKind::reverb, 0x8ac52b523e2b0a64ull, 0x1b112372b76fb7c9ull, 0x3e285596c5541918ull},
    {EffectKind::delay, 0x90a13f9a806e13dbull, 0xf7c17ab7cf250130ull, 0x2f144cd6f5898d49ull},
    {EffectKind::echo, 0xbcbdba9d39eec859ull, 0x460a596462db215aull, 0xbb05d90ca35b7ca3ull},
    {EffectKind::flanger, 0x2f1cf57a4c49cd2bull, 0x58750f3508956d16ull, 0x76a5e4cd4c6f49daull},
    {EffectKind::phaser, 0x47a281702ed64112ull, 0xad8b1f5c5fa30d45ull, 0xc0694cbeff1aa50ull},
    {EffectKind::chorus, 0x6784aa320309d824ull, 0xb3fa38bd0539aa40ull, 0x2851a888e41c0489ull},
    {EffectKind::distortion, 0xec57c740d9aa8218ull, 0x6793907ff5dd6bfcull, 0x501d3686ee57f300ull},
    {EffectKind::bitcrusher, 0x75dfa24033fd3060ull, 0x2ea0d03eead9a66bull, 0xaa2beea86939f5efull},
    {EffectKind::highpass, 0x74e3940b5e0ec28aull, 0x8da599324737005aull, 0xcb8f2f287f5825b0ull},
    {EffectKind::lowpass, 0xcce00b58ba569a24ull, 0x41e09f8ad369edadull, 0x456166889d3536c6ull},
    {EffectKind::bandpass, 0xdf6bc29cb22ce499ull, 0xa273713dc24cbad1ull, 0x552792eb55b91e3bull},
    {EffectKind::tremolo, 0x50ab15481434dfd6ull, 0x43a18c480430c414ull, 0xfada6be052f650a4ull},
    {EffectKind::autopan, 0x492ccb364cfc3c42ull, 0x0eeec78254cf0b18ull, 0xe4048b2297038d8ull},
    {EffectKind::gate, 0x2e8770d6b1189700ull, 0xb3307db4aa654390ull, 0x608a2422f7cbd373ull},
    {EffectKind::compressor, 0xf3147aff1edf5a60ull, 0x0f92ac64ae213ac6ull, 0x5c6bb85321fd181aull},
    {EffectKind::limiter, 0x223c2cf3d768ee24ull, 0x21260c8f749a1bb1ull, 0xd5ca68d7fd7ff363ull},
    {EffectKind::beatrepeat, 0x33b8e9bb792563c0ull, 0x5c509921c843a79bull, 0x6fe83324ceb687full},
    {EffectKind::noise, 0x30d593c39edd69ffull, 0xb2a117d40ccc1e51ull, 0x6223d5f183ea63b4ull},
};

TEST(EffectOutputHash, everyEffectPutsOutExactlyTheSameBitsAsBefore) {
    static_assert(std::size(expected) == allEffectKinds.size());
    for (const Expected& e : expected) {
        SCOPED_TRACE(std::string(toString(e.kind)));
        const std::uint64_t h48 = workout(e.kind, 48000.0);
        const std::uint64_t h44 = workout(e.kind, 44100.0);
        const std::uint64_t h32 = workout(e.kind, 32000.0);
        // The values were taken from the effects as they stood before any speed work; the hex
        // form in the message is what a deliberate change of an effect's sound pastes back here.
        EXPECT_EQ(h48, e.at48k) << std::hex << "0x" << h48;
        EXPECT_EQ(h44, e.at44k) << std::hex << "0x" << h44;
        EXPECT_EQ(h32, e.at32k) << std::hex << "0x" << h32;
    }
}

// A group of units of one kind, each in its own state (parameters, mix, one switched off and
// fading, one bypassed for a while), renders the very bits each unit renders alone.
TEST(EffectOutputHash, aGroupRendersExactlyAsItsUnitsOneAfterAnother) {
    constexpr int units = EffectUnit::maxGroup;
    const double rate = 48000.0;
    const int total = 9000;
    for (EffectKind kind : allEffectKinds) {
        SCOPED_TRACE(std::string(toString(kind)));
        std::unique_ptr<EffectUnit> alone[units], grouped[units];
        test::Stereo soloIn[units] = {programme(total, rate), programme(total, rate), programme(total, rate),
                                      programme(total, rate)};
        test::Stereo groupIn[units] = {soloIn[0], soloIn[1], soloIn[2], soloIn[3]};
        for (int k = 0; k < units; ++k) {
            alone[k] = EffectFactory::make(kind, rate);
            grouped[k] = EffectFactory::make(kind, rate);
            for (EffectUnit* u : {alone[k].get(), grouped[k].get()}) {
                for (int p = 0; p < u->parameterCount(); ++p) {
                    const auto& spec = u->descriptor().params[static_cast<std::size_t>(p)];
                    const double f = (spec.unit == EffectParamUnit::beats ? 0.02 : 0.2) * (k + 1);
                    u->setParameter(p, static_cast<float>(spec.min + f * (spec.max - spec.min)));
                }
                u->setMix(k == 1 ? 0.6f : 1.0f);
                u->setEnabled(k != 3);
            }
            // Different histories: unit k starts k * 50 frames into the programme.
            for (auto* in : {&soloIn[k], &groupIn[k]}) std::rotate(in->left.begin(), in->left.begin() + 50 * k, in->left.end());
        }
        const int blocks[] = {64, 17, 256, 1, 100};
        int start = 0;
        for (int b = 0; start < total; ++b) {
            const int n = std::min(blocks[b % std::size(blocks)], total - start);
            if (b == 20)
                for (auto* u : {alone[2].get(), grouped[2].get()}) u->setEnabled(false);
            if (b == 30)
                for (auto* u : {alone[3].get(), grouped[3].get()}) u->setEnabled(true);
            EffectUnit* group[units];
            float* lefts[units];
            float* rights[units];
            for (int k = 0; k < units; ++k) {
                alone[k]->setTransport(120.0, start / rate * 2.0);
                grouped[k]->setTransport(120.0, start / rate * 2.0);
                alone[k]->render(soloIn[k].left.data() + start, soloIn[k].right.data() + start, n);
                group[k] = grouped[k].get();
                lefts[k] = groupIn[k].left.data() + start;
                rights[k] = groupIn[k].right.data() + start;
            }
            // Groups of every size, the units taken in turn.
            const int size = 2 + b % 3;
            for (int first = 0; first < units; first += size)
                EffectUnit::renderGroup(group + first, lefts + first, rights + first, std::min(size, units - first), n);
            start += n;
        }
        for (int k = 0; k < units; ++k) {
            BitHash solo, together;
            solo.add(soloIn[k].left.data(), total);
            solo.add(soloIn[k].right.data(), total);
            together.add(groupIn[k].left.data(), total);
            together.add(groupIn[k].right.data(), total);
            EXPECT_EQ(solo.value, together.value) << "unit " << k;
        }
    }
}

}  // namespace
}  // namespace kova
