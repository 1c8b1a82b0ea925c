#pragma once

// A render core with device channel buffers and helpers to send events, for the engine tests.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/EffectUnit.h"
#include "engine/ControlEvent.h"
#include "engine/RenderCore.h"
#include "engine/TrackBuffer.h"

namespace kova::test {

struct RenderRig {
    explicit RenderRig(double rate = 48000, int channelCount = 4) : core(rate), channels(channelCount) {
        for (auto& c : channels) c.assign(RenderCore::maxFrames + 1024, 0.0f);
        for (std::size_t i = 0; i < channels.size(); ++i) pointers.push_back(channels[i].data());
    }

    void send(const ControlEvent& e) { ASSERT_TRUE(core.events().push(e)); }
    void send(EventKind k, int deck = 0, double a = 0, double b = 0, std::int64_t at = 0) {
        send(ControlEvent::make(k, deck, a, b, at));
    }
    void mix(MixParam p, int deck, double a, double ramp = 0) { send(ControlEvent::mix(p, deck, a, ramp)); }
    void load(int deck, const TrackBuffer* track) {
        ControlEvent e = ControlEvent::make(EventKind::setTrack, deck);
        e.pointer = const_cast<TrackBuffer*>(track);
        send(e);
    }
    void insert(int deck, int slot, EffectUnit* unit) {
        ControlEvent e = ControlEvent::make(EventKind::insertEffect, deck);
        e.index = slot;
        e.pointer = unit;
        send(e);
    }
    // Applies every event that is due now without rendering a frame.
    void apply() { core.render(0, nullptr, 0); }
    void render(std::int64_t frames) {
        core.render(frames, pointers.data(), static_cast<std::int64_t>(pointers.size()));
    }
    std::vector<RenderNotice> notices() {
        std::vector<RenderNotice> out;
        while (auto n = core.notices().pop()) out.push_back(*n);
        return out;
    }
    EngineRenderState engine() { return core.engineState().read()[0]; }
    DeckRenderState deck(int d) { return core.deckStates().read()[static_cast<std::size_t>(d)]; }

    RenderCore core;
    std::vector<std::vector<float>> channels;
    std::vector<float*> pointers;
};

// An effect that does nothing audible but records the size of every block it is driven with
// and can stand still for a while to make a render call slow. Off by default, so the render
// core drives it through observeBypassed.
class ProbeEffect final : public EffectUnit {
public:
    explicit ProbeEffect(double rate) : EffectUnit(EffectKind::gate, rate) {}
    std::array<int, 1024> blocks{};
    int blockCount = 0;
    std::int64_t spinNanos = 0;

protected:
    void observeBypassed(const float*, const float*, int frames) noexcept override { note(frames); }
    void processWet(float*, float*, int frames) noexcept override { note(frames); }

private:
    void note(int frames) noexcept {
        if (blockCount < static_cast<int>(blocks.size())) blocks[static_cast<std::size_t>(blockCount++)] = frames;
        if (spinNanos > 0) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(spinNanos);
            while (std::chrono::steady_clock::now() < until) {
            }
        }
    }
};

}  // namespace kova::test
