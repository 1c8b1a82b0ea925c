/*
 * Drives a MIDIManager over loopback ports, where tests add, rename, remove or switch off
 * endpoints and then read back device lists, connections, sent packets and callback counts.
 * Starting opens the client, lists the endpoints and connects the sources. Later changes arrive as
 * notifications handled on the manager's work queue, so a test drains that queue before it looks
 * at the result. The last tests cover a manager with its default ports, the hash behind device ids
 * and the JSON form of device info.
 */
#include "MIDITestSupport.h"

#include "midi/AlsaSequencerPorts.h"
#include "midi/MIDIDecodingError.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <future>
#include <set>

#include "support/ProcessThreads.h"

using namespace kova;
using kova::test::device;
using kova::test::LoopbackRig;

namespace {

// Keeps the order of the list, so comparisons made with it check the order as well as the members.
std::vector<std::int32_t> idsOf(const std::vector<MIDIDeviceInfo>& list) {
    std::vector<std::int32_t> ids;
    for (const auto& d : list) ids.push_back(d.uniqueID);
    return ids;
}

}  // namespace

TEST(MIDIManager, startListsDevicesAndConnectsEverySource) {
    LoopbackRig rig;
    rig.ports->addEndpoint(device(7, "Seven"));
    rig.ports->addEndpoint(device(-3, "Minus three"));
    rig.ports->addEndpoint(device(12, "Twelve"));
    rig.ports->addEndpoint(device(40, "Out", MIDIDeviceInfo::Kind::destination));
    int changes = 0;
    rig.manager->setOnDevicesChanged([&] { ++changes; });
    EXPECT_FALSE(rig.manager->isRunning());
    rig.manager->start();
    rig.manager->start();  // already running: nothing
    EXPECT_TRUE(rig.manager->isRunning());
    EXPECT_EQ(rig.ports->openedClientName(), "KOVA DJ");
    // The callback has already run when start returns, without a drain, and the second start adds
    // no call.
    EXPECT_EQ(changes, 1);
    // Sources keep the order in which they were added, while connected sources come back by
    // ascending id, which puts -3 first.
    EXPECT_EQ(idsOf(rig.manager->sources()), (std::vector<std::int32_t>{7, -3, 12}));
    EXPECT_EQ(idsOf(rig.manager->destinations()), (std::vector<std::int32_t>{40}));
    EXPECT_EQ(idsOf(rig.manager->connectedSources()), (std::vector<std::int32_t>{-3, 7, 12}));
}

TEST(MIDIManager, burstOfNotificationsOnABusyQueueGivesOneRescan) {
    LoopbackRig rig;
    rig.ports->addEndpoint(device(1, "A"));
    rig.manager->start();
    std::atomic<int> changes{0};
    // Set after start, so the callback for the first listing is not counted.
    rig.manager->setOnDevicesChanged([&] { ++changes; });

    std::promise<void> release;
    auto gate = release.get_future().share();
    // This task occupies the queue until the gate opens, so all ten notifications, one from
    // addEndpoint and nine from the loop, pile up behind it.
    rig.manager->workQueue().submit([gate] { gate.wait(); });
    auto ref = rig.ports->addEndpoint(device(2, "B"));  // one notification
    for (int i = 0; i < 9; ++i) rig.ports->notifyClient();
    release.set_value();
    // Draining has to follow the release; before it, the wait would never end because the queue is
    // still held by the gate.
    rig.manager->workQueue().drain();
    EXPECT_EQ(changes.load(), 1);
    EXPECT_EQ(rig.manager->sources().size(), 2u);

    // The same devices again: no callback. A rename or going offline: callback.
    rig.ports->notifyClient();
    rig.manager->workQueue().drain();
    EXPECT_EQ(changes.load(), 1);
    rig.ports->rename(ref, "B2");
    rig.manager->workQueue().drain();
    EXPECT_EQ(changes.load(), 2);
    rig.ports->setOnline(ref, false);
    rig.manager->workQueue().drain();
    EXPECT_EQ(changes.load(), 3);
    // Connected sources are ordered by id, so index 1 is device 2. Going offline does not
    // disconnect it.
    EXPECT_FALSE(rig.manager->connectedSources()[1].isOnline) << "connected device info stays current";
}

// The selection has three forms: an empty set connects nothing, a set of ids connects just those,
// and nullopt connects every source. The list of sources is not affected by it.
TEST(MIDIManager, selectionDisconnectsAndReconnectsWithNewTokens) {
    LoopbackRig rig;
    auto a = rig.ports->addEndpoint(device(1, "A"));
    auto b = rig.ports->addEndpoint(device(2, "B"));
    rig.manager->start();
    const auto tokenA = rig.ports->connectionToken(a);
    const auto tokenB = rig.ports->connectionToken(b);
    // The tokens are dereferenced further down, so the test must end here if either is missing.
    ASSERT_TRUE(tokenA && tokenB);

    rig.manager->rescan();
    EXPECT_EQ(rig.ports->connectionToken(a), tokenA) << "a kept connection keeps its token";

    rig.manager->setSelectedSourceIDs(std::set<std::int32_t>{});
    EXPECT_TRUE(rig.manager->connectedSources().empty());
    EXPECT_EQ(rig.manager->sources().size(), 2u);
    EXPECT_FALSE(rig.ports->connectionToken(a));

    rig.manager->setSelectedSourceIDs(std::set<std::int32_t>{2});
    EXPECT_EQ(idsOf(rig.manager->connectedSources()), (std::vector<std::int32_t>{2}));

    rig.manager->setSelectedSourceIDs(std::nullopt);
    EXPECT_EQ(idsOf(rig.manager->connectedSources()), (std::vector<std::int32_t>{1, 2}));
    const auto newA = rig.ports->connectionToken(a);
    ASSERT_TRUE(newA);
    // Exceeding both old tokens, not just the one A had before, shows that the new one is distinct
    // from every token recorded so far.
    EXPECT_GT(*newA, std::max(*tokenA, *tokenB)) << "tokens are never reused";

    // A source that disappears is disconnected; when it returns it gets a new token.
    rig.ports->remove(a);
    rig.manager->workQueue().drain();
    EXPECT_EQ(idsOf(rig.manager->connectedSources()), (std::vector<std::int32_t>{2}));
    // The device returns with the same id but as a new endpoint, so its token is looked up through
    // the new reference.
    auto again = rig.ports->addEndpoint(device(1, "A"));
    rig.manager->workQueue().drain();
    EXPECT_EQ(idsOf(rig.manager->connectedSources()), (std::vector<std::int32_t>{1, 2}));
    EXPECT_GT(*rig.ports->connectionToken(again), *newA);
}

// The running state is checked before the destination, so the same unknown id 999 gives two
// different errors before and after start.
TEST(MIDIManager, sendChunksAndReportsErrorsInOrder) {
    LoopbackRig rig;
    rig.ports->addEndpoint(device(40, "Out", MIDIDeviceInfo::Kind::destination));
    try {
        rig.manager->send(MIDIMessage::noteOn(0, 1, 1), 999);
        ADD_FAILURE();
    } catch (const MIDIError& e) {
        EXPECT_EQ(e, MIDIError::notStarted()) << "a stopped manager says notStarted for every id";
    }
    rig.manager->start();
    try {
        rig.manager->send(MIDIMessage::noteOn(0, 1, 1), 999);
        ADD_FAILURE();
    } catch (const MIDIError& e) {
        EXPECT_EQ(e, MIDIError::destinationNotFound(999));
    }
    std::vector<MIDIMessage> messages;
    // The remainder keeps the value within the seven bits of a MIDI data byte: message 128 carries
    // 0 and message 129 carries 1.
    for (int i = 0; i < 130; ++i) messages.push_back(MIDIMessage::controlChange(0, 1, static_cast<std::uint8_t>(i % 128)));
    rig.manager->send(messages, 40);
    rig.manager->send(std::vector<MIDIMessage>{}, 40);
    const auto sent = rig.ports->sentPackets();
    // Each message takes one word and a packet holds at most 64, so 130 messages split into 64, 64
    // and 2. The empty list adds no packet.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].words.size(), 64u);
    EXPECT_EQ(sent[1].words.size(), 64u);
    EXPECT_EQ(sent[2].words.size(), 2u);
    // The second word of the third packet is message 64 + 64 + 1 = 129, which shows that order
    // survives the split.
    EXPECT_EQ(sent[2].words[1], messages[129].umpWord());
    rig.manager->stop();
    EXPECT_THROW(rig.manager->send(messages[0], 40), MIDIError);
}

TEST(MIDIManager, stopThenStartListsAgain) {
    LoopbackRig rig;
    rig.ports->addEndpoint(device(5, "A"));
    int changes = 0;
    rig.manager->setOnDevicesChanged([&] { ++changes; });
    rig.manager->start();
    rig.manager->stop();
    rig.manager->stop();
    EXPECT_FALSE(rig.manager->isRunning());
    EXPECT_FALSE(rig.ports->isOpen());
    EXPECT_TRUE(rig.manager->sources().empty());
    EXPECT_TRUE(rig.manager->connectedSources().empty());
    rig.manager->rescan();  // stopped: nothing
    // Neither stop nor a rescan while stopped calls back, although stopping empties the lists. The
    // count is still the one from start.
    EXPECT_EQ(changes, 1);
    rig.manager->start();
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(idsOf(rig.manager->connectedSources()), (std::vector<std::int32_t>{5}));
}

TEST(MIDIManager, failedStartLeavesItStoppedAndRunning) {
    LoopbackRig rig;
    rig.ports->addEndpoint(device(5, "A"));
    // The failure applies to one open only, so the second start below succeeds with the same
    // manager and ports.
    rig.ports->failNextOpen("snd_seq_create_simple_port", -12);
    try {
        rig.manager->start();
        ADD_FAILURE();
    } catch (const MIDIError& e) {
        EXPECT_EQ(e, MIDIError::sequencer("snd_seq_create_simple_port", -12));
    }
    EXPECT_FALSE(rig.manager->isRunning());
    rig.manager->start();
    EXPECT_TRUE(rig.manager->isRunning());
}

// Uses the default ports, so the outcome depends on the machine. Both branches are valid, and the
// flag tells which set of checks applies.
TEST(MIDIManager, withoutASequencerStartFailsCleanly) {
    // Taken before the manager exists and compared after its scope ends, so threads it starts must
    // be gone once it is destroyed.
    const std::set<long long> before = test::threadsOfThisProcess();
    {
        MIDIManager manager("KOVA DJ");
        bool started = false;
        try {
            manager.start();
            started = true;
        } catch (const MIDIError& e) {
            EXPECT_EQ(e.kind(), MIDIError::Kind::sequencer);
            EXPECT_EQ(e.operation(), "snd_seq_open");
            // ALSA reports errors as negative codes.
            EXPECT_LT(e.status(), 0);
            EXPECT_NE(std::string(e.what()).find("snd_seq_open"), std::string::npos);
        }
        if (started) {
            // A sequencer exists here: the System client never shows.
            EXPECT_TRUE(manager.isRunning());
            for (const auto& d : manager.sources()) EXPECT_NE(d.name, "Announce");
            for (const auto& d : manager.sources()) EXPECT_NE(d.name, "Timer");
            manager.stop();
        } else {
            EXPECT_FALSE(manager.isRunning());
            EXPECT_TRUE(manager.sources().empty());
            EXPECT_TRUE(manager.destinations().empty());
            EXPECT_THROW(manager.send(MIDIMessage::noteOn(0, 1, 1), 1), MIDIError);
        }
        // Without MIDI the rest keeps working.
        manager.setActiveProfile(MIDIMappingProfile{});
        EXPECT_EQ(manager.statistics(), MIDIStatistics{});
    }
    EXPECT_TRUE(test::noThreadLeftBeyond(before)) << "no thread is left behind";
}

TEST(MIDIManager, uniqueIDIsAFixedHashOfNames) {
    // FNV-1a of the empty text is its offset basis; the hash must never change between versions.
    const auto a = AlsaSequencerPorts::uniqueIDFor("Client", "Port", 1);
    EXPECT_EQ(a, AlsaSequencerPorts::uniqueIDFor("Client", "Port", 1));
    EXPECT_NE(a, AlsaSequencerPorts::uniqueIDFor("Client", "Port", 2));
    // Both pairs join to the same text, "ClientPort", so the hash has to mark where the client
    // name ends.
    EXPECT_NE(a, AlsaSequencerPorts::uniqueIDFor("ClientP", "ort", 1));
    // With both names empty and number 1, the separator 0x1F is the only byte hashed: the offset
    // basis is XORed with it and multiplied by the FNV prime, wrapping at 32 bits. The id is
    // signed, hence the cast.
    EXPECT_EQ(static_cast<std::uint32_t>(AlsaSequencerPorts::uniqueIDFor("", "", 1)),
              (2166136261u ^ 0x1Fu) * 16777619u);
}

TEST(MIDIDeviceInfo, jsonNeedsAllSevenKeys) {
    auto d = device(-9, "Pad", MIDIDeviceInfo::Kind::destination);
    d.manufacturer = "Maker";
    const nlohmann::json j = d;
    EXPECT_EQ(j.get<MIDIDeviceInfo>(), d);
    for (const char* key : {"uniqueID", "name", "manufacturer", "model", "isOnline", "isVirtual", "kind"}) {
        // A fresh copy for each key, so exactly one is missing at a time.
        auto missing = j;
        missing.erase(key);
        EXPECT_THROW((void)missing.get<MIDIDeviceInfo>(), MIDIDecodingError) << key;
    }
}
