/*
 * Drives a MIDIManager over a loopback port layer and checks what it counts, observes, maps and
 * learns. The receive tests inject packets and read the results as soon as the call returns, so
 * they need delivery to be finished by then. Learn completions take another path: they arrive on
 * the manager's work queue. LearnProbe therefore waits for them, QueueGate holds the queue back
 * while messages are sent, and passed lets due timers run before a test claims that nothing more
 * happened.
 */
#include "MIDITestSupport.h"
#include "support/HangLimit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <limits>
#include <mutex>
#include <utility>

using namespace kova;
using kova::test::device;
using kova::test::mapping;
using kova::test::LoopbackRig;
using M = MIDIMessage;
using Packet = LoopbackMIDIPorts::Packet;

namespace {

MIDIMappingProfile profileOf(std::vector<MIDIMapping> mappings) {
    MIDIMappingProfile p;
    p.name = "P";
    p.mappings = std::move(mappings);
    return p;
}

// Two source devices on a started manager, with both callbacks recording. observed takes accepted
// messages whether or not a mapping exists, and events takes what the mapping engine emitted, so a
// test can tell a message that never arrived from one that arrived and was not mapped.
struct ReceiveRig : LoopbackRig {
    MIDIEndpointRef a = 0;
    MIDIEndpointRef b = 0;
    std::mutex mutex;
    std::vector<M> observed;
    std::vector<std::uint64_t> hostTimes;
    std::vector<MIDITargetEvent> events;

    ReceiveRig() {
        a = ports->addEndpoint(device(100, "Deck controller"));
        b = ports->addEndpoint(device(200, "Pad controller"));
        manager->start();
        manager->setOnMessage([this](const MIDIDeviceInfo&, const M& m, std::uint64_t t) {
            std::lock_guard lock(mutex);
            observed.push_back(m);
            hostTimes.push_back(t);
        });
        manager->setOnTargetEvent([this](const MIDITargetEvent& e) {
            std::lock_guard lock(mutex);
            events.push_back(e);
        });
    }
    // Packs the messages into one packet, one word each, so the manager sees them as a single
    // list; the note on test depends on this, since the rest of a list is ignored once a learn has
    // ended. ASSERT_TRUE returns from send alone: a failed delivery fails the test, but the caller
    // runs on.
    void send(MIDIEndpointRef from, std::vector<M> messages) {
        Packet p;
        for (const auto& m : messages) p.words.push_back(m.umpWord());
        ASSERT_TRUE(ports->sendFrom(from, {p}));
    }
};

// Waits for the learn completion delivered on the manager's queue.
struct LearnProbe {
    // Has to stand before future, because members are initialised in declaration order and future
    // is taken from this promise.
    std::promise<MIDILearnResult> promise;
    std::future<MIDILearnResult> future = promise.get_future();
    std::atomic<int> calls{0};
    // The first call alone sets the promise, as a second set_value would throw. Later calls just
    // raise the count, which lets a test assert exactly one completion or none. The callback holds
    // this, so the probe must stay in place while a learn can still complete.
    MIDIManager::LearnCompletion completion() {
        return [this](const MIDILearnResult& r) {
            if (calls.fetch_add(1) == 0) promise.set_value(r);
        };
    }
};

// Holds the manager's serial queue, where learn timers end their windows, until opened: a
// window never ends while the test is still sending, however long the test thread is held up.
struct QueueGate {
    std::promise<void> opened;
    bool open = false;
    explicit QueueGate(WorkQueue& queue) {
        // The task owns its share of the future, and its wait blocks the serial queue, so timers
        // and completions behind it stay pending.
        queue.submit([held = opened.get_future().share()] { held.wait(); });
    }
    // Opens the queue even when a failed ASSERT leaves the test early. Declare a gate after its
    // rig: it is then destroyed first, and the manager does not have to end with its queue still
    // blocked.
    ~QueueGate() { release(); }
    void release() {
        // A promise can be set just once, so the flag lets an explicit release() be followed by
        // the destructor's.
        if (!std::exchange(open, true)) opened.set_value();
    }
};

// Waits until the queue has run everything due within `delay` from now: a learn timer armed
// before with that window has had its turn.
bool passed(WorkQueue& queue, std::chrono::duration<double> delay) {
    // The task shares ownership of the promise, so it still has a live one to set if the wait
    // below has already given up.
    auto reached = std::make_shared<std::promise<void>>();
    auto future = reached->get_future();
    queue.submitAfter(std::chrono::duration_cast<WorkQueue::Clock::duration>(delay), [reached] { reached->set_value(); });
    return future.wait_for(test::hangLimit()) == std::future_status::ready;
}

}  // namespace

// Each case gets its own rig, so the counts start at zero. Utility words count as neither received
// nor dropped, and a drop counts once per message, however many words it has. In the first case
// the zero word is passed over, the two words from 0x40903C00 make one drop, and 0x20903C40 is the
// one message received.
TEST(MIDIReceive, countingRules) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> words;
        bool knownToken;
        std::uint64_t received, dropped;
        std::vector<M> observed;
    };
    const std::vector<Case> cases = {
        {"utility word, MIDI 2.0 voice, note on", {0x00000000, 0x40903C00, 0x12345678, 0x20903C40}, true, 1, 1,
         {M::noteOn(0, 60, 64)}},
        {"velocity 0 becomes note off", {0x20903C00}, true, 1, 0, {M::noteOff(0, 60, 0)}},
        {"poly and channel pressure dropped", {0x20A03C40, 0x20D04000}, true, 0, 2, {}},
        {"unknown token drops all but utility", {0x00000000, 0x20903C40, 0x20B00101}, false, 0, 2, {}},
        {"a four-word message is skipped whole", {0x50000000, 0x20903C40, 0x20903C40, 0x20903C40, 0x20B00707}, true, 1,
         1, {M::controlChange(0, 7, 7)}},
        {"a message cut off at the end is still dropped once", {0x20C00500, 0x40903C00}, true, 1, 1,
         {M::programChange(0, 5)}},
    };
    for (const auto& c : cases) {
        ReceiveRig rig;
        // Token 9999 did not come from addEndpoint, so the manager cannot match it to a device of
        // the rig.
        if (c.knownToken)
            ASSERT_TRUE(rig.ports->sendFrom(rig.a, {Packet{0, c.words}})) << c.name;
        else rig.ports->deliver(9999, {Packet{0, c.words}});
        const auto stats = rig.manager->statistics();
        EXPECT_EQ(stats.messagesReceived, c.received) << c.name;
        EXPECT_EQ(stats.messagesDropped, c.dropped) << c.name;
        EXPECT_EQ(rig.observed, c.observed) << c.name;
        // A list that held nothing but drops must leave the last host time empty.
        EXPECT_EQ(stats.lastMessageHostTime.has_value(), c.received > 0) << c.name;
    }
}

// The first packet has 70 words against a limit of 64, the second none and the third one, so 64 +
// 0 + 1 = 65 messages are received. The stamp 12345 is passed through. The last packet sets no
// stamp and gets the current host time, which must lie between the two readings around the send.
TEST(MIDIReceive, packetsAreReadUpToSixtyFourWordsAndStampsKeptOrFilled) {
    ReceiveRig rig;
    Packet big;
    big.timeStamp = 12345;
    big.words.assign(70, M::controlChange(0, 1, 1).umpWord());
    Packet empty;
    Packet now;
    now.words = {M::noteOn(0, 1, 1).umpWord()};
    const auto before = MIDIManager::currentHostTime();
    ASSERT_TRUE(rig.ports->sendFrom(rig.a, {big, empty, now}));
    const auto after = MIDIManager::currentHostTime();
    EXPECT_EQ(rig.manager->statistics().messagesReceived, 65u);
    EXPECT_EQ(rig.hostTimes.front(), 12345u);
    EXPECT_GE(rig.hostTimes.back(), before);
    EXPECT_LE(rig.hostTimes.back(), after);
    EXPECT_EQ(rig.manager->statistics().lastMessageHostTime, rig.hostTimes.back());
    rig.manager->resetStatistics();
    EXPECT_EQ(rig.manager->statistics(), MIDIStatistics{});
}

TEST(MIDIReceive, engineRunsOnlyWithProfileAndTargetCallback) {
    ReceiveRig rig;
    auto toggle = mapping(MIDIControlID::cc(0, 1), "deck.A.sync", MIDIMappingMode::toggle);
    rig.manager->setActiveProfile(profileOf({toggle}));
    rig.manager->setOnTargetEvent(nullptr);
    rig.send(rig.a, {M::controlChange(0, 1, 127)});  // observed, but the engine does not run
    EXPECT_EQ(rig.observed.size(), 1u);
    EXPECT_EQ(rig.manager->statistics().targetEventsEmitted, 0u);
    rig.manager->setOnTargetEvent([&](const MIDITargetEvent& e) { rig.events.push_back(e); });
    rig.send(rig.a, {M::controlChange(0, 1, 127)});  // pressed state never moved, so this toggles
    EXPECT_EQ(rig.events, (std::vector<MIDITargetEvent>{MIDITargetEvent::makeToggle("deck.A.sync")}));
    EXPECT_EQ(rig.manager->statistics().targetEventsEmitted, 1u);
    // The control is still pressed from the message before, and a toggle needs a new press, so a
    // repeated 127 emits nothing.
    rig.send(rig.a, {M::controlChange(0, 1, 127)});
    EXPECT_EQ(rig.events.size(), 1u);
    // Setting the same profile again starts with fresh state.
    rig.manager->setActiveProfile(rig.manager->activeProfile());
    rig.send(rig.a, {M::controlChange(0, 1, 127)});
    EXPECT_EQ(rig.events.size(), 2u);
    rig.manager->setActiveProfile(std::nullopt);
    // A release followed by a press would toggle under the profile; without one it is ignored.
    rig.send(rig.a, {M::controlChange(0, 1, 0), M::controlChange(0, 1, 127)});
    EXPECT_EQ(rig.events.size(), 2u);
}

TEST(MIDIReceive, softTakeoverUsesTheProviderAndResetsThroughTheManager) {
    ReceiveRig rig;
    auto fader = mapping(MIDIControlID::cc(0, 7), "deck.A.volume");
    fader.softTakeover = true;
    fader.deviceUniqueID = 100;
    rig.manager->setActiveProfile(profileOf({fader}));
    rig.manager->setCurrentValueProvider([](const std::string& t) -> std::optional<double> {
        return t == "deck.A.volume" ? std::optional(0.5) : std::nullopt;
    });
    rig.send(rig.b, {M::controlChange(0, 7, 64)});  // other device: filtered out
    // 10 lies far below the current 0.5 and is held back. 64 reaches it, so a single event comes
    // out, with 64 mapped to exactly 0.5.
    rig.send(rig.a, {M::controlChange(0, 7, 10), M::controlChange(0, 7, 64)});
    ASSERT_EQ(rig.events.size(), 1u);
    EXPECT_EQ(rig.events[0], MIDITargetEvent::makeValue("deck.A.volume", 0.5));
    rig.manager->resetSoftTakeover(std::string("deck.A.volume"));
    // After the reset the fader has to meet the current value again, and 0 is far from 0.5, so the
    // count stays at 1.
    rig.send(rig.a, {M::controlChange(0, 7, 0)});
    EXPECT_EQ(rig.events.size(), 1u);
}

TEST(MIDIReceive, nothingIsMappedWhileLearning) {
    ReceiveRig rig;
    rig.manager->setActiveProfile(profileOf({mapping(MIDIControlID::cc(0, 7), "deck.A.volume")}));
    LearnProbe probe;
    // The profile maps this very control, so the empty events show that learning holds the engine
    // back, while observed shows that the message callback still runs.
    rig.manager->beginLearn(0.05, probe.completion());
    EXPECT_TRUE(rig.manager->isLearning());
    rig.send(rig.a, {M::controlChange(0, 7, 1)});
    EXPECT_TRUE(rig.events.empty());
    EXPECT_EQ(rig.observed.size(), 1u);
    ASSERT_EQ(probe.future.wait_for(test::hangLimit()), std::future_status::ready) << "the learn never ended";
    const auto result = probe.future.get();
    EXPECT_EQ(result.control, MIDIControlID::cc(0, 7));
    EXPECT_FALSE(rig.manager->isLearning());
    rig.send(rig.a, {M::controlChange(0, 7, 127)});
    EXPECT_EQ(rig.events.size(), 1u);
}

// The expected results fit a score that is the larger of message count and value range, with pitch
// bend scaled down to 127. Each result lists the control, its device, the message count, and the
// lowest and highest value heard.
TEST(MIDILearn, scoringCases) {
    struct Send {
        int from;  // 0 = a, 1 = b
        M message;
    };
    struct Case {
        const char* name;
        std::vector<Send> sends;
        MIDILearnResult expected;
    };
    std::vector<Case> cases;
    {
        Case c{"busy button beats a small fader move", {}, {MIDIControlID::cc(0, 20), device(100, "Deck controller"), 12, 1, 1}};
        // Values run from 61 to 70: ten messages with a range of 9, so 10 at best, against twelve
        // messages without any range for the button.
        for (int v = 60; v < 70; ++v) c.sends.push_back({0, M::controlChange(0, 7, static_cast<std::uint8_t>(v + 1))});
        for (int i = 0; i < 12; ++i) c.sends.push_back({0, M::controlChange(0, 20, 1)});
        cases.push_back(c);
    }
    {
        Case c{"equal scores: first heard wins", {}, {MIDIControlID::cc(0, 1), device(100, "Deck controller"), 5, 0, 127}};
        for (int v : {0, 30, 60, 90, 127}) c.sends.push_back({0, M::controlChange(0, 1, static_cast<std::uint8_t>(v))});
        for (int v : {127, 0, 127, 0}) c.sends.push_back({0, M::controlChange(0, 2, static_cast<std::uint8_t>(v))});
        cases.push_back(c);
    }
    {
        Case c{"full pitch bend scores 127 and beats a shorter sweep",
               {},
               {MIDIControlID::pitchBend(3), device(100, "Deck controller"), 2, 0, 16383}};
        c.sends = {{0, M::pitchBend(3, 0)}, {0, M::pitchBend(3, 16383)}};
        // This sweep has a range of 126 and five messages, the bend 127 and two. Adding count and
        // range would give 131 against 129 and pick the sweep, so the two must not be summed.
        for (int v : {0, 30, 60, 90, 126}) c.sends.push_back({0, M::controlChange(0, 1, static_cast<std::uint8_t>(v))});
        cases.push_back(c);
    }
    {
        Case c{"same controller on two devices: the winner reports its own device",
               {},
               {MIDIControlID::cc(0, 7), device(200, "Pad controller"), 3, 0, 127}};
        // Candidates are kept per device: merged by controller number alone, the count would be 4
        // and not the expected 3.
        c.sends = {{0, M::controlChange(0, 7, 5)}, {1, M::controlChange(0, 7, 0)}, {1, M::controlChange(0, 7, 64)},
                   {1, M::controlChange(0, 7, 127)}};
        cases.push_back(c);
    }
    for (auto& c : cases) {
        ReceiveRig rig;
        LearnProbe probe;
        QueueGate gate(rig.manager->workQueue());
        rig.manager->beginLearn(0.2, probe.completion());
        // One event list per message, all inside the window.
        for (const auto& s : c.sends) rig.send(s.from == 0 ? rig.a : rig.b, {s.message});
        gate.release();
        ASSERT_EQ(probe.future.wait_for(test::hangLimit()), std::future_status::ready) << c.name;
        EXPECT_EQ(probe.future.get(), c.expected) << c.name;
        // Lets the queue finish what it holds, so that a second completion would show in the
        // count.
        rig.manager->workQueue().drain();
        EXPECT_EQ(probe.calls.load(), 1) << c.name;
    }
}

TEST(MIDILearn, noteOnEndsAtOnceAndTheRestOfTheListIsIgnored) {
    ReceiveRig rig;
    rig.manager->setActiveProfile(profileOf({mapping(MIDIControlID::cc(0, 9), "deck.A.volume")}));
    LearnProbe probe;
    QueueGate gate(rig.manager->workQueue());
    rig.manager->beginLearn(0.1, probe.completion());
    rig.send(rig.a, {M::controlChange(0, 1, 5), M::controlChange(0, 1, 90)});  // arms the timer
    // The note on wins although CC 1 already has a range of 85. Its result covers that one
    // message: count 1, with 99 as both lowest and highest value.
    rig.send(rig.b, {M::noteOn(2, 36, 99), M::controlChange(0, 9, 127), M::noteOn(2, 37, 50)});
    EXPECT_TRUE(rig.events.empty()) << "the rest of the list is neither learned nor mapped";
    gate.release();
    ASSERT_EQ(probe.future.wait_for(test::hangLimit()), std::future_status::ready) << "the learn never ended";
    EXPECT_EQ(probe.future.get(), (MIDILearnResult{MIDIControlID::note(2, 36), device(200, "Pad controller"), 1, 99, 99}));
    // The timer was armed earlier with a window of 0.1 s, so 100 ms counted from now is enough for
    // it to have fired.
    ASSERT_TRUE(passed(rig.manager->workQueue(), std::chrono::milliseconds(100)));
    EXPECT_EQ(probe.calls.load(), 1) << "the pending timer does nothing";
    rig.send(rig.a, {M::controlChange(0, 9, 127)});
    EXPECT_EQ(rig.events.size(), 1u) << "mapping resumes with the next list";
}

// Held until the control change is in, then let go: one pass over what is due at once delivers
// it. A window of any length would leave it pending after that pass.
TEST(MIDILearn, negativeWindowDeliversAsSoonAsTheQueueRuns) {
    ReceiveRig rig;
    LearnProbe probe;
    QueueGate gate(rig.manager->workQueue());
    rig.manager->beginLearn(-3, probe.completion());
    rig.send(rig.a, {M::controlChange(0, 4, 10)});
    gate.release();
    ASSERT_TRUE(passed(rig.manager->workQueue(), std::chrono::seconds(0)));
    ASSERT_EQ(probe.future.wait_for(std::chrono::seconds(0)), std::future_status::ready)
        << "the learn waited for a window after the queue ran";
    EXPECT_EQ(probe.future.get().messageCount, 1);
}

TEST(MIDILearn, cancelStopAndReplacementNeverComplete) {
    ReceiveRig rig;
    LearnProbe first;
    LearnProbe second;
    {
        // The first learn's timer is due before the second's, so it has had its turn once the
        // second has completed.
        QueueGate gate(rig.manager->workQueue());
        rig.manager->beginLearn(0.01, first.completion());
        rig.send(rig.a, {M::controlChange(0, 4, 10)});
        rig.manager->beginLearn(0.01, second.completion());  // replaces the first; its timer finds another id
        rig.send(rig.a, {M::noteOff(0, 1, 0), M::programChange(0, 1)});  // ignored by learn
        rig.send(rig.a, {M::controlChange(0, 5, 10)});
    }
    ASSERT_EQ(second.future.wait_for(test::hangLimit()), std::future_status::ready)
        << "the second learn never ended";
    EXPECT_EQ(second.future.get().control, MIDIControlID::cc(0, 5));
    EXPECT_EQ(first.calls.load(), 0);

    // Two further ways to end a learn without a completion: one is cancelled with its timer
    // already armed, the other is ended by stop() before it has heard anything.
    LearnProbe cancelled;
    LearnProbe stopped;
    {
        QueueGate gate(rig.manager->workQueue());
        rig.manager->beginLearn(0.05, cancelled.completion());
        rig.send(rig.a, {M::controlChange(0, 4, 10)});
        rig.manager->cancelLearn();
        rig.manager->beginLearn(0.0, stopped.completion());
        rig.manager->stop();
        EXPECT_FALSE(rig.manager->isLearning());
    }
    // As long as the cancelled learn's window, so its timer has come due before the counts are
    // read.
    ASSERT_TRUE(passed(rig.manager->workQueue(), std::chrono::milliseconds(50)));
    EXPECT_EQ(cancelled.calls.load(), 0);
    EXPECT_EQ(stopped.calls.load(), 0);
}

TEST(MIDIManager, hostTimeConversion) {
    EXPECT_EQ(MIDIManager::nanoseconds(0), 0u);
    EXPECT_EQ(MIDIManager::nanoseconds(123456789), 123456789u);
    // 24 * 125 / 3 = 1000.
    EXPECT_EQ(MIDIManager::nanoseconds(24, 125, 3), 1000u);
    EXPECT_EQ(MIDIManager::nanoseconds(24, 7, 0), 24u) << "a denominator of 0 counts as 1/1";
    const auto max = std::numeric_limits<std::uint64_t>::max();
    // The true result does not fit in 64 bits, so it stays at the maximum and does not wrap.
    EXPECT_EQ(MIDIManager::nanoseconds(max, 125, 3), max);
    // The result fits although the product before the division does not, so the product needs more
    // than 64 bits or another order of steps.
    EXPECT_EQ(MIDIManager::nanoseconds(max / 125 * 3, 125, 3), max / 125 * 125);
    // max * 3 / 125 = floor((2^64 - 1) * 3 / 125), which fits.
    EXPECT_EQ(MIDIManager::nanoseconds(max, 3, 125), 442721857769029238u);
    const auto t = MIDIManager::currentHostTime();
    EXPECT_LE(t, MIDIManager::currentHostTime());
}
