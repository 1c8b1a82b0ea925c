/*
 * Checks how a session keeps MIDI mapping profiles as library documents, brings the active one
 * back when MIDI starts, and lets its mappings move the engine's parameters. A saved profile
 * becomes a "midi-mapping" document; activating it also writes its name to the setting
 * "midi.activeProfile", from which startMIDI finds the document again. Loopback ports take the
 * place of real devices, so a test can send packets or make opening fail. The restart tests open
 * two sessions, one after the other, on the same data folder.
 */
#include <gtest/gtest.h>

#include "SessionTestSupport.h"

namespace kova {
namespace {

using test::waitUntil;

MIDIMappingProfile profile(const std::string& name, const std::string& target) {
    MIDIMappingProfile p;
    p.name = name;
    MIDIMapping m;
    // The channel counts from zero: cc(0, 7) matches the packet that a later test describes as
    // control change 7 on channel 1.
    m.control = MIDIControlID::cc(0, 7);
    m.target = target;
    p.mappings.push_back(m);
    return p;
}

// The session takes ownership of the ports, so the raw pointer is fetched before the move and may
// be used only while the session keeps them. The destructor shuts the session down in its body,
// before the members are destroyed.
struct MIDIRig {
    explicit MIDIRig(const std::filesystem::path& root) {
        auto owned = std::make_unique<LoopbackMIDIPorts>();
        ports = owned.get();
        session = DJSession::create(root, {}, std::move(owned));
    }
    ~MIDIRig() { session->shutdown(); }
    LoopbackMIDIPorts* ports;
    std::shared_ptr<DJSession> session;
};

TEST(DJSessionMIDI, startWithoutARestorableProfileRunsWithoutOne) {
    test::TempDir dir;
    MIDIRig rig(dir / "Data");
    LibraryStore& library = rig.session->library();
    rig.session->startMIDI();  // no setting
    EXPECT_TRUE(rig.session->midi().isRunning());
    EXPECT_EQ(rig.session->midi().activeProfile(), std::nullopt);

    library.setSetting("midi.activeProfile", "Deleted");  // no such document
    rig.session->startMIDI();
    EXPECT_EQ(rig.session->midi().activeProfile(), std::nullopt);

    // This document exists and is valid JSON, but its name is a number, so it cannot be read as a
    // profile. The start must treat it like a missing one and still run.
    library.saveDocument("midi-mapping", "Broken", "{\"name\": 3}");
    library.setSetting("midi.activeProfile", "Broken");
    rig.session->startMIDI();
    EXPECT_TRUE(rig.session->midi().isRunning());
    EXPECT_EQ(rig.session->midi().activeProfile(), std::nullopt);
}

TEST(DJSessionMIDI, profilesAreSavedByNameAndUnreadableOnesSkipped) {
    test::TempDir dir;
    MIDIRig rig(dir / "Data");
    rig.session->saveMIDIProfile(profile("Deck", "deck.A.volume"), false);
    const MIDIMappingProfile second = profile("Deck", "deck.B.volume");
    rig.session->saveMIDIProfile(second, false);
    rig.session->library().saveDocument("midi-mapping", "Junk", "{\"not\": \"a profile\"}");
    // The second save of "Deck" replaced the first, so the two documents are "Deck" and "Junk".
    // Below, midiProfiles leaves "Junk" out and returns one.
    EXPECT_EQ(rig.session->library().documents("midi-mapping").size(), 2u);
    const auto profiles = rig.session->midiProfiles();
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles[0], second);
    // Saving without activating changes neither the manager nor the setting.
    EXPECT_EQ(rig.session->midi().activeProfile(), std::nullopt);
    EXPECT_EQ(rig.session->library().setting("midi.activeProfile"), std::nullopt);

    MIDIMappingProfile bad = profile("Bad", "deck.A.volume");
    bad.mappings[0].sensitivity = NAN;
    // Activation is asked for as well, so the failure must come before the document is written.
    EXPECT_ANY_THROW(rig.session->saveMIDIProfile(bad, true));
    EXPECT_EQ(rig.session->library().document("midi-mapping", "Bad"), std::nullopt);

    // Text that is not UTF-8 is refused as a whole: nothing is stored under any name.
    MIDIMappingProfile garbled = profile("Garbled", "deck.A.volume");
    // FF never occurs in UTF-8, and C3 opens a two-byte sequence that the end of the string cuts
    // short.
    garbled.controllerNameHint = "Pad\xFF\xC3";
    EXPECT_ANY_THROW(rig.session->saveMIDIProfile(garbled, true));
    EXPECT_EQ(rig.session->library().document("midi-mapping", "Garbled"), std::nullopt);
    EXPECT_EQ(rig.session->midi().activeProfile(), std::nullopt);
}

// An older version stored a profile named with a NUL under the name before the NUL, over the
// profile of that name, its whole name kept in the document. It goes by the name it is stored
// under, so that the profile in force, a save and a rename reach that document and no other.
TEST(DJSessionMIDI, aProfileStoredUnderTheNameBeforeItsNulGoesByThatName) {
    test::TempDir dir;
    MIDIRig rig(dir / "Data");
    LibraryStore& library = rig.session->library();
    // The NUL is appended to a std::string because a plain literal converted from a pointer would
    // end at it.
    const MIDIMappingProfile stored = profile(std::string("Club") + '\0' + "kit", "deck.A.volume");
    library.saveDocument("midi-mapping", "Club", stored.jsonData());
    library.setSetting("midi.activeProfile", "Club");
    rig.session->saveMIDIProfile(profile("Other", "deck.B.volume"), false);

    const auto profiles = rig.session->midiProfiles();
    ASSERT_EQ(profiles.size(), 2u);
    EXPECT_EQ(profiles[0].name, "Club");
    EXPECT_EQ(profiles[0].mappings, stored.mappings);
    rig.session->startMIDI();
    ASSERT_TRUE(rig.session->midi().activeProfile());
    EXPECT_EQ(rig.session->midi().activeProfile()->name, "Club");

    rig.session->saveMIDIProfile(profiles[0], true);
    std::vector<std::string> names;
    for (const LibraryDocument& document : library.documents("midi-mapping")) names.push_back(document.name);
    // Saving the listed profile must write back to "Club". Had the full name been used, a third
    // document would appear here.
    EXPECT_EQ(names, (std::vector<std::string>{"Club", "Other"}));
    EXPECT_EQ(rig.session->midiProfiles()[0].name, "Club");
}

TEST(DJSessionMIDI, anActivatedProfileComesBackAtTheNextStartAndDrivesTheSurface) {
    test::TempDir dir;
    const MIDIMappingProfile saved = profile("Mixer", "deck.A.volume");
    {
        // The inner scope ends the first session before the second one opens the same folder, so
        // the profile can only come from what was stored.
        MIDIRig rig(dir / "Data");
        rig.session->saveMIDIProfile(saved, true);
        EXPECT_EQ(rig.session->midi().activeProfile(), saved);
        EXPECT_EQ(rig.session->library().setting("midi.activeProfile"), "Mixer");
    }
    MIDIRig rig(dir / "Data");
    const auto source = rig.ports->addEndpoint(MIDIDeviceInfo{1001, "Pad", "", "", true, false, MIDIDeviceInfo::Kind::source});
    rig.session->startMIDI();
    EXPECT_EQ(rig.session->midi().activeProfile(), saved);
    // Control change 7 at 0 on channel 1 pulls deck A's fader to the bottom.
    ASSERT_TRUE(rig.ports->sendFrom(source, {LoopbackMIDIPorts::Packet{0, {0x20B00700u}}}));
    const auto volume = [&] { return rig.session->engine().value(ParamAddress::deckParam(0, "volume"))->gainValue(); };
    // The gain is polled because the packet need not have taken effect when sendFrom returns.
    ASSERT_TRUE(waitUntil([&] { return volume() == -60.0; }));
}

TEST(DJSessionMIDI, withoutASequencerTheSessionRunsWithoutMIDI) {
    test::TempDir dir;
    {
        MIDIRig rig(dir / "Data");
        rig.session->saveMIDIProfile(profile("Kept", "deck.A.volume"), true);
    }
    auto failing = std::make_unique<LoopbackMIDIPorts>();
    // The failure is set before the ports are handed over, which is why this test builds its
    // session without MIDIRig and shuts it down itself.
    failing->failNextOpen("open", -1);
    auto session = DJSession::create(dir / "Data", {}, std::move(failing));
    EXPECT_NO_THROW(session->startMIDI());
    EXPECT_FALSE(session->midi().isRunning());
    // The stored profile is restored even though the ports did not open.
    ASSERT_TRUE(session->midi().activeProfile());
    EXPECT_EQ(session->midi().activeProfile()->name, "Kept");
    session->shutdown();
}

}  // namespace
}  // namespace kova
