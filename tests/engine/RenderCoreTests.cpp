#include "engine/RenderCore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "dsp/EffectFactory.h"
#include "engine/AlsaTestConfig.h"
#include "engine/AudioDevices.h"
#include "engine/AudioOutput.h"
#include "engine/EngineTestAudio.h"
#include "engine/RenderRig.h"
#include "support/AllocationCounter.h"
#include "support/HangLimit.h"

namespace kova {
namespace {

using test::ProbeEffect;
using test::RenderRig;

std::vector<int> blocksOf(const ProbeEffect& p) { return {p.blocks.begin(), p.blocks.begin() + p.blockCount}; }

TEST(RenderCore, newCoreStartsAtItsDefaults) {
    RenderRig rig;
    RenderCore& c = rig.core;
    for (const DeckRenderState& d : c.deckStates().read()) {
        EXPECT_EQ(d.rate, 1.0);
        EXPECT_FALSE(d.playing);
        EXPECT_FALSE(d.loaded);
        EXPECT_EQ(d.position, 0.0);
    }
    EXPECT_EQ(rig.engine().sampleTime, 0);
    EXPECT_EQ(c.crossfaderPosition(), 0.5f);
    EXPECT_EQ(c.strip(0).assign, 0);
    EXPECT_EQ(c.strip(1).assign, 1);
    EXPECT_EQ(c.strip(2).assign, 0);
    EXPECT_EQ(c.strip(3).assign, 1);
    EXPECT_TRUE(c.limiterOn());
    EXPECT_TRUE(c.limiter().enabled());
    EXPECT_EQ(c.limiter().wetGain(), 1.0f);
    EXPECT_EQ(c.masterVolume(), 1.0f);
    EXPECT_EQ(c.cueVolume(), 1.0f);
    EXPECT_EQ(c.cueMix(), 0.0f);
    EXPECT_EQ(c.events().capacity(), 8191);
    EXPECT_EQ(c.notices().capacity(), 2047);
    EXPECT_EQ(c.recordRing().capacity(), 524288);
    EXPECT_EQ(c.masterLeft.load(), 0);
    EXPECT_EQ(c.masterRight.load(), 1);
    EXPECT_EQ(c.cueLeft.load(), -1);
    EXPECT_EQ(c.cueRight.load(), -1);
}

TEST(RenderCore, chunksAreCutAtEventTimes) {
    RenderRig rig;
    ProbeEffect probe(48000);
    rig.insert(-1, 0, &probe);
    rig.render(64);
    probe.blockCount = 0;
    // One event due 10 frames into a 100-frame call: chunks of 10, 64 and 26.
    rig.send(EventKind::loopExit, 0, 0, 0, rig.core.sampleTime() + 10);
    rig.render(100);
    EXPECT_EQ(blocksOf(probe), (std::vector<int>{10, 64, 26}));
    EXPECT_EQ(rig.core.sampleTime(), 164);
    // Events due now or in the past apply before the first frame and do not split the call.
    probe.blockCount = 0;
    const auto applied = rig.engine().eventsApplied;
    rig.send(EventKind::loopExit, 0, 0, 0, 0);
    rig.send(EventKind::loopExit, 0, 0, 0, rig.core.sampleTime());
    rig.send(EventKind::loopExit, 0, 0, 0, rig.core.sampleTime() - 50);
    rig.render(64);
    EXPECT_EQ(blocksOf(probe), (std::vector<int>{64}));
    EXPECT_EQ(rig.engine().eventsApplied, applied + 3);
}

TEST(RenderCore, trackedLateEventsAreCounted) {
    RenderRig rig;
    rig.render(1000);
    auto tracked = [&](std::int64_t at) {
        ControlEvent e = ControlEvent::make(EventKind::loopExit, 0, 0, 0, at);
        e.tracked = true;
        rig.send(e);
    };
    tracked(rig.core.sampleTime() - 300);  // 300 samples late
    tracked(rig.core.sampleTime());        // due now: not late
    tracked(0);                            // "at once": never late
    rig.send(EventKind::loopExit, 0, 0, 0, 10);  // late but not tracked
    rig.render(64);
    const EngineRenderState s = rig.engine();
    EXPECT_EQ(s.trackedEvents, 3u);
    EXPECT_EQ(s.lateEvents, 1u);
    EXPECT_EQ(s.totalLateSamples, 300);
    EXPECT_EQ(s.maxLateSamples, 300);
}

TEST(RenderCore, futureEventsApplyInTimeOrderAndEqualTimesInArrivalOrder) {
    RenderRig rig;
    auto track = test::rampTrack(100000, 48000);
    rig.load(0, track.get());
    rig.send(EventKind::play);
    rig.render(64);
    const std::int64_t t = rig.core.sampleTime();
    rig.send(EventKind::seek, 0, 30000, 0, t + 50);
    rig.send(EventKind::seek, 0, 10000, 0, t + 20);
    rig.send(EventKind::seek, 0, 20000, 0, t + 20);  // same time, sent later: wins over 10000
    rig.render(40);
    EXPECT_NEAR(rig.deck(0).position, 20000 + 20, 1e-9);
    rig.render(40);
    EXPECT_NEAR(rig.deck(0).position, 30000 + 30, 1e-9);
}

TEST(RenderCore, fullPendingListLeavesLaterEventsQueued) {
    RenderRig rig;
    for (int i = 0; i < 600; ++i) rig.send(EventKind::loopExit, 0, 0, 0, 100);
    rig.render(64);
    EXPECT_EQ(rig.core.pendingCount(), 512);
    EXPECT_EQ(rig.core.events().count(), 88);
    rig.render(64);  // the 512 apply at sample 100; the queue is not read while the list is full
    EXPECT_EQ(rig.core.pendingCount(), 0);
    EXPECT_EQ(rig.core.events().count(), 88);
    EXPECT_EQ(rig.engine().eventsApplied, 512u);
    rig.render(64);
    EXPECT_EQ(rig.core.events().count(), 0);
    EXPECT_EQ(rig.engine().eventsApplied, 600u);
}

TEST(RenderCore, requestsBeyond4096FramesAreSilentPastTheLimit) {
    RenderRig rig;
    auto track = test::makeTrack(20000, 48000, [](int, std::int64_t) { return 0.25f; });
    rig.load(0, track.get());
    rig.mix(MixParam::assign, 0, 2);
    rig.send(EventKind::play);
    std::vector<float> big(5000, 1.0f), big2(5000, 1.0f);
    float* ch[2] = {big.data(), big2.data()};
    rig.core.render(5000, ch, 2);
    EXPECT_EQ(rig.core.sampleTime(), 4096);
    EXPECT_NEAR(big[4000], 0.25f, 1e-6f);
    for (int i = 4096; i < 5000; ++i) ASSERT_EQ(big[i], 0.0f) << i;
    EXPECT_EQ(rig.engine().sampleTime, 4096);
}

TEST(RenderCore, slowCallCountsAsOverload) {
    RenderRig rig;
    ProbeEffect probe(48000);
    rig.insert(-1, 0, &probe);
    // A call of 10 ms of audio is an overload only if it took longer than that: a fast one is not,
    // and one a starved machine held up past its audio's length is.
    rig.render(512);
    const EngineRenderState first = rig.engine();
    const std::uint32_t fastCallOverran = first.lastRenderNanos > 512ull * 1'000'000'000 / 48000 ? 1 : 0;
    EXPECT_EQ(first.overloads, fastCallOverran);
    probe.spinNanos = 3'000'000;  // 64 frames last 1.33 ms
    rig.render(64);
    const EngineRenderState s = rig.engine();
    EXPECT_EQ(s.overloads, fastCallOverran + 1);
    EXPECT_GE(s.lastRenderNanos, 3'000'000u);
    // The longest call of the two: the first may have been held up longer still.
    EXPECT_EQ(s.maxRenderNanos, std::max(first.maxRenderNanos, s.lastRenderNanos));
    EXPECT_EQ(s.renderCalls, 2u);
    rig.core.resetCountersForBenchmark();
    rig.render(1);
    EXPECT_EQ(rig.engine().renderCalls, 1u);
    EXPECT_EQ(rig.engine().overloads, 1u);  // the 1-frame call also overran
}

TEST(RenderCore, recordTapOverrunsWhenTheRingIsNotDrained) {
    RenderRig rig;
    rig.send(EventKind::recordTap, 0, 1);
    for (int i = 0; i < 129; ++i) rig.render(4096);
    EngineRenderState s = rig.engine();
    EXPECT_TRUE(s.recording);
    EXPECT_EQ(s.recordedFrames, 524288);
    EXPECT_EQ(s.recordOverruns, 64u);  // the 129th call's 64 chunks found no room
    std::vector<float> l(8192), r(8192);
    EXPECT_EQ(rig.core.recordRing().read(l.data(), r.data(), 8192), 8192);
    rig.render(4096);
    EXPECT_EQ(rig.engine().recordedFrames, 524288 + 4096);
    // Switching on again (also when on) starts counting afresh.
    rig.send(EventKind::recordTap, 0, 1);
    rig.render(64);
    s = rig.engine();
    EXPECT_EQ(s.recordOverruns, 0u);
    EXPECT_EQ(s.recordedFrames, 64);
    rig.send(EventKind::recordTap, 0, 0);
    rig.render(64);
    EXPECT_FALSE(rig.engine().recording);
}

TEST(RenderCore, deckEventsClampAndIgnoreAsTheyShould) {
    RenderRig rig;
    auto track = test::rampTrack(10000, 48000);
    rig.load(1, track.get());
    rig.apply();
    const DeckVoice& v = rig.core.voice(1);

    struct RateCase { EventKind kind; double a; double expected; };
    for (const RateCase c : {RateCase{EventKind::rate, 10, 4}, RateCase{EventKind::rate, 0, 0.05},
                             RateCase{EventKind::rate, std::nan(""), 0.05},
                             RateCase{EventKind::rate, std::numeric_limits<double>::infinity(), 0.05},
                             RateCase{EventKind::rate, 1.25, 1.25},
                             RateCase{EventKind::pitchRatio, 8, 4}, RateCase{EventKind::pitchRatio, 0.1, 0.25},
                             RateCase{EventKind::pitchRatio, std::nan(""), 0.25}}) {
        rig.send(c.kind, 1, c.a);
        rig.apply();
        const double got = c.kind == EventKind::rate ? v.targetRate : v.pitchRatio;
        EXPECT_EQ(got, c.expected) << int(c.kind) << " " << c.a;
    }

    struct LoopCase { double a, b; bool active; double start, end; };
    for (const LoopCase c : {LoopCase{1000, 1016, false, 0, 0}, LoopCase{1000, 1017, true, 1000, 1017},
                             LoopCase{-50, 400, true, 0, 400}, LoopCase{9000, 12000, true, 9000, 10000},
                             LoopCase{20000, 30000, false, 0, 0}, LoopCase{std::nan(""), 500, false, 0, 0}}) {
        rig.send(EventKind::loopExit, 1);
        rig.send(EventKind::loop, 1, 0, 0);  // nothing: b is not above a + 16
        rig.send(EventKind::loop, 1, c.a, c.b);
        rig.apply();
        EXPECT_EQ(v.loopActive, c.active) << c.a << "-" << c.b;
        if (c.active) {
            EXPECT_EQ(v.loopStart, c.start);
            EXPECT_EQ(v.loopEnd, c.end);
        }
    }
    // Deck events for a deck out of range and kinds 20 and above change nothing but count.
    const auto applied = rig.engine().eventsApplied;
    rig.send(EventKind::rate, 4, 2);
    rig.send(EventKind::rate, -1, 2);
    ControlEvent unknown = ControlEvent::make(EventKind::play, 1);
    unknown.kind = 20;
    rig.send(unknown);
    rig.apply();
    EXPECT_EQ(v.targetRate, 1.25);
    EXPECT_FALSE(v.playing);
    EXPECT_EQ(rig.engine().eventsApplied, applied + 3);
}

TEST(RenderCore, lentObjectsComeBackThroughNotices) {
    RenderRig rig;
    auto a = test::rampTrack(1000, 48000);
    auto b = test::rampTrack(1000, 48000);
    rig.load(2, nullptr);  // unloading an empty deck: no notice
    rig.load(2, a.get());
    rig.load(2, b.get());  // replaces a
    rig.load(2, nullptr);  // unloads b
    rig.apply();
    auto n = rig.notices();
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(n[0].kind, static_cast<std::uint16_t>(RenderNotice::Kind::trackReleased));
    EXPECT_EQ(n[0].deck, 2);
    EXPECT_EQ(n[0].pointer, a.get());
    EXPECT_EQ(n[1].pointer, b.get());

    auto u1 = EffectFactory::make(EffectKind::delay, 48000);
    auto u2 = EffectFactory::make(EffectKind::reverb, 48000);
    rig.insert(-1, 3, u1.get());  // into an empty slot: no notice
    rig.apply();
    EXPECT_TRUE(rig.notices().empty());
    EXPECT_EQ(rig.core.slot(35), u1.get());
    rig.insert(-1, 3, u2.get());
    rig.insert(-1, 3, nullptr);
    rig.apply();
    n = rig.notices();
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(n[0].kind, static_cast<std::uint16_t>(RenderNotice::Kind::effectReleased));
    EXPECT_EQ(n[0].deck, -1);
    EXPECT_EQ(n[0].pointer, u1.get());
    EXPECT_EQ(n[1].pointer, u2.get());
}

TEST(RenderCore, rackEventsMoveSwitchAndSetUnits) {
    RenderRig rig;
    auto u1 = EffectFactory::make(EffectKind::delay, 48000);
    auto u3 = EffectFactory::make(EffectKind::echo, 48000);
    rig.insert(1, 1, u1.get());
    rig.insert(1, 3, u3.get());
    rig.apply();
    auto move = [&](int index) {
        ControlEvent e = ControlEvent::make(EventKind::moveEffect, 1);
        e.index = index;
        rig.send(e);
        rig.apply();
    };
    move(0x0301);  // swaps slots 1 and 3 of deck 1: flat slots 9 and 11
    EXPECT_EQ(rig.core.slot(9), u3.get());
    EXPECT_EQ(rig.core.slot(11), u1.get());
    move(0x0801);  // slot 8 does not exist: ignored
    EXPECT_EQ(rig.core.slot(9), u3.get());

    auto slotEvent = [&](EventKind k, int index, double a) {
        ControlEvent e = ControlEvent::make(k, 1, a);
        e.index = index;
        rig.send(e);
        rig.apply();
    };
    slotEvent(EventKind::effectEnabled, 3, 1);
    EXPECT_TRUE(u1->enabled());
    slotEvent(EventKind::effectMix, 3, 7);
    EXPECT_EQ(u1->mix(), 1.0f);
    slotEvent(EventKind::effectMix, 3, std::nan(""));
    EXPECT_EQ(u1->mix(), 1.0f);
    slotEvent(EventKind::effectParameter, (1 << 8) | 3, 0.7);  // parameter 1 of slot 3
    EXPECT_FLOAT_EQ(u1->value(1), std::clamp(0.7f, u1->descriptor().params[1].min, u1->descriptor().params[1].max));
    slotEvent(EventKind::effectEnabled, 0, 1);  // empty slot: ignored
    slotEvent(EventKind::effectEnabled, 1, 1);
    EXPECT_TRUE(u3->enabled());
    rig.send(EventKind::bypassAllEffects);
    rig.apply();
    EXPECT_FALSE(u1->enabled());
    EXPECT_FALSE(u3->enabled());
}

TEST(RenderCore, voiceEndsAndBrakesBecomeNotices) {
    RenderRig rig;
    auto shortTrack = test::rampTrack(100, 48000);
    auto longTrack = test::rampTrack(100000, 48000);
    rig.load(0, shortTrack.get());
    rig.load(3, longTrack.get());
    rig.send(EventKind::play, 0);
    rig.send(EventKind::play, 3);
    rig.send(EventKind::brake, 3, 0.0);  // 20 ms
    rig.render(2048);
    const auto n = rig.notices();
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(n[0].kind, static_cast<std::uint16_t>(RenderNotice::Kind::reachedEnd));
    EXPECT_EQ(n[0].deck, 0);
    EXPECT_EQ(n[1].kind, static_cast<std::uint16_t>(RenderNotice::Kind::brakeFinished));
    EXPECT_EQ(n[1].deck, 3);
    EXPECT_FALSE(rig.deck(0).playing);
    EXPECT_EQ(rig.deck(0).position, 100.0);
    EXPECT_TRUE(rig.deck(0).loaded);
}

TEST(RenderCore, clockEventSetsTempoBeatAndAnchor) {
    RenderRig rig;
    rig.render(1000);
    rig.send(EventKind::clock, 0, 128, 4, 1500);
    rig.render(1000);
    EXPECT_EQ(rig.core.clockBPM(), 128.0);
    EXPECT_EQ(rig.core.clockBeat(), 4.0);
    EXPECT_EQ(rig.core.clockSample(), 1500);
    rig.send(EventKind::clock, 0, 400, 8, 0);  // tempo out of range stays; beat and anchor move
    rig.apply();
    EXPECT_EQ(rig.core.clockBPM(), 128.0);
    EXPECT_EQ(rig.core.clockBeat(), 8.0);
    EXPECT_EQ(rig.core.clockSample(), 2000);
}

TEST(RenderCore, pausedDeckReportsWhereItsAudioStopped) {
    RenderRig rig;
    auto track = test::rampTrack(100000, 48000);
    rig.load(0, track.get());
    rig.send(EventKind::play);
    rig.render(1000);
    rig.send(EventKind::pause);
    rig.render(500);
    const DeckRenderState d = rig.deck(0);
    EXPECT_FALSE(d.playing);
    EXPECT_EQ(d.position, 1000.0);
}

// A track holding +-1e6, infinities and NaN, played through every route with the limiter on and
// off, EQ, filter and effects in play: every device channel stays finite and within full scale,
// and once the damage has passed the decks sound again (no filter state kept the NaN).
TEST(RenderCore, wildSamplesNeverReachTheDevice) {
    auto track = test::makeTrack(48000, 48000, [](int ch, std::int64_t i) {
        if (i >= 4800 && i < 5200) {
            const float wild[] = {1e6f, -1e6f, std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
            return wild[(i + ch) % 5];
        }
        return 0.5f * static_cast<float>(std::sin(0.05 * double(i) + ch));
    });
    struct Route {
        std::int64_t ml, mr, cl, cr;
        bool split, limiter;
        double cueMix;
    };
    const Route routes[] = {
        {0, 1, 2, 3, false, true, 0},   {0, 1, 2, 3, false, false, 0}, {0, 1, 2, 3, false, false, 1},
        {2, 3, 0, 1, false, false, 0.5}, {0, 0, 1, 1, false, false, 0}, {0, 1, -1, -1, true, false, 0},
        {0, 1, -1, -1, true, true, 1},
    };
    for (const Route& r : routes) {
        RenderRig rig;
        rig.core.masterLeft = r.ml;
        rig.core.masterRight = r.mr;
        rig.core.cueLeft = r.cl;
        rig.core.cueRight = r.cr;
        auto reverb = EffectFactory::make(EffectKind::reverb, 48000);
        auto echo = EffectFactory::make(EffectKind::echo, 48000);
        for (int d = 0; d < 2; ++d) {
            rig.load(d, track.get());
            rig.send(EventKind::play, d);
            rig.mix(MixParam::cue, d, 1);
        }
        rig.mix(MixParam::eqLow, 0, 6);
        rig.mix(MixParam::resonance, 1, 8);
        rig.mix(MixParam::filterKnob, 1, -0.5);
        rig.mix(MixParam::gain, 1, 12);
        rig.mix(MixParam::crossfader, 0, 0.5);
        rig.mix(MixParam::limiterOn, 0, r.limiter ? 1 : 0);
        rig.mix(MixParam::splitCue, 0, r.split ? 1 : 0);
        rig.mix(MixParam::cueMix, 0, r.cueMix);
        rig.insert(0, 0, reverb.get());
        rig.insert(-1, 0, echo.get());
        for (int deck : {0, -1}) {
            ControlEvent on = ControlEvent::make(EventKind::effectEnabled, deck, 1);
            rig.send(on);
        }
        float lastPeak = 0;
        for (int call = 0; call < 20; ++call) {
            rig.render(2048);
            lastPeak = 0;
            for (std::size_t c = 0; c < rig.channels.size(); ++c) {
                for (std::int64_t i = 0; i < 2048; ++i) {
                    const float v = rig.channels[c][static_cast<std::size_t>(i)];
                    ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.0f)
                        << "route " << r.ml << r.mr << r.cl << r.cr << " channel " << c << " call " << call << ": " << v;
                }
            }
            for (std::int64_t i = 0; i < 2048; ++i)
                lastPeak = std::max(lastPeak, std::fabs(rig.channels[0][static_cast<std::size_t>(i)]));
        }
        EXPECT_GT(lastPeak, 0.05f) << "route " << r.ml << r.mr << r.cl << r.cr;
        rig.send(EventKind::pause, 0);
        rig.send(EventKind::pause, 1);
        rig.apply();
    }
}

// The output thread's callback around the render core, arming its thread for the allocation
// counter on the first call and disarming on request before the thread is stopped (std::thread
// frees its own state as the thread ends, which is no render call's doing).
struct ArmedCore {
    RenderCore* core = nullptr;
    std::atomic<std::int64_t> calls{0};
    std::atomic<bool> disarm{false};
    std::atomic<bool> disarmed{false};

    static void render(void* context, std::int64_t frameCount, float* const* channels,
                       std::int64_t channelCount) noexcept {
        auto* self = static_cast<ArmedCore*>(context);
        if (self->calls.load() == 0) test::armAllocationCounting(true);
        if (self->disarm.load() && !self->disarmed.load()) {
            test::armAllocationCounting(false);
            self->disarmed.store(true);
            return;
        }
        self->core->render(frameCount, channels, channelCount);
        self->calls.fetch_add(1);
    }
};

// A burst of control traffic of every family: effect parameters, mixes, switches and moves in
// every rack, bypass and re-enable, mixer parameters of every kind and a clock change. Drawn
// from `step` so each call sends something different.
void sendTraffic(RenderRig& rig, const std::vector<std::unique_ptr<EffectUnit>>& units, int step) {
    for (std::size_t u = 0; u < units.size(); ++u) {
        const int rack = static_cast<int>(u % 5) - 1;
        const int slot = static_cast<int>(u / 5);
        const auto& params = units[u]->descriptor().params;
        if (!params.empty()) {
            const int p = step % static_cast<int>(params.size());
            const auto& spec = params[static_cast<std::size_t>(p)];
            const float t = static_cast<float>((step * 7 + static_cast<int>(u) * 3) % 11) / 10.0f;
            ControlEvent e = ControlEvent::make(EventKind::effectParameter, rack, spec.min + t * (spec.max - spec.min));
            e.index = slot | (p << 8);
            rig.send(e);
        }
        ControlEvent mixEvent = ControlEvent::make(EventKind::effectMix, rack, (step + static_cast<int>(u)) % 2 ? 0.4 : 1.0);
        mixEvent.index = slot;
        rig.send(mixEvent);
    }
    const int rack = step % 5 - 1;
    ControlEvent move = ControlEvent::make(EventKind::moveEffect, rack);
    move.index = 0 | (1 << 8);
    rig.send(move);
    if (step % 7 == 3) rig.send(EventKind::bypassAllEffects);
    if (step % 7 == 5) {
        for (std::size_t u = 0; u < units.size(); ++u) {
            ControlEvent on = ControlEvent::make(EventKind::effectEnabled, static_cast<int>(u % 5) - 1, 1);
            on.index = static_cast<int>(u / 5);
            rig.send(on);
        }
    }
    const auto param = static_cast<MixParam>(step % mixParamCount);
    const double values[] = {-3, 0.5, 6, 0, 2500, 1, 4};
    rig.mix(param, step % 4, values[step % 7], 0.01);
    rig.send(EventKind::clock, 0, 120 + step % 9, step * 0.25);
}

// The render path touches no heap, neither taking nor giving back memory: four decks playing
// (two under key lock, one of them looping and one running off the end of its track while
// stretching, one deck pitched and one in reverse), every one of the 18 effect kinds in the deck
// and master racks, events of every family, the record tap and meters; then the same core driven
// by the real output thread on ALSA's null device while the traffic goes on.
TEST(RenderCore, renderingDoesNotAllocate) {
    test::AlsaTestConfig::install();
    RenderRig rig;
    std::vector<std::unique_ptr<TrackBuffer>> tracks;
    for (int d = 0; d < 4; ++d) {
        // Deck 3's track is short, so it ends while key lock stretches it.
        const std::int64_t frames = d == 3 ? 30000 : 96000;
        tracks.push_back(test::makeTrack(frames, d == 3 ? 44100 : 48000, test::sine(220 * (d + 1), 330, 48000)));
    }
    std::vector<std::unique_ptr<EffectUnit>> units;
    for (EffectKind k : allEffectKinds) units.push_back(EffectFactory::make(k, 48000));
    auto spare = test::rampTrack(1000, 48000);

    {
        kova::test::AllocationScope scope;
        for (int d = 0; d < 4; ++d) {
            rig.load(d, tracks[static_cast<std::size_t>(d)].get());
            rig.send(EventKind::play, d);
        }
        for (int d : {0, 3}) {
            rig.send(EventKind::keylock, d, 1);
            rig.send(EventKind::rate, d, 1.08);
        }
        rig.send(EventKind::loop, 0, 1000, 9000);
        rig.send(EventKind::pitchRatio, 1, 1.5);
        rig.send(EventKind::reverse, 2, 1);
        rig.send(EventKind::seek, 2, 90000);
        // Units spread over all five racks: unit u in rack u % 5 (deck u % 5 - 1), slot u / 5.
        for (std::size_t u = 0; u < units.size(); ++u) {
            const int rack = static_cast<int>(u % 5) - 1;
            rig.insert(rack, static_cast<int>(u / 5), units[u].get());
            ControlEvent on = ControlEvent::make(EventKind::effectEnabled, rack, 1);
            on.index = static_cast<int>(u / 5);
            rig.send(on);
        }
        rig.mix(MixParam::eqLow, 0, -30, 0.1);
        rig.mix(MixParam::filterKnob, 1, 0.6, 0.2);
        rig.mix(MixParam::fourBand, 0, 4);
        rig.mix(MixParam::crossfader, 0, 0.2, 0.5);
        rig.mix(MixParam::cue, 3, 1);
        rig.send(EventKind::recordTap, 0, 1);
        rig.send(EventKind::brake, 1, 0.3, 0, 20000);
        bool reachedEnd = false;
        for (int i = 0; i < 48; ++i) {
            sendTraffic(rig, units, i);
            rig.render(i % 3 == 0 ? 4096 : 256);
            if (i == 40) rig.load(3, spare.get());
            while (auto n = rig.core.notices().pop()) {
                if (n->kind == static_cast<std::uint16_t>(RenderNotice::Kind::reachedEnd) && n->deck == 3) reachedEnd = true;
            }
        }
        EXPECT_EQ(scope.count(), 0u) << "heap operations on the render path";
        EXPECT_TRUE(reachedEnd) << "the stretched deck ran off its track";
        EXPECT_TRUE(rig.deck(0).loopActive);
        EXPECT_GT(rig.engine().masterPeakL, 0.0f);
    }

    // The real output thread: only its own thread is armed; this thread keeps sending.
    ArmedCore armed;
    armed.core = &rig.core;
    AudioOutput output;
    const std::size_t before = test::allocationCount();
    output.start(RenderTarget{48000, &ArmedCore::render, &armed}, AudioDevices::idForUID("null"), 256);
    const auto limit = std::chrono::steady_clock::now() + test::hangLimit();
    for (int i = 0; armed.calls.load() < 40 && std::chrono::steady_clock::now() < limit; ++i) {
        sendTraffic(rig, units, i);
        while (rig.core.notices().pop()) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    armed.disarm.store(true);
    while (!armed.disarmed.load() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const std::size_t counted = test::allocationCount() - before;
    output.stop();
    EXPECT_GE(armed.calls.load(), 40);
    EXPECT_TRUE(armed.disarmed.load());
    EXPECT_EQ(counted, 0u) << "heap operations on the output thread";
}

}  // namespace
}  // namespace kova
