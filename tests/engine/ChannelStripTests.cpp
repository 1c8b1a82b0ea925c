/*
 * Checks the mixer's channel strip at two levels. The first tests set a ChannelStrip's values
 * directly, call updateFilters and compare coefficients and active flags with ones computed from
 * BiquadCoefficients. The later ones send events through RenderRig and read samples of the
 * rendered output, mostly with constant-valued tracks, so the expected level is a plain sum of
 * products. Levels are read after an extra block or more, once gain glides have run out.
 */
#include "engine/ChannelStrip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/BiquadCoefficients.h"
#include "engine/EngineTestAudio.h"
#include "engine/RenderRig.h"

namespace kova {
namespace {

using test::RenderRig;
constexpr float kStripRate = 48000;

// Snapping puts the bands at their values at once, so a single 64-frame update sees the final
// gains and not a point along a glide.
ChannelStrip settled(float low, float mid, float high, float lowMid = 0) {
    ChannelStrip s;
    s.eqLow.snap(low);
    s.eqMid.snap(mid);
    s.eqHigh.snap(high);
    s.eqLowMid.snap(lowMid);
    return s;
}

// A band below -25 dB is cut much deeper than its knob says: low and high go to -80 dB and mid to
// -40. At exactly -25 the value is used as it stands, while -25.9 is already a kill.
TEST(ChannelStrip, bandGainsKillBelowTheThreshold) {
    struct Case { float low, mid, high; float lowDB, midDB, highDB; };
    for (const Case c : {Case{-26, 0, 0, -80, 0, 0}, Case{-25, 0, 0, -25, 0, 0}, Case{0, -30, 0, 0, -40, 0},
                         Case{0, -25.9f, -25.9f, 0, -40, -80}, Case{3, -6, 6, 3, -6, 6}}) {
        ChannelStrip s = settled(c.low, c.mid, c.high);
        s.updateFilters(64, false, kStripRate);
        EXPECT_EQ(s.low.c, BiquadCoefficients::lowShelf(200, c.lowDB, 1, kStripRate)) << c.low;
        EXPECT_EQ(s.mid.c, BiquadCoefficients::peaking(1000, 0.7f, c.midDB, kStripRate)) << c.mid;
        EXPECT_EQ(s.high.c, BiquadCoefficients::highShelf(3000, c.highDB, 1, kStripRate)) << c.high;
        EXPECT_TRUE(s.eqActive);
    }
    // Four-band mode moves the corners and adds the low-mid peak.
    ChannelStrip s = settled(0, 0, 0, -30);
    s.updateFilters(64, true, kStripRate);
    EXPECT_EQ(s.low.c, BiquadCoefficients::lowShelf(100, 0, 1, kStripRate));
    EXPECT_EQ(s.lowMid.c, BiquadCoefficients::peaking(400, 0.9f, -40, kStripRate));
    EXPECT_EQ(s.mid.c, BiquadCoefficients::peaking(2000, 0.9f, 0, kStripRate));
    EXPECT_EQ(s.high.c, BiquadCoefficients::highShelf(8000, 0, 1, kStripRate));
    EXPECT_TRUE(s.eqActive);
}

// Low-mid at -6 dB makes no difference in three-band mode, so the EQ stays inactive until the same
// strip is updated in four-band mode.
TEST(ChannelStrip, flatEqSkipsTheBandsAndLowMidCountsOnlyInFourBandMode) {
    ChannelStrip flat = settled(0, 0, 0);
    flat.updateFilters(64, false, kStripRate);
    EXPECT_FALSE(flat.eqActive);
    ChannelStrip lowMidOnly = settled(0, 0, 0, -6);
    lowMidOnly.updateFilters(64, false, kStripRate);
    EXPECT_FALSE(lowMidOnly.eqActive);
    // The band mode is an argument of updateFilters and none of the strip's own values change
    // here, so the test marks the strip dirty itself before the second update.
    lowMidOnly.dirty = true;
    lowMidOnly.updateFilters(64, true, kStripRate);
    EXPECT_TRUE(lowMidOnly.eqActive);
}

// One knob drives both filters: positive values raise the highpass corner, negative ones lower the
// lowpass corner, and within 0.01 of the centre neither is on. The separate limits combine with
// it, the higher highpass and the lower lowpass winning: knob 0.5 asks for about 447 Hz, but a
// highpass of 1000 gives 1000.
TEST(ChannelStrip, filterCornersFollowKnobAndLimits) {
    struct Case {
        float knob, highpass, lowpass;
        bool hpActive, lpActive;
        float hpCorner, lpCorner;
    };
    // The highpass corner is 20 * 500^knob, so it reaches 10000 Hz at full turn.
    const float knobHalf = 20.0f * std::pow(500.0f, 0.5f);  // about 447 Hz
    for (const Case c : {Case{0.01f, 20, 20000, false, false, 0, 0},
                         Case{-0.01f, 20, 20000, false, false, 0, 0},
                         Case{0.5f, 20, 20000, true, false, knobHalf, 0},
                         Case{0.5f, 1000, 20000, true, false, 1000, 0},
                         Case{-1.0f, 20, 20000, false, true, 0, 100},
                         Case{-1.0f, 20, 50, false, true, 0, 50},
                         Case{1.0f, 20, 20000, true, false, 10000, 0},
                         Case{0, 20.5f, 19900, false, false, 0, 0},
                         Case{0, 20.6f, 19899, true, true, 20.6f, 19899}}) {
        ChannelStrip s;
        s.filterKnob.snap(c.knob);
        s.highpass.snap(c.highpass);
        s.lowpass.snap(c.lowpass);
        s.updateFilters(64, false, kStripRate);
        EXPECT_EQ(s.hpActive, c.hpActive) << c.knob << " " << c.highpass;
        EXPECT_EQ(s.lpActive, c.lpActive) << c.knob << " " << c.lowpass;
        // The corner is 0 in rows where the filter is off and only fills the column, so
        // coefficients are compared for active filters alone.
        if (c.hpActive) {
            const auto expected = BiquadCoefficients::highpass(c.hpCorner, 0.9f, kStripRate);
            EXPECT_NEAR(s.hp.c.b0, expected.b0, 1e-5f) << c.knob;
            EXPECT_NEAR(s.hp.c.a1, expected.a1, 1e-5f) << c.knob;
        }
        if (c.lpActive) {
            const auto expected = BiquadCoefficients::lowpass(c.lpCorner, 0.9f, kStripRate);
            EXPECT_NEAR(s.lp.c.b0, expected.b0, 1e-6f) << c.knob;
            EXPECT_NEAR(s.lp.c.a1, expected.a1, 1e-5f) << c.knob;
        }
    }
}

TEST(ChannelStrip, switchingAFilterOffClearsItsState) {
    ChannelStrip s;
    s.highpass.snap(500);
    s.updateFilters(64, false, kStripRate);
    ASSERT_TRUE(s.hpActive);
    // No audio runs in this test, so some filter history is planted by hand. If it survived the
    // switch-off, the filter would start from stale samples when next turned on.
    s.hp.l1 = 0.3f;
    s.highpass.snap(20);
    s.dirty = true;
    s.updateFilters(64, false, kStripRate);
    EXPECT_FALSE(s.hpActive);
    EXPECT_EQ(s.hp.l1, 0.0f);
}

// Curve 0 keeps the power constant, 0.707 on both sides at the centre, and the unknown curve 7
// gives the same there. Curve 1 holds both sides at full level at the centre and fades linearly:
// at 0.25, b is 0.5. Curve 2 cuts only near the ends: 0.98 leaves a at 0.4.
TEST(ChannelStrip, crossfaderCurves) {
    struct Case { std::int64_t curve; float x; float a, b; };
    const float r = std::sqrt(0.5f);
    for (const Case c : {Case{0, 0.5f, r, r}, Case{0, 0, 1, 0}, Case{0, 1, 0, 1}, Case{7, 0.5f, r, r},
                         Case{1, 0.5f, 1, 1}, Case{1, 0.25f, 1, 0.5f}, Case{1, 1, 0, 1},
                         Case{2, 0.5f, 1, 1}, Case{2, 0.98f, 0.4f, 1}, Case{2, 0.02f, 1, 0.4f}, Case{2, 0, 1, 0}}) {
        const auto [a, b] = crossfaderGains(c.curve, c.x);
        EXPECT_NEAR(a, c.a, 1e-5f) << c.curve << " " << c.x;
        EXPECT_NEAR(b, c.b, 1e-5f) << c.curve << " " << c.x;
    }
}

// Steady DC through the whole core: deck 0 plays 0.25 / 0.5, deck 1 plays 0.1 / 0.2 and is cued.
struct MixedRig {
    // Assigning both decks to 2 takes them off the crossfader, so its position does not scale the
    // sums.
    explicit MixedRig(int channels) : rig(48000, channels) {
        rig.load(0, a.get());
        rig.load(1, b.get());
        rig.mix(MixParam::assign, 0, 2);
        rig.mix(MixParam::assign, 1, 2);
        rig.mix(MixParam::cue, 1, 1);
        rig.send(EventKind::play, 0);
        rig.send(EventKind::play, 1);
    }
    // The first block lets the gains finish gliding; the second is steady, and at() reads its
    // frame 1000.
    void settle() { rig.render(2048); rig.render(2048); }
    float at(int channel) { return rig.channels[static_cast<std::size_t>(channel)][1000]; }
    // Declared before rig, so the tracks exist before they are loaded and are destroyed after the
    // rig, which is given only raw pointers to them.
    std::unique_ptr<TrackBuffer> a = test::makeTrack(48000, 48000, [](int ch, std::int64_t) { return ch ? 0.5f : 0.25f; });
    std::unique_ptr<TrackBuffer> b = test::makeTrack(48000, 48000, [](int ch, std::int64_t) { return ch ? 0.2f : 0.1f; });
    RenderRig rig;
};

TEST(ChannelStrip, outputRouting) {
    // Master is the sum of both decks, 0.25 + 0.1 and 0.5 + 0.2. Cue is deck 1 alone.
    const float masterL = 0.35f, masterR = 0.7f, cueL = 0.1f, cueR = 0.2f;
    struct Case {
        std::int64_t ml, mr, cl, cr;
        bool split;
        int channels;
        std::vector<float> expected;
    };
    // The first four numbers are the channels for master left and right and cue left and right,
    // with -1 for none. With both cue sides on channel 2, the right one is what remains. Split on
    // two channels gives half sums, 0.525 for master and 0.15 for cue; with separate cue channels
    // it changes nothing.
    const std::vector<Case> cases = {
        {0, 1, -1, -1, false, 4, {masterL, masterR, 0, 0}},
        {0, 1, 2, 3, false, 4, {masterL, masterR, cueL, cueR}},
        {2, 3, 0, 1, false, 4, {cueL, cueR, masterL, masterR}},
        // Mono device: summed, not halved; 1.05 then meets the final clip at full scale.
        {0, 0, -1, -1, false, 2, {1.0f, 0}},
        {0, 1, 1, 3, false, 4, {masterL, masterR, 0, cueR}},  // a cue channel on a master channel is skipped
        {0, 1, 2, 2, false, 4, {masterL, masterR, cueR, 0}},
        {0, 1, -1, -1, true, 2, {(masterL + masterR) / 2, (cueL + cueR) / 2}},
        {0, 1, 2, 3, true, 4, {masterL, masterR, cueL, cueR}},  // split needs no cue channels
        {0, 5, -1, -1, false, 2, {masterL, 0}},                 // out of range: skipped
    };
    for (const Case& c : cases) {
        MixedRig m(c.channels);
        m.rig.core.masterLeft = c.ml;
        m.rig.core.masterRight = c.mr;
        m.rig.core.cueLeft = c.cl;
        m.rig.core.cueRight = c.cr;
        if (c.split) m.rig.mix(MixParam::splitCue, 0, 1);
        m.settle();
        for (int ch = 0; ch < c.channels; ++ch) {
            EXPECT_NEAR(m.at(ch), c.expected[static_cast<std::size_t>(ch)], 1e-5f)
                << "routing " << c.ml << c.mr << c.cl << c.cr << (c.split ? " split" : "") << " channel " << ch;
        }
    }
}

TEST(ChannelStrip, absentDeviceChannelsAreSkipped) {
    MixedRig m(4);
    // A null pointer stands for a channel the device lacks. Master left is dropped, while master
    // right and the cue must still arrive.
    m.rig.pointers[0] = nullptr;
    m.rig.core.cueLeft = 2;
    m.rig.core.cueRight = 3;
    m.settle();
    EXPECT_NEAR(m.at(1), 0.7f, 1e-5f);
    EXPECT_NEAR(m.at(2), 0.1f, 1e-5f);
}

// The blend is linear from cue at 0 to master at 1: halfway, (0.1 + 0.35) / 2 is 0.225. The volume
// applies after it, and -6 dB is a factor of 0.501187.
TEST(ChannelStrip, headphoneBlendAndVolume) {
    struct Case { double cueMix, cueVolumeDB; float left; };
    for (const Case c : {Case{0, 0, 0.1f}, Case{1, 0, 0.35f}, Case{1, -6, 0.35f * 0.501187f}, Case{0.5, 0, 0.225f}}) {
        MixedRig m(4);
        m.rig.core.cueLeft = 2;
        m.rig.core.cueRight = 3;
        m.rig.mix(MixParam::cueMix, 0, c.cueMix);
        m.rig.mix(MixParam::cueVolume, 0, c.cueVolumeDB);
        m.settle();
        EXPECT_NEAR(m.at(2), c.left, 1e-4f) << c.cueMix << " " << c.cueVolumeDB;
    }
}

TEST(ChannelStrip, crossfaderSidesThroughTheCore) {
    // Decks 0 (side 0), 1 (side 1) and 2 (not on the crossfader) each play 0.1 on the left.
    RenderRig rig;
    auto t = test::makeTrack(48000, 48000, [](int, std::int64_t) { return 0.1f; });
    for (int d = 0; d < 3; ++d) {
        rig.load(d, t.get());
        rig.send(EventKind::play, d);
    }
    // Only deck 2 is assigned here; decks 0 and 1 rely on the sides they start with.
    rig.mix(MixParam::assign, 2, 2);
    rig.mix(MixParam::crossfaderCurve, 0, 2);
    rig.mix(MixParam::crossfader, 0, 0.98);
    rig.render(2048);
    rig.render(2048);
    // cut curve at 0.98: side 0 at 0.4, side 1 at 1, the unassigned deck at 1.
    EXPECT_NEAR(rig.channels[0][1000], 0.1f * 0.4f + 0.1f + 0.1f, 1e-5f);
}

TEST(ChannelStrip, gainChangesGlideOverAtLeast4ms) {
    RenderRig rig;
    // A glide time of 0 is raised to the minimum of 4 ms, 192 frames at 48000 Hz. The 0.5 s on the
    // next line is longer and gives 24000.
    rig.mix(MixParam::gain, 0, -6, 0);
    rig.mix(MixParam::volume, 1, -6, 0.5);
    rig.mix(MixParam::masterVolume, 0, -100, 0);
    // Takes in the events without rendering, so the remaining counts are still at their full
    // length.
    rig.apply();
    EXPECT_EQ(rig.core.strip(0).gain.remaining, 192);
    EXPECT_NEAR(rig.core.strip(0).gain.target, 0.501187f, 1e-5f);
    EXPECT_EQ(rig.core.strip(1).volume.remaining, 24000);
    rig.render(256);
    EXPECT_EQ(rig.core.masterVolume(), 0.0f);  // -60 dB and below is silence
    // A strip parameter for deck 4, or a parameter number 20, changes nothing.
    rig.mix(MixParam::gain, 4, -6);
    // Built as a valid event and then given a number outside the parameters. Its 6 dB would move
    // the target to about 2, so an unchanged 0.501187 shows that it was dropped.
    ControlEvent bad = ControlEvent::mix(MixParam::gain, 0, 6);
    bad.index = 20;
    rig.send(bad);
    rig.apply();
    EXPECT_NEAR(rig.core.strip(0).gain.target, 0.501187f, 1e-5f);
}

TEST(ChannelStrip, killedLowsTakeTheBassOut) {
    // A 60 Hz tone through the strip with the low band killed is ~80 dB down the shelf.
    RenderRig rig;
    auto t = test::makeTrack(48000, 48000, test::sine(60, 60, 48000));
    rig.load(0, t.get());
    rig.mix(MixParam::assign, 0, 2);
    // One below the threshold of -25, so the low shelf at 200 Hz goes to -80 dB.
    rig.mix(MixParam::eqLow, 0, -26);
    rig.send(EventKind::play);
    // Six blocks are 24576 frames, about half a second, and fit in the one-second track. Only the
    // last block is measured, after the gain glide and the filter's settling.
    for (int i = 0; i < 6; ++i) rig.render(4096);
    float peak = 0;
    for (int i = 0; i < 4096; ++i) peak = std::max(peak, std::fabs(rig.channels[0][static_cast<std::size_t>(i)]));
    EXPECT_LT(peak, 0.5f * 0.01f);
    // Silence would also pass the upper limit of 0.005; this shows that the deck really played.
    EXPECT_GT(peak, 0.0f);
}

}  // namespace
}  // namespace kova
