#pragma once

#include "engine/AudioOutput.h"

namespace kova {

// The output's device layer over ALSA: devices from AudioDevices, streams as ALSA PCM
// playback handles fed by a thread of our own.
//
// Design: open() configures the PCM (interleaved; 32-bit float when the device takes it, else
// 32-, 24- or 16-bit integers filled by saturating conversion) and returns a stopped stream.
// start() allocates every buffer and launches the render thread, which asks for SCHED_FIFO
// (kept at normal priority when the system refuses), renders one period at a time, converts it
// and writes it without blocking, waiting on the PCM in short slices so that stop() is never
// held up by a stalled device. A plug-in that blocks inside its write all the same (ALSA's file
// plug-in writing to a pipe nobody reads) is let go by stop() after a while: the thread renders
// nothing more and closes the device once the write returns, and the stream reads as lost. A
// device that consumes faster than real time (the "null" PCM)
// is paced by the clock so that it behaves like a sound card. Under-runs are recovered and
// counted; an unrecoverable error (the device was unplugged) ends the thread and marks the
// stream lost.
class AlsaDeviceProvider final : public AudioDeviceProvider {
public:
    // The name of each stream's render thread, as the system lists it.
    static constexpr const char* renderThreadName = "kova.render";

    std::vector<AudioDeviceInfo> outputs() override;
    std::optional<std::uint32_t> defaultOutputID() override;
    std::optional<AudioDeviceInfo> info(std::uint32_t id) override;
    bool setSampleRate(std::uint32_t id, double rate) override;
    void setBufferFrames(std::uint32_t id, int frames) override;
    OpenedStream open(const AudioDeviceInfo& device, const StreamFormat& format) override;
};

// Saturating conversions of the render output to the device's integer formats; NaN gives 0.
std::int32_t floatToInt32(float x) noexcept;
std::int32_t floatToInt24(float x) noexcept;  // in the low 24 bits, sign-extended
std::int16_t floatToInt16(float x) noexcept;

}  // namespace kova
