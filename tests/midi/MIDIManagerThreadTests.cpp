/*
 * Uses one MIDIManager from several threads at once, over loopback ports. The first test sends
 * packets while other threads change and read the manager's state, then compares the final
 * counters. The other two overlap starting and stopping with notifications and with an open that
 * does not return. Threads here capture locals by reference, so each test joins them before it
 * shuts the manager down and leaves its scope.
 */
#include "MIDITestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "midi/LoopbackMIDIPorts.h"
#include "support/FreezeGuard.h"
#include "support/Gate.h"

using namespace kova;
using kova::test::device;
using kova::test::LoopbackRig;
using M = MIDIMessage;

// Packets arrive on one thread while others replace the profile, begin and cancel learns,
// read statistics and rescan; the sanitizer run checks the locking.
TEST(MIDIManagerThreads, receiveRacesProfileLearnAndStatistics) {
    LoopbackRig rig;
    const auto source = rig.ports->addEndpoint(device(1, "Controller"));
    rig.manager->start();
    std::atomic<std::uint64_t> events{0};
    rig.manager->setOnTargetEvent([&](const MIDITargetEvent&) { events.fetch_add(1, std::memory_order_relaxed); });
    rig.manager->setCurrentValueProvider([](const std::string&) -> std::optional<double> { return 0.5; });
    std::atomic<int> completions{0};

    MIDIMappingProfile profile;
    profile.name = "race";
    // The sixteen controllers match the i % 16 used by the receiver, so each control change has a
    // mapping. Every even one uses soft takeover, which puts both kinds in the same run.
    for (std::uint8_t cc = 0; cc < 16; ++cc) {
        MIDIMapping m;
        m.control = MIDIControlID::cc(0, cc);
        m.target = "deck.A.control" + std::to_string(cc);
        m.softTakeover = cc % 2 == 0;
        profile.mappings.push_back(m);
    }
    rig.manager->setActiveProfile(profile);

    std::atomic<bool> stop{false};
    constexpr int kPackets = 3000;
    std::thread receiver([&] {
        for (int i = 0; i < kPackets; ++i) {
            LoopbackMIDIPorts::Packet p;
            // Two of the three words count as received and the last as dropped, so 3000 packets
            // give 6000 and 3000. The velocity starts at 1 because a note-on with velocity 0 means
            // note off.
            p.words = {M::controlChange(0, static_cast<std::uint8_t>(i % 16), static_cast<std::uint8_t>(i % 128)).umpWord(),
                       M::noteOn(0, 1, static_cast<std::uint8_t>(1 + i % 100)).umpWord(), 0x20A00000u};
            rig.ports->sendFrom(source, {p});
        }
        // Ends the other three loops, which therefore keep running for as long as packets are
        // being sent.
        stop = true;
    });
    std::thread profiles([&] {
        while (!stop) {
            rig.manager->setActiveProfile(profile);
            rig.manager->resetSoftTakeover(std::nullopt);
            (void)rig.manager->activeProfile();
        }
    });
    std::thread learner([&] {
        while (!stop) {
            // A learn may complete before it is cancelled or not, depending on timing, so no
            // number of completions is expected.
            rig.manager->beginLearn(0.0, [&](const MIDILearnResult&) { completions.fetch_add(1); });
            std::this_thread::yield();
            rig.manager->cancelLearn();
        }
    });
    std::thread reader([&] {
        std::uint64_t last = 0;
        while (!stop) {
            const auto s = rig.manager->statistics();
            // A later snapshot must never show fewer messages than an earlier one.
            EXPECT_GE(s.messagesReceived, last);
            last = s.messagesReceived;
            (void)rig.manager->connectedSources();
            (void)rig.manager->isLearning();
        }
    });
    receiver.join();
    profiles.join();
    learner.join();
    reader.join();
    rig.manager->workQueue().drain();
    const auto s = rig.manager->statistics();
    EXPECT_EQ(s.messagesReceived, 2u * kPackets);
    EXPECT_EQ(s.messagesDropped, std::uint64_t{kPackets});
    // Timing decides how many events come out, so the counter is compared with the callbacks seen
    // rather than with a fixed number.
    EXPECT_EQ(s.targetEventsEmitted, events.load());
    rig.manager->shutdown();
}

// Notifications may land before, during or after any of the fifty rounds. The test passes if
// nothing deadlocks and the manager ends up stopped.
TEST(MIDIManagerThreads, notificationsFromAnotherThreadWhileStartingAndStopping) {
    LoopbackRig rig;
    rig.ports->addEndpoint(device(1, "A"));
    std::atomic<bool> stop{false};
    std::thread notifier([&] {
        while (!stop) rig.ports->notifyClient();
    });
    for (int i = 0; i < 50; ++i) {
        rig.manager->start();
        (void)rig.manager->sources();
        rig.manager->stop();
    }
    stop = true;
    notifier.join();
    rig.manager->shutdown();
    EXPECT_FALSE(rig.manager->isRunning());
}

// Opening the client waits on the sequencer (ALSA reading its configuration, which may never
// end): meanwhile the manager reads as stopped, and a rescan and a stop return at once instead of
// waiting for the open. The client opened after the stop closes again; a later start opens anew.
TEST(MIDIManagerThreads, aStopWhileTheClientOpensNeverWaitsAndTheClientClosesOnceOpened) {
    // Runs the hold before the real open, so a thread calling start can be parked inside it. With
    // no hold set it opens at once.
    struct HeldPorts final : LoopbackMIDIPorts {
        std::function<void()> hold;
        void open(const std::string& clientName, Notify notify, Receive receive) override {
            if (hold) hold();
            LoopbackMIDIPorts::open(clientName, std::move(notify), std::move(receive));
        }
    };
    kova::test::Gate gate;
    auto owned = std::make_unique<HeldPorts>();
    // Ownership moves to the manager below; this reference stays usable while the manager lives.
    HeldPorts& ports = *owned;
    ports.hold = gate.holder();
    ports.addEndpoint(device(1, "Controller"));
    MIDIManager manager("KOVA DJ", std::move(owned));

    std::thread starter([&] { manager.start(); });
    // Waits until start is inside open. Otherwise the stop below could run first and have nothing
    // to interrupt.
    ASSERT_TRUE(gate.waitArrivals(1));
    {
        // The gate is still closed in this scope, so the calls must return while the open is
        // pending.
        kova::test::FreezeGuard guard("the manager waited for its client's open");
        EXPECT_FALSE(manager.isRunning());
        manager.rescan();
        manager.stop();
    }
    EXPECT_TRUE(manager.sources().empty());
    gate.open();
    // Once start has returned, the late client must already be closed again.
    starter.join();
    EXPECT_FALSE(manager.isRunning());
    EXPECT_FALSE(ports.isOpen()) << "the client opened after the stop stayed open";

    ports.hold = nullptr;
    manager.start();
    EXPECT_TRUE(manager.isRunning());
    EXPECT_TRUE(ports.isOpen());
    EXPECT_EQ(manager.sources().size(), 1u);
    manager.shutdown();
    EXPECT_FALSE(ports.isOpen());
}
