#include "midi/MIDIMonitorBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace kova;

// The receive thread appends while the screen's pump takes; every id is seen at most once, in
// increasing order, and the buffer never holds more than its capacity.
TEST(MIDIMonitorBufferThreads, appendsRaceTheTake) {
    MIDIMonitorBuffer buffer;
    MIDIDeviceInfo device;
    device.name = "A controller with a rather long port name";
    constexpr int kMessages = 20000;
    std::atomic<bool> done{false};
    std::thread receiver([&] {
        for (int i = 0; i < kMessages; ++i)
            buffer.append(device, MIDIMessage::controlChange(0, 7, static_cast<std::uint8_t>(i % 128)),
                          static_cast<std::uint64_t>(i));
        done = true;
    });
    std::vector<MIDIMonitorEvent> taken;
    std::uint64_t last = 0;
    std::size_t seen = 0;
    bool ordered = true;
    bool bounded = true;
    const auto drain = [&] {
        buffer.take(taken);
        bounded = bounded && taken.size() <= MIDIMonitorBuffer::capacity;
        for (const MIDIMonitorEvent& e : taken) {
            ordered = ordered && e.id > last && e.device == device.name;
            last = e.id;
        }
        seen += taken.size();
    };
    while (!done) drain();
    receiver.join();
    drain();
    EXPECT_TRUE(ordered);
    EXPECT_TRUE(bounded);
    EXPECT_EQ(last, static_cast<std::uint64_t>(kMessages));
    EXPECT_EQ(buffer.counter(), static_cast<std::uint64_t>(kMessages));
    EXPECT_LE(seen, static_cast<std::size_t>(kMessages));
}
