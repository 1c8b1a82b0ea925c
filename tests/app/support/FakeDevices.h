/*
 * An audio device provider that lives in memory and answers from a State it shares with the test.
 * The test fills the State, usually through standard(), hands it to the provider and may keep its
 * own pointer to change the devices later. open() runs the test's hook, then either refuses the
 * device or returns a Stream, whose start() calls the render target once. State has no lock, so it
 * should change only while no other thread is using the provider.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/AudioOutput.h"

namespace kova::test {

// Devices this machine does not have: a four-channel interface, a Bluetooth speaker and one
// that refuses to open. Streams render one block when started.
class FakeDevices final : public AudioDeviceProvider {
public:
    struct State {
        std::vector<AudioDeviceInfo> devices;
        // Matched against a device's uid, not its id or name.
        std::string refusing;
        // Runs on the opening thread before a device opens (a test holds the open with it).
        std::function<void()> beforeOpen;
    };
    explicit FakeDevices(std::shared_ptr<State> state) : state_(std::move(state)) {}

    // Each call builds a new State, so one test's changes do not reach another's.
    static std::shared_ptr<State> standard() {
        auto state = std::make_shared<State>();
        auto make = [](std::uint32_t id, std::string uid, std::string name, std::string transport,
                       int channels, bool isDefault) {
            AudioDeviceInfo d;
            d.id = id;
            d.uid = std::move(uid);
            d.name = std::move(name);
            d.transport = std::move(transport);
            d.outputChannels = channels;
            d.sampleRates = {44100, 48000};
            d.currentSampleRate = 48000;
            // At 48000 Hz, 256 frames last about 5.3 ms and the 96 frames of latency 2 ms.
            d.bufferFrames = 256;
            d.latencyFrames = 96;
            d.isDefault = isDefault;
            return d;
        };
        state->devices = {make(1, "fake:interface", "Studio Interface", "USB", 4, true),
                          make(2, "fake:speaker", "Speaker", "Bluetooth", 2, false),
                          make(3, "fake:broken", "Broken", "USB", 2, false)};
        state->refusing = "fake:broken";
        return state;
    }

    std::vector<AudioDeviceInfo> outputs() override { return state_->devices; }
    std::optional<std::uint32_t> defaultOutputID() override {
        // The first device marked default wins; with none marked the answer is empty.
        for (const AudioDeviceInfo& d : state_->devices)
            if (d.isDefault) return d.id;
        return std::nullopt;
    }
    std::optional<AudioDeviceInfo> info(std::uint32_t id) override {
        for (const AudioDeviceInfo& d : state_->devices)
            if (d.id == id) return d;
        return std::nullopt;
    }
    // Accepts the rate without storing it, so info() goes on reporting the device's listed
    // currentSampleRate.
    bool setSampleRate(std::uint32_t, double) override { return true; }
    void setBufferFrames(std::uint32_t, int) override {}

    class Stream final : public OutputStream {
    public:
        explicit Stream(StreamFormat format) : format_(format) {}
        int start(const RenderTarget& target) override {
            // One zeroed buffer per channel: a format of 4 channels and 256 frames gives four
            // arrays of 256 floats. They are local, so the render target must not keep the
            // pointers after its call.
            std::vector<std::vector<float>> buffers(
                static_cast<std::size_t>(format_.channels),
                std::vector<float>(static_cast<std::size_t>(format_.bufferFrames)));
            std::vector<float*> pointers;
            for (auto& b : buffers) pointers.push_back(b.data());
            // Runs on the caller's thread, so the block is already rendered when start() returns.
            target.render(target.context, format_.bufferFrames, pointers.data(), format_.channels);
            return 0;
        }
        void stop() override {}
        std::uint32_t xruns() const override { return 0; }
        bool deviceLost() const override { return false; }

    private:
        StreamFormat format_;
    };

    OpenedStream open(const AudioDeviceInfo& device, const StreamFormat& format) override {
        // Called before the refusal is decided, so a test can also hold an open that is going to
        // fail.
        if (state_->beforeOpen) state_->beforeOpen();
        OpenedStream result;
        if (device.uid == state_->refusing) {
            result.failedStep = "open the device";
            result.status = -16;
            return result;
        }
        // The format is taken as asked and is not compared with the device's channels or rates.
        result.stream = std::make_unique<Stream>(format);
        return result;
    }

private:
    std::shared_ptr<State> state_;
};

}  // namespace kova::test
