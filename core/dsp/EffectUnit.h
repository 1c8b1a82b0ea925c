#pragma once

#include "dsp/EffectCatalog.h"

#include <memory>
#include <vector>

namespace kova {

// Base of every effect: parameter values, the enable switch, the wet/dry mix with its
// click-free wet-gain ramp (a full 0 -> 1 move takes 12 ms), the transport handed in by the
// render core, and the dry copy of the block.
//
// Design: a unit is built on a control thread (EffectFactory), where it allocates every buffer it
// will ever use; it is then handed to the render thread, which alone calls render, setParameter,
// setMix, setEnabled and setTransport; it is released on a control thread once the render thread
// has handed it back. Every operation below the constructor is safe on the render thread: none
// allocates, locks, logs, throws or waits.
class EffectUnit {
public:
    // Largest block one render call processes; longer calls process only the first maxBlock frames.
    static constexpr int maxBlock = 4096;

    virtual ~EffectUnit() = default;
    EffectUnit(const EffectUnit&) = delete;
    EffectUnit& operator=(const EffectUnit&) = delete;
    EffectUnit(EffectUnit&&) = delete;
    EffectUnit& operator=(EffectUnit&&) = delete;

    EffectKind kind() const noexcept { return descriptor_.kind; }
    const EffectDescriptor& descriptor() const noexcept { return descriptor_; }
    float sampleRate() const noexcept { return sampleRate_; }

    // Current parameter values, index = position in descriptor().params.
    int parameterCount() const noexcept { return static_cast<int>(descriptor_.params.size()); }
    const float* values() const noexcept { return values_.data(); }
    float value(int index) const noexcept { return values_[static_cast<std::size_t>(index)]; }

    bool enabled() const noexcept { return enabled_; }
    float mix() const noexcept { return mix_; }
    float bpm() const noexcept { return bpm_; }
    double beatPosition() const noexcept { return beatPosition_; }
    float wetGain() const noexcept { return wetGain_; }
    // Enabled, or still fading its wet signal out.
    bool isActive() const noexcept { return enabled_ || wetGain_ > 0.0f; }

    // Processes min(frames, maxBlock) frames of both channels in place. Render thread.
    void render(float* left, float* right, int frames) noexcept;

    // Most units one renderGroup call takes.
    static constexpr int maxGroup = 4;
    // render() of units[k] over lefts[k] and rights[k] for every k < count, with the very results
    // of calling it unit after unit; the units must be distinct and of one kind, and count at
    // most maxGroup (a call outside these terms renders unit after unit). Kinds whose sample
    // loop is one long serial chain run the units' chains side by side, so that the processor
    // overlaps them. Render thread.
    static void renderGroup(EffectUnit* const* units, float* const* lefts, float* const* rights, int count,
                            int frames) noexcept;

    // Ignores an index out of range and a non-finite value; otherwise clamps to the parameter's
    // range, stores it and lets the effect update its derived state. Render thread.
    void setParameter(int index, float value) noexcept;
    // Ignores a non-finite value; otherwise stores it clamped to 0 ... 1. Render thread.
    void setMix(float mix) noexcept;
    // Switching on a unit that is off first lets it prepare (the beat repeat captures). Render thread.
    void setEnabled(bool enabled) noexcept;
    // Takes the tempo only when finite and strictly between 20 and 400 bpm; the beat position of
    // the next block's start always. Called before every render. Render thread.
    void setTransport(double bpm, double beatPosition) noexcept;

    // beats * 60 / bpm.
    double secondsForBeats(double beats) const noexcept { return beats * 60.0 / static_cast<double>(bpm_); }

    // Clears audio state (delay lines, filter states). Render thread.
    virtual void reset() noexcept {}

protected:
    // Allocates (control thread): values, dry copies.
    EffectUnit(EffectKind kind, double sampleRate);

    // Replace both buffers in place with the fully wet signal.
    virtual void processWet(float* left, float* right, int frames) noexcept;
    // processWet of every unit of a group (2 ... maxGroup distinct units of this unit's kind,
    // this one among them); by default one after another.
    virtual void processWetGroup(EffectUnit* const* units, float* const* lefts, float* const* rights, int count,
                                 int frames) noexcept;
    // After setParameter stored a value (also when it did not change).
    virtual void parameterChanged(int index) noexcept;
    // While silent: watch the input without changing it.
    virtual void observeBypassed(const float* left, const float* right, int frames) noexcept;
    // Before a unit that is off switches on.
    virtual void willEnable() noexcept;
    // Once the unit is off and its wet gain has landed on 0.
    virtual void didFadeOut() noexcept;

private:
    enum class Pass { bypassed, fullyWet, mixed };
    // The part of render before processWet: bypass, or the conditioned dry copy for a mix.
    Pass beginPass(float* left, float* right, int frames) noexcept;
    // The part after processWet: the wet/dry mix and its ramp.
    void finishMixedPass(float* left, float* right, int frames) noexcept;

    const EffectDescriptor& descriptor_;
    float sampleRate_;
    std::vector<float> values_;
    bool enabled_ = false;
    float mix_;
    float bpm_ = 120.0f;
    double beatPosition_ = 0.0;
    float wetGain_ = 0.0f;
    std::vector<float> dryL_;
    std::vector<float> dryR_;
    float rampPerSample_;
};

}  // namespace kova
