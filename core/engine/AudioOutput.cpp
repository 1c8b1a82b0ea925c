/*
 * Runs one device stream at a time and connects it to a render callback. Starting has two halves:
 * prepare() chooses the device, sets its rate and period and opens a stream, then the private
 * start() stops the old stream and sets the new one going. The overloads for RenderCore wrap the
 * core in a RenderTarget and take the same path. stop() ends the stream and keeps its under-run
 * count for the total.
 */
#include "engine/AudioOutput.h"

#include "engine/RenderCore.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kova {

// The text is built once here, so what() can return a pointer into it without allocating.
AudioOutputError::AudioOutputError(Kind kind, std::string step, std::int32_t status)
    : kind_(kind), step_(std::move(step)), status_(status) {
    switch (kind_) {
    case Kind::coreAudio:
        description_ = "ALSA failed to " + step_ + " (error " + std::to_string(status_) + ").";
        break;
    case Kind::noDevice:
        description_ = "No audio output device is available.";
        break;
    }
}

AudioOutputError AudioOutputError::coreAudio(std::string step, std::int32_t status) {
    return AudioOutputError(Kind::coreAudio, std::move(step), status);
}

AudioOutputError AudioOutputError::noDevice() { return AudioOutputError(Kind::noDevice, "", 0); }

// Two noDevice errors are equal whatever else they hold; the others must agree in step and status.
bool AudioOutputError::operator==(const AudioOutputError& other) const noexcept {
    if (kind_ != other.kind_) return false;
    switch (kind_) {
    case Kind::noDevice:
        return true;
    case Kind::coreAudio:
        return step_ == other.step_ && status_ == other.status_;
    }
    return false;
}

// The list is empty when there is no default device or its details cannot be read.
std::vector<AudioDeviceInfo> AudioDeviceProvider::outputs() {
    std::vector<AudioDeviceInfo> list;
    if (auto id = defaultOutputID())
        if (auto device = info(*id)) list.push_back(std::move(*device));
    return list;
}

AudioOutput::AudioOutput(std::unique_ptr<AudioDeviceProvider> provider)
    : provider_(std::move(provider)) {}

// Stopping joins the render thread before the members it depends on are destroyed.
AudioOutput::~AudioOutput() { stop(); }

void AudioOutput::start(const RenderTarget& target, std::optional<std::uint32_t> deviceID,
                        int bufferFrames) {
    // The running stream is closed before the device is given a new rate and period.
    stop();
    if (target.render == nullptr) {
        // The device is still fitted first, as a start that fails later leaves it.
        prepareDevice(target.sampleRate, deviceFor(deviceID), bufferFrames);
        throw AudioOutputError::coreAudio("install the render callback", -1);
    }
    start(target, prepare(target.sampleRate, deviceID, bufferFrames));
}

// An explicit id that the device layer does not know is an error; it does not fall back to the
// default device.
AudioDeviceInfo AudioOutput::deviceFor(std::optional<std::uint32_t> deviceID) {
    std::optional<std::uint32_t> id = deviceID ? deviceID : provider_->defaultOutputID();
    if (!id) throw AudioOutputError::noDevice();
    std::optional<AudioDeviceInfo> info = provider_->info(*id);
    if (!info) throw AudioOutputError::noDevice();
    return std::move(*info);
}

AudioDeviceInfo AudioOutput::prepareDevice(double sampleRate, AudioDeviceInfo info, int bufferFrames) {
    if (info.outputChannels < 1) throw AudioOutputError::noDevice();
    // A difference of up to 1 Hz counts as the same rate, which spares the device a needless
    // change.
    if (std::abs(info.currentSampleRate - sampleRate) > 1.0) {
        if (!provider_->setSampleRate(info.id, sampleRate)) {
            throw AudioOutputError::coreAudio(
                "set the sample rate to " + std::to_string(std::llround(sampleRate)) + " Hz", -1);
        }
        info.currentSampleRate = sampleRate;
    }

    // With a range of 256 to 8192, a request for 100 gives 256, and one for 8000 gives 8000, which
    // the next line cuts to 4096.
    int frames = std::min(info.bufferFrameRange.upper, std::max(bufferFrames, info.bufferFrameRange.lower));
    frames = std::min(frames, maxFrames);
    provider_->setBufferFrames(info.id, frames);
    // The device opens with the rate and period just set: the stream it opens reports what the
    // device really took.
    info.bufferFrames = frames;
    return info;
}

AudioOutput::Prepared AudioOutput::prepare(double sampleRate, std::optional<std::uint32_t> deviceID,
                                           int bufferFrames) {
    return prepare(sampleRate, deviceFor(deviceID), bufferFrames);
}

AudioOutput::Prepared AudioOutput::prepare(double sampleRate, const AudioDeviceInfo& device, int bufferFrames) {
    AudioDeviceInfo info = prepareDevice(sampleRate, device, bufferFrames);
    StreamFormat format;
    format.sampleRate = sampleRate;
    format.channels = std::min(info.outputChannels, maxChannels);
    // The lower bound of 1 matters when the device reports a range whose upper end is 0.
    format.bufferFrames = std::clamp(info.bufferFrames, 1, maxFrames);

    OpenedStream opened = provider_->open(info, format);
    // A provider that names no failed step gets a general one with status -1, so the error text
    // stays complete.
    if (!opened.stream) {
        throw AudioOutputError::coreAudio(opened.failedStep.empty() ? "find the output unit" : opened.failedStep,
                                          opened.failedStep.empty() ? -1 : opened.status);
    }
    return Prepared{std::move(opened.stream), std::move(info), format.channels, sampleRate};
}

// The members are updated only after the new stream has started. If it fails, the old stream is
// already gone and the output stays stopped.
void AudioOutput::start(const RenderTarget& target, Prepared prepared) {
    stop();
    if (int status = prepared.stream->start(target); status != 0) {
        prepared.stream->stop();
        throw AudioOutputError::coreAudio("start the device", status);
    }
    stream_ = std::move(prepared.stream);
    device_ = std::move(prepared.device);
    channelCount_ = prepared.channels;
    // Pairs with the acquire load in isRunning(): a thread that sees true also sees the writes
    // made before it.
    running_.store(true, std::memory_order_release);
}

namespace {

// Turns the untyped context back into the core; it must be the same pointer the overloads below
// store.
void renderCore(void* context, std::int64_t frameCount, float* const* channels, std::int64_t channelCount) noexcept {
    static_cast<RenderCore*>(context)->render(frameCount, channels, channelCount);
}

}  // namespace

void AudioOutput::start(RenderCore& core, std::optional<std::uint32_t> deviceID, int bufferFrames) {
    start(RenderTarget{core.sampleRate(), &renderCore, &core}, deviceID, bufferFrames);
}

void AudioOutput::start(RenderCore& core, Prepared prepared) {
    start(RenderTarget{core.sampleRate(), &renderCore, &core}, std::move(prepared));
}

void AudioOutput::stop() {
    if (stream_) {
        stream_->stop();
        // The count is read after the thread has stopped, so it is final, and before the stream is
        // destroyed.
        retiredXruns_ += stream_->xruns();
        stream_.reset();
    }
    // Release: the render thread has been joined, so whoever sees "not running" may render.
    running_.store(false, std::memory_order_release);
}

std::uint32_t AudioOutput::xruns() const { return stream_ ? stream_->xruns() : 0u; }

// If two earlier streams ended with 3 and 2 under-runs and the current one has 1, the total is 6.
std::uint32_t AudioOutput::totalXruns() const { return retiredXruns_ + xruns(); }

bool AudioOutput::deviceLost() const { return stream_ ? stream_->deviceLost() : false; }

}  // namespace kova
