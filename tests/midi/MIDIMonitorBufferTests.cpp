#include "midi/MIDIMonitorBuffer.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace kova;

namespace {

MIDIDeviceInfo named(const std::string& name) {
    MIDIDeviceInfo info;
    info.name = name;
    return info;
}

std::vector<std::uint64_t> ids(const std::vector<MIDIMonitorEvent>& events) {
    std::vector<std::uint64_t> out;
    for (const MIDIMonitorEvent& e : events) out.push_back(e.id);
    return out;
}

std::vector<std::uint64_t> range(std::uint64_t first, std::uint64_t last) {
    std::vector<std::uint64_t> out(last - first + 1);
    std::iota(out.begin(), out.end(), first);
    return out;
}

}  // namespace

TEST(MIDIMonitorBuffer, keepsTheNewest400InOrderAndNeverReusesAnID) {
    MIDIMonitorBuffer buffer;
    std::vector<MIDIMonitorEvent> taken;
    buffer.take(taken);
    EXPECT_TRUE(taken.empty());
    EXPECT_EQ(buffer.counter(), 0u);

    // A device name longer than any short-string storage, so a recycled slot must really take it.
    const std::string longName = "A controller with a rather long port name";
    for (std::uint8_t i = 0; i < 3; ++i)
        buffer.append(named("Short"), MIDIMessage::noteOn(0, i, 1), 100u + i);
    buffer.take(taken);
    ASSERT_EQ(ids(taken), range(1, 3));
    EXPECT_EQ(taken[2], (MIDIMonitorEvent{3, "Short", MIDIMessage::noteOn(0, 2, 1), 102}));

    // 1,000 between two takes, across the wrap of the ring at every phase.
    for (int i = 0; i < 1000; ++i)
        buffer.append(named(i % 2 ? longName : "X"),
                      MIDIMessage::controlChange(0, 1, static_cast<std::uint8_t>(i % 128)),
                      static_cast<std::uint64_t>(i));
    EXPECT_EQ(buffer.pendingIDs(), range(604, 1003));
    buffer.take(taken);
    ASSERT_EQ(ids(taken), range(604, 1003));
    // Id n is the burst's message n - 4: the first kept is an even one, the last an odd one.
    EXPECT_EQ(taken.front().device, "X");
    EXPECT_EQ(taken.back().device, longName);
    EXPECT_EQ(taken.back().hostTime, 999u);
    EXPECT_TRUE(buffer.pendingIDs().empty());

    // After a take the ring starts again from an empty, correctly ordered state.
    for (std::uint8_t i = 0; i < 5; ++i) buffer.append(named("Y"), MIDIMessage::noteOff(0, i, 0), 0);
    buffer.take(taken);
    EXPECT_EQ(ids(taken), range(1004, 1008));
    EXPECT_EQ(buffer.counter(), 1008u);
}
