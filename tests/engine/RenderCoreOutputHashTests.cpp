// The render core's exact output with every rack full, as a hash of the sample bits: speed work
// on the decks, the time stretcher, the strips and the effects must not change a single bit.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "dsp/EffectFactory.h"
#include "dsp/NoiseGenerator.h"
#include "engine/EngineTestAudio.h"
#include "engine/RenderRig.h"

namespace kova {
namespace {

struct BitHash {
    std::uint64_t value = 1469598103934665603ull;
    void add(const float* x, std::int64_t n) {
        for (std::int64_t i = 0; i < n; ++i) {
            std::uint32_t bits;
            std::memcpy(&bits, &x[i], sizeof bits);
            for (int b = 0; b < 4; ++b) {
                value ^= (bits >> (8 * b)) & 0xffu;
                value *= 1099511628211ull;
            }
        }
    }
};

// Four decks (two at 44.1 kHz), every deck slot and master slot filled with the costliest effect
// kinds, mixer moves on the way. `keylock` sends the decks through the time stretcher.
std::uint64_t fullRackRun(bool keylock) {
    test::RenderRig rig(48000, 4);
    std::vector<std::unique_ptr<TrackBuffer>> tracks;
    std::vector<std::unique_ptr<EffectUnit>> units;
    const EffectKind heaviest[RenderCore::rackSlotCount] = {
        EffectKind::reverb, EffectKind::chorus,     EffectKind::distortion, EffectKind::flanger,
        EffectKind::phaser, EffectKind::compressor, EffectKind::echo,       EffectKind::noise};
    for (int d = 0; d < RenderCore::deckCount; ++d) {
        const double rate = d % 2 ? 44100 : 48000;
        const double hz = 110.0 * (d + 1);
        tracks.push_back(test::makeTrack(static_cast<std::int64_t>(rate * 2), rate, [=](int ch, std::int64_t i) {
            NoiseGenerator n(static_cast<std::uint32_t>(i * 2 + ch + 7));
            return 0.5f * static_cast<float>(std::sin(2 * test::kPi * (hz + 3 * ch) * double(i) / rate)) + 0.05f * n.next();
        }));
        rig.load(d, tracks.back().get());
        rig.send(EventKind::keylock, d, keylock ? 1 : 0);
        rig.send(EventKind::rate, d, keylock ? 1.08 : 1.0 + 0.03 * d);
        rig.send(EventKind::play, d);
        rig.mix(MixParam::eqLow, d, -3);
        rig.mix(MixParam::filterKnob, d, d % 2 ? 0.3 : -0.2);
    }
    for (int rack = -1; rack < RenderCore::deckCount; ++rack) {
        for (int s = 0; s < RenderCore::rackSlotCount; ++s) {
            units.push_back(EffectFactory::make(heaviest[s], 48000));
            rig.insert(rack, s, units.back().get());
            ControlEvent on = ControlEvent::make(EventKind::effectEnabled, rack, 1);
            on.index = s;
            rig.send(on);
        }
    }
    BitHash hash;
    float loudest = 0.0f;
    for (int call = 0; call < 90; ++call) {
        if (call == 30) {
            rig.send(EventKind::rate, 0, 0.94);
            rig.mix(MixParam::crossfader, 0, 0.4, 0.05);
            ControlEvent move = ControlEvent::make(EventKind::effectParameter, 1, 0.8);
            move.index = 4 | (1 << 8);  // the phaser's depth on deck 1
            rig.send(move);
        }
        rig.render(256);
        rig.notices();
        for (auto& c : rig.channels) hash.add(c.data(), 256);
        for (int i = 0; i < 256; ++i) loudest = std::max(loudest, std::fabs(rig.channels[0][static_cast<std::size_t>(i)]));
    }
    // The hash must cover real programme, not a silent master.
    EXPECT_GT(loudest, 0.05f);
    return hash.value;
}

TEST(RenderCoreOutputHash, fullRacksPutOutExactlyTheSameBitsAsBefore) {
    // The values were taken from the render core as it stood before any speed work.
    const std::uint64_t stretched = fullRackRun(true);
    const std::uint64_t resampled = fullRackRun(false);
    EXPECT_EQ(stretched, 0x509a54553531c75dull) << std::hex << "0x" << stretched;
    EXPECT_EQ(resampled, 0x41454b578edb3918ull) << std::hex << "0x" << resampled;
}

}  // namespace
}  // namespace kova
