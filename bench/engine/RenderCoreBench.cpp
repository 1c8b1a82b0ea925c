// Real-time factor of the render core: seconds of audio rendered per second of CPU.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "dsp/EffectFactory.h"
#include "engine/ControlEvent.h"
#include "engine/EngineTestAudio.h"
#include "engine/RenderCore.h"

namespace kova {
namespace {

// Decks loaded and set playing, with effects if asked. The constructor only queues events and
// renders nothing. Those events carry raw pointers, so `tracks` and `units` own the objects and
// must keep them as long as the core renders; when either vector grows, the unique_ptrs move but
// the objects stay where they are.
struct Rig {
    Rig(int decks, bool keylock, bool effects) : core(48000) {
        for (int d = 0; d < decks; ++d) {
            // Even decks get a track at the core's own 48 kHz, odd decks one at 44.1 kHz, so both
            // the two-deck and the four-deck runs mix the two source rates.
            tracks.push_back(test::makeTrack(48000 * 60, d % 2 ? 44100 : 48000, test::sine(110.0 * (d + 1), 165, 48000)));
            ControlEvent load = ControlEvent::make(EventKind::setTrack, d);
            load.pointer = tracks.back().get();
            core.events().push(load);
            // Decks 0 to 3 get rates 1.00, 1.02, 1.04 and 1.06, so only deck 0 runs at its track's
            // own speed.
            core.events().push(ControlEvent::make(EventKind::rate, d, 1.0 + 0.02 * d));
            if (keylock) core.events().push(ControlEvent::make(EventKind::keylock, d, 1));
            core.events().push(ControlEvent::make(EventKind::play, d));
            core.events().push(ControlEvent::mix(MixParam::eqLow, d, -3));
            core.events().push(ControlEvent::mix(MixParam::filterKnob, d, 0.3));
        }
        if (effects) {
            const EffectKind kinds[] = {EffectKind::reverb, EffectKind::delay, EffectKind::flanger, EffectKind::phaser};
            for (int d = 0; d < decks; ++d) {
                // Deck d takes kind d % 4: two decks use just the reverb and the delay, four decks
                // use each kind once.
                units.push_back(EffectFactory::make(kinds[d % 4], 48000));
                ControlEvent insert = ControlEvent::make(EventKind::insertEffect, d);
                insert.pointer = units.back().get();
                core.events().push(insert);
                core.events().push(ControlEvent::make(EventKind::effectEnabled, d, 1));
            }
            units.push_back(EffectFactory::make(EffectKind::compressor, 48000));
            // Target -1 is the master rack; decks count from 0.
            ControlEvent insert = ControlEvent::make(EventKind::insertEffect, -1);
            insert.pointer = units.back().get();
            core.events().push(insert);
            core.events().push(ControlEvent::make(EventKind::effectEnabled, -1, 1));
        }
        // 4096 frames per channel is the most one render() may ask for; the registered runs ask
        // for 256. The pointers are taken after assign(), which allocates the storage they point
        // to.
        for (auto& b : out) b.assign(4096, 0.0f);
        ptrs = {out[0].data(), out[1].data()};
    }
    void render(std::int64_t frames) {
        core.render(frames, ptrs.data(), 2);
        // Notices are thrown away, but the queue is emptied after each render so that they don't
        // pile up over a long run. This drain is part of the measured time.
        while (core.notices().pop()) {
        }
    }
    RenderCore core;
    std::vector<std::unique_ptr<TrackBuffer>> tracks;
    std::vector<std::unique_ptr<EffectUnit>> units;
    std::vector<float> out[2];
    std::vector<float*> ptrs;
};

void renderCore(benchmark::State& state, int decks, bool keylock, bool effects) {
    // Built before the loop, so synthesising the 60-second tracks stays out of the measurement.
    Rig rig(decks, keylock, effects);
    const std::int64_t frames = state.range(0);
    std::int64_t rendered = 0;
    for (auto _ : state) {
        rig.render(frames);
        rendered += frames;
        // At the fastest rate, 1.06, 50 s of output uses 53 s of source, still short of the 60 s a
        // 48 kHz track holds. The check runs after a render, so the threshold needs that spare
        // room.
        if (rig.core.sampleTime() > 48000 * 50) {  // stay inside the tracks
            state.PauseTiming();
            for (int d = 0; d < decks; ++d) rig.core.events().push(ControlEvent::make(EventKind::seek, d, 0));
            state.ResumeTiming();
        }
    }
    // kIsRate divides the seconds rendered by the elapsed time: 1000 renders of 256 frames are
    // 5.33 s of audio, and if they take 0.05 s the factor is about 107.
    state.counters["realtime_factor"] = benchmark::Counter(double(rendered) / 48000.0, benchmark::Counter::kIsRate);
}

void BM_RenderCore_2DecksEffects(benchmark::State& s) { renderCore(s, 2, false, true); }
void BM_RenderCore_4DecksEffects(benchmark::State& s) { renderCore(s, 4, false, true); }
void BM_RenderCore_4DecksKeyLock(benchmark::State& s) { renderCore(s, 4, true, false); }
void BM_RenderCore_4DecksKeyLockEffects(benchmark::State& s) { renderCore(s, 4, true, true); }
// Every rack full: four key-locked decks at rate 1.08, all 32 deck slots and the 8 master slots
// holding the eight costliest effect kinds (measured by bench_dsp), all switched on.
struct FullRackRig {
    FullRackRig() : core(48000) {
        // The array is sized by rackSlotCount, so a smaller count fails to compile, while a larger
        // one would silently fill the added slots with the zero-valued kind. Extend the list along
        // with the count.
        const EffectKind heaviest[RenderCore::rackSlotCount] = {
            EffectKind::reverb, EffectKind::chorus,     EffectKind::distortion, EffectKind::flanger,
            EffectKind::phaser, EffectKind::compressor, EffectKind::echo,       EffectKind::noise};
        for (int d = 0; d < RenderCore::deckCount; ++d) {
            tracks.push_back(test::makeTrack(48000 * 60, d % 2 ? 44100 : 48000, test::sine(110.0 * (d + 1), 165, 48000)));
            ControlEvent load = ControlEvent::make(EventKind::setTrack, d);
            load.pointer = tracks.back().get();
            core.events().push(load);
            core.events().push(ControlEvent::make(EventKind::keylock, d, 1));
            core.events().push(ControlEvent::make(EventKind::rate, d, 1.08));
            core.events().push(ControlEvent::make(EventKind::play, d));
        }
        // Starts at -1 to take in the master rack: five racks of eight slots make 40 units.
        for (int rack = -1; rack < RenderCore::deckCount; ++rack) {
            for (int s = 0; s < RenderCore::rackSlotCount; ++s) {
                units.push_back(EffectFactory::make(heaviest[s], 48000));
                ControlEvent insert = ControlEvent::make(EventKind::insertEffect, rack);
                // Both the insert and the enable must name slot s, since the two events are
                // matched only by rack and index.
                insert.index = s;
                insert.pointer = units.back().get();
                core.events().push(insert);
                ControlEvent on = ControlEvent::make(EventKind::effectEnabled, rack, 1);
                on.index = s;
                core.events().push(on);
            }
        }
        for (auto& b : out) b.assign(4096, 0.0f);
        ptrs = {out[0].data(), out[1].data()};
    }
    RenderCore core;
    std::vector<std::unique_ptr<TrackBuffer>> tracks;
    std::vector<std::unique_ptr<EffectUnit>> units;
    std::vector<float> out[2];
    std::vector<float*> ptrs;
};

void BM_RenderCore_4DecksKeyLockFullRacks(benchmark::State& state) {
    FullRackRig rig;
    const std::int64_t frames = state.range(0);
    std::int64_t rendered = 0;
    for (auto _ : state) {
        rig.core.render(frames, rig.ptrs.data(), 2);
        while (rig.core.notices().pop()) {
        }
        rendered += frames;
        // All decks run at 1.08 here, so 50 s of output uses 54 s of source, within the 60 s of
        // the shortest track.
        if (rig.core.sampleTime() > 48000 * 50) {  // stay inside the tracks
            state.PauseTiming();
            for (int d = 0; d < RenderCore::deckCount; ++d) rig.core.events().push(ControlEvent::make(EventKind::seek, d, 0));
            state.ResumeTiming();
        }
    }
    state.counters["realtime_factor"] = benchmark::Counter(double(rendered) / 48000.0, benchmark::Counter::kIsRate);
}

// The argument is the frames per render call: 256 frames at 48 kHz are 5.33 ms of audio, the time
// a live callback of that size would have.
BENCHMARK(BM_RenderCore_2DecksEffects)->Arg(256);
BENCHMARK(BM_RenderCore_4DecksEffects)->Arg(256);
BENCHMARK(BM_RenderCore_4DecksKeyLock)->Arg(256);
BENCHMARK(BM_RenderCore_4DecksKeyLockEffects)->Arg(256);
BENCHMARK(BM_RenderCore_4DecksKeyLockFullRacks)->Arg(256);

}  // namespace
}  // namespace kova
