/*
 * Exercises MIDIController, the logic behind the MIDI screen, against the fixture's session,
 * document library and MIDI manager. Messages sent from an added source wait in a buffer until a
 * pump moves them into the monitor list, while a learn takes its control from the same stream.
 * Profiles are edited as a draft, and edits reach the library, and the manager if that profile is
 * in force, when the draft is saved. Learn results and imported files arrive later, so tests wait
 * with waitUntil() or settle() before looking. Refusals and successes are read back as the notice
 * text.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cmath>
#include <fstream>
#include <limits>
#include <thread>

#include "MIDIScreenTestSupport.h"
#include "files/NameRule.h"
#include "session/ControlTargets.h"
#include "support/HangLimit.h"
#include "support/NulNames.h"

#include <nlohmann/json.hpp>

namespace kova {
namespace {

using test::MIDIFixture;
using test::waitUntil;
using M = MIDIMessage;

std::vector<std::uint64_t> ids(const std::vector<MIDIMonitorEvent>& events) {
    std::vector<std::uint64_t> out;
    for (const MIDIMonitorEvent& e : events) out.push_back(e.id);
    return out;
}

// Both ends are included: range(801, 1000) holds 200 ids.
std::vector<std::uint64_t> range(std::uint64_t first, std::uint64_t last) {
    std::vector<std::uint64_t> out;
    for (std::uint64_t i = first; i <= last; ++i) out.push_back(i);
    return out;
}

using MIDIControllerMonitorTest = MIDIFixture;

TEST_F(MIDIControllerMonitorTest, aFloodKeepsTheNewestAndPausedMessagesNeverAppear) {
    const auto source = addSource(7, "Pad Controller");
    startMIDI(1);
    MIDIController controller(*model);
    controller.attach();

    // Ids count from 1, so these messages are 1 to 1000. The value wraps at 128 because a
    // controller value has seven bits.
    for (int i = 0; i < 1000; ++i) send(source, M::controlChange(0, 1, static_cast<std::uint8_t>(i % 128)));
    // Two limits apply in turn: the buffer holds the newest 400 messages, 601 to 1000, and the
    // list keeps the newest 200 of those, 801 to 1000, after the pump.
    EXPECT_EQ(controller.buffer()->pendingIDs(), range(601, 1000));
    QSignalSpy changed(&controller, &MIDIController::monitorChanged);
    controller.pump();
    EXPECT_EQ(ids(controller.events()), range(801, 1000));
    EXPECT_EQ(controller.events().back().device, "Pad Controller");
    // A whole batch gives one signal, not one for each message.
    EXPECT_EQ(changed.count(), 1);
    controller.pump();  // nothing new: no change, no signal
    EXPECT_EQ(changed.count(), 1);

    // The five notes take ids 1001 to 1005 and are thrown away by the pump that runs while paused.
    // Without that pump they would still be waiting after the pause ends. The note off is then
    // 1006, and the full list of 200 drops its oldest to make room, so 1000 sits at index 198.
    controller.setPaused(true);
    for (int i = 0; i < 5; ++i) send(source, M::noteOn(0, 60, 100));
    controller.pump();
    controller.setPaused(false);
    controller.pump();
    send(source, M::noteOff(0, 60, 0));
    controller.pump();
    // The paused five were drained and dropped; the ids go on from the counter.
    ASSERT_EQ(controller.events().size(), 200u);
    EXPECT_EQ(controller.events()[198].id, 1000u);
    EXPECT_EQ(controller.events().back().id, 1006u);

    // A message received before Clear and pumped after it counts from the new origin as 0.
    send(source, M::controlChange(0, 2, 3));
    controller.clearMonitor();
    EXPECT_TRUE(controller.events().empty());
    // Clearing empties the list but not the buffer, so the waiting message still comes in. Its
    // time lies before the new start, and a plain subtraction would give a negative or wrapped
    // number, so the text stops at zero.
    controller.pump();
    ASSERT_EQ(controller.events().size(), 1u);
    EXPECT_LT(controller.events()[0].hostTime, controller.monitorStart());
    EXPECT_EQ(MIDIController::timeText(controller.events()[0].hostTime, controller.monitorStart()), "0.000");
    // Times are in nanoseconds: 2,500,001,000 less a start of 1000 is 2,500,000,000, shown as
    // 2.500 seconds.
    EXPECT_EQ(MIDIController::timeText(2'500'000'000ull + 1000, 1000), "2.500");

    // Detached, nothing is recorded and the manager keeps no callback to the buffer.
    controller.detach();
    send(source, M::noteOn(0, 1, 1));
    EXPECT_TRUE(controller.buffer()->pendingIDs().empty());
    EXPECT_FALSE(midi().onMessage());
}

TEST_F(MIDIControllerMonitorTest, thePumpRunsOnItsTimerWhileAttached) {
    const auto source = addSource(1, "Controller");
    startMIDI(1);
    MIDIController controller(*model);
    controller.attach();
    send(source, M::noteOn(0, 60, 100));
    // No pump is called here, so the message can only arrive through the controller's own timer.
    EXPECT_TRUE(waitUntil([&] { return controller.events().size() == 1; }));
    controller.detach();
    // Read after detaching and before sending, so that the wait below ends on exactly this note.
    // The manager goes on counting messages although the controller has stopped recording them.
    const std::uint64_t received = midi().statistics().messagesReceived;
    send(source, M::noteOn(0, 61, 100));
    // The manager has taken the note, and a pump due after it would have run.
    ASSERT_TRUE(waitUntil([&] { return midi().statistics().messagesReceived == received + 1; }));
    // Without this wait the list would hold one event simply because no pump had been due yet, and
    // the check would prove nothing.
    ASSERT_TRUE(test::waitPastTimers(MIDIController::pumpInterval));
    EXPECT_EQ(controller.events().size(), 1u);
}

using MIDIControllerProfilesTest = MIDIFixture;

TEST_F(MIDIControllerProfilesTest, listsOpensAndNamesProfiles) {
    storeProfile("beta");
    storeProfile("Alpha");
    storeProfile("alpha 2");
    MIDIController controller(*model);
    controller.attach();
    // Stored with "beta" first, so this order comes from sorting the names and not from storing
    // them.
    EXPECT_EQ(names(controller.profiles()), (std::vector<std::string>{"Alpha", "alpha 2", "beta"}));
    // Nothing stored by name, nothing in force: the first.
    ASSERT_TRUE(controller.draft());
    EXPECT_EQ(controller.draft()->name, "Alpha");
    controller.detach();

    // A new controller opens the profile in force.
    model->session().saveMIDIProfile(controller.profiles()[2], true);
    MIDIController second(*model);
    second.attach();
    EXPECT_EQ(second.storedName(), "beta");
    EXPECT_EQ(second.activeName(), "beta");
    // A re-attach keeps an unsaved draft.
    second.setControllerNameHint("edited");
    second.detach();
    second.attach();
    EXPECT_TRUE(second.dirty());
    EXPECT_EQ(second.draft()->controllerNameHint, "edited");
    second.detach();
}

// The screen makes a controller at each visit: a draft holding edits comes back with the next
// one, edits and all; once saved, the next visit opens the profile in force again.
TEST_F(MIDIControllerProfilesTest, aDraftWithEditsOutlivesItsVisitAndOneWithoutDoesNot) {
    storeProfile("Alpha");
    storeProfile("beta");
    {
        MIDIController visit(*model);
        visit.attach();
        // "beta" is put in force while "Alpha" stays open. The next visit can then tell a draft
        // that was brought back, "Alpha", from a profile opened afresh, "beta".
        model->session().saveMIDIProfile(visit.profiles()[1], true);
        visit.reloadProfiles(true);
        ASSERT_EQ(visit.storedName(), "Alpha");
        visit.setControllerNameHint("edited");
        visit.detach();
    }
    {
        MIDIController next(*model);
        next.attach();
        EXPECT_TRUE(next.dirty());
        EXPECT_EQ(next.storedName(), "Alpha");
        ASSERT_TRUE(next.draft());
        EXPECT_EQ(next.draft()->controllerNameHint, "edited");
        // Saving ends the carry-over: nothing is left unsaved, so the third controller opens
        // "beta".
        next.save();
        EXPECT_FALSE(next.dirty());
        next.detach();
    }
    MIDIController after(*model);
    after.attach();
    EXPECT_FALSE(after.dirty());
    EXPECT_EQ(after.storedName(), "beta");
    after.detach();
}

TEST_F(MIDIControllerProfilesTest, newDuplicateAndRename) {
    // Both names count as taken, the second one despite its capitals, so the first free name is
    // "New Profile 3".
    storeProfile("New Profile");
    storeProfile("NEW PROFILE 2");
    storeProfile("House");
    MIDIController controller(*model);
    controller.attach();
    controller.newProfile();
    EXPECT_EQ(controller.storedName(), "New Profile 3");
    // A new profile is stored as soon as it is made, so it has no unsaved changes.
    EXPECT_FALSE(controller.dirty());

    storeProfile("Deck", {mapping(MIDIControlID::cc(0, 7), "deck.A.volume"),
                          mapping(MIDIControlID::note(0, 1), "deck.A.play")});
    storeProfile("Deck copy");
    // The two profiles above went straight into the library, and the controller does not list them
    // until it reloads.
    controller.reloadProfiles(false);
    const auto deck = std::find_if(controller.profiles().begin(), controller.profiles().end(),
                                   [](const MIDIMappingProfile& p) { return p.name == "Deck"; });
    ASSERT_NE(deck, controller.profiles().end());
    // A copy, because deck points into the controller's own list, which duplicating changes.
    const MIDIMappingProfile original = *deck;
    controller.select(original);
    controller.duplicate();
    ASSERT_EQ(controller.storedName(), "Deck copy 2");
    const MIDIMappingProfile& copy = *controller.draft();
    // The copy gets an id of its own, and so does each of its mappings; edits find a mapping by
    // id, so shared ids would make the copy and the original hard to tell apart.
    EXPECT_NE(copy.id, original.id);
    ASSERT_EQ(copy.mappings.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_NE(copy.mappings[i].id, original.mappings[i].id);
        EXPECT_EQ(copy.mappings[i].target, original.mappings[i].target);
    }

    // Case-only rename of its own name is fine; the old document goes.
    controller.select(original);
    // Setting the text opens the rename dialog and committing closes it, whether the name is
    // taken, refused or blank: renameText() is empty after all three.
    controller.setRenameText("deck");
    controller.commitRename();
    EXPECT_EQ(controller.storedName(), "deck");
    EXPECT_FALSE(controller.renameText());
    // Documents are told apart by exact name including case, so renaming "Deck" to "deck" writes a
    // second document and has to remove the first. The clash check below ignores case and must
    // leave out the profile being renamed.
    EXPECT_TRUE(library().document(DocumentKind::midiMapping, "deck"));
    EXPECT_FALSE(library().document(DocumentKind::midiMapping, "Deck"));

    // A clash with another profile, ignoring case, is refused.
    controller.setRenameText("house");
    controller.commitRename();
    EXPECT_EQ(controller.storedName(), "deck");
    EXPECT_EQ(notice(), "A MIDI profile named \"house\" already exists.");
    EXPECT_FALSE(controller.renameText());

    // Blanks (Unicode spaces and tabs) only close the dialog.
    const auto before = controller.profiles();
    controller.setRenameText(" \t\u00A0\u2003");
    controller.commitRename();
    EXPECT_EQ(controller.storedName(), "deck");
    EXPECT_EQ(controller.profiles(), before);
    EXPECT_FALSE(controller.renameText());

    // Trimming works on the ends alone: the em space and the blank and tab at the edges go, while
    // the tab inside the name stays. Line breaks are not trimmed, even at the ends.
    EXPECT_EQ(MIDIController::trimmedName("\u2003 Club\tSet \t"), "Club\tSet");
    EXPECT_EQ(MIDIController::trimmedName("\nClub\n"), "\nClub\n");
    controller.detach();
}

// The profile in force stays in force through a rename and a save, and drives the engine with
// what was stored.
TEST_F(MIDIControllerProfilesTest, theProfileInForceFollowsRenameSaveAndDelete) {
    const auto source = addSource(3, "Mixer");
    startMIDI(1);
    storeProfile("Deck", {mapping(MIDIControlID::cc(0, 7), "mixer.crossfader")});
    storeProfile("Other");
    MIDIController controller(*model);
    controller.attach();
    // The list is in name order, so "Deck" is 0 and "Other" is 1.
    controller.select(controller.profiles()[0]);
    controller.activate();
    EXPECT_EQ(controller.activeName(), "Deck");
    EXPECT_TRUE(controller.draftActive());

    controller.setRenameText("Club");
    controller.commitRename();
    EXPECT_EQ(controller.activeName(), "Club");
    // The setting holds the profile's name, not its id, so a rename has to write it again. Left as
    // "Deck" it would name a document that no longer exists.
    EXPECT_EQ(library().setting("midi.activeProfile"), "Club");
    ASSERT_TRUE(midi().activeProfile());
    EXPECT_EQ(midi().activeProfile()->name, "Club");

    // Saving the profile in force puts the edited mapping in force at once.
    const UUID id = controller.draft()->mappings[0].id;
    controller.update(id, [](MIDIMapping& m) { m.control = MIDIControlID::cc(0, 9); });
    controller.save();
    EXPECT_EQ(notice(), "Saved MIDI profile \"Club\"");
    EXPECT_EQ(midi().activeProfile()->mappings[0].control, MIDIControlID::cc(0, 9));
    // The count of emitted target events shows which mapping the engine uses: controller 7, the
    // old one, adds nothing, and controller 9 adds one.
    const std::uint64_t before = midi().statistics().targetEventsEmitted;
    send(source, M::controlChange(0, 7, 64));
    EXPECT_EQ(midi().statistics().targetEventsEmitted, before);
    send(source, M::controlChange(0, 9, 64));
    EXPECT_EQ(midi().statistics().targetEventsEmitted, before + 1);

    // Saving another profile leaves the one in force alone.
    controller.select(controller.profiles()[1]);
    controller.setControllerNameHint("x");
    controller.save();
    // This save goes to "Other", which must not be put in force just because it was saved.
    EXPECT_EQ(controller.activeName(), "Club");

    // Deleting the profile in force leaves none in force and opens the first that remains.
    controller.select(controller.profiles()[0]);
    controller.deleteProfile();
    EXPECT_FALSE(controller.activeName());
    EXPECT_FALSE(midi().activeProfile());
    EXPECT_FALSE(library().setting("midi.activeProfile"));
    EXPECT_EQ(controller.storedName(), "Other");
    // Deleting the last profile leaves nothing to open, so there is no draft, no stored name and
    // no unsaved change.
    controller.deleteProfile();
    EXPECT_FALSE(controller.draft());
    EXPECT_FALSE(controller.storedName());
    EXPECT_FALSE(controller.dirty());
    controller.detach();
}

TEST_F(MIDIControllerProfilesTest, editsMarkTheDraftAndNumbersMustBeFinite) {
    storeProfile("Deck", {mapping(MIDIControlID::cc(0, 7), "deck.A.volume")});
    MIDIController controller(*model);
    controller.attach();
    const UUID id = controller.draft()->mappings[0].id;
    QSignalSpy changed(&controller, &MIDIController::draftChanged);

    // An id that matches no mapping is ignored: the draft stays unmarked and no signal goes out.
    controller.update(UUID::random(), [](MIDIMapping& m) { m.invert = true; });
    EXPECT_FALSE(controller.dirty());
    EXPECT_EQ(changed.count(), 0);

    // A number that is not finite is dropped without marking the draft or sending a signal.
    // Stored, it would make the profile impossible to write out.
    for (double bad :
         {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        controller.setSensitivity(id, bad);
        controller.setMaxPercent(id, bad);
        controller.setMinPercent(id, bad);
    }
    EXPECT_FALSE(controller.dirty());
    EXPECT_EQ(controller.draft()->mappings[0].sensitivity, 1.0);

    struct Case {
        double percent;
        double stored;
    };
    // Percent is divided by 100 and held between 0 and 1: 150 becomes 1.0, -5 becomes 0.0 and 33.4
    // becomes 0.334, so fractions of a percent are kept.
    for (const Case& c : {Case{150, 1.0}, Case{-5, 0.0}, Case{33.4, 0.334}, Case{12.5, 0.125}}) {
        controller.setMaxPercent(id, c.percent);
        EXPECT_DOUBLE_EQ(controller.draft()->mappings[0].maxValue, c.stored) << c.percent;
    }
    EXPECT_TRUE(controller.dirty());
    // Four signals come from the four cases above, which also shows that the refused numbers sent
    // none.
    EXPECT_EQ(changed.count(), 4);  // every edit notifies, also one that stores the same value
    // Halves round up: 12.5 shows as 13 and 37.5 as 38. Rounding halves to the even number would
    // give 12 for the first.
    EXPECT_EQ(MIDIController::percentOf(0.125), 13);
    EXPECT_EQ(MIDIController::percentOf(0.375), 38);
    EXPECT_EQ(MIDIController::percentOf(0.334), 33);

    controller.setSensitivity(id, 0);
    EXPECT_EQ(controller.draft()->mappings[0].sensitivity, 0.0);  // stored as typed
    controller.revert();
    EXPECT_FALSE(controller.dirty());
    // Unlike update(), removing marks the draft as edited even when the id matches no mapping. The
    // revert just before makes sure the mark comes from this call.
    controller.removeMapping(UUID::random());
    EXPECT_TRUE(controller.dirty());
    controller.detach();
}

using MIDIControllerLearnTest = MIDIFixture;

// One learn from start to finish: the messages to send, the target chosen once the control is
// caught, and the mode and soft takeover the new mapping must get.
struct LearnCase {
    const char* what;
    std::vector<M> messages;
    const char* target;
    MIDIMappingMode mode;
    bool softTakeover;
};

TEST_F(MIDIControllerLearnTest, learnedControlsGetTheModeTheirValuesSuggest) {
    const auto source = addSource(1, "Controller");
    startMIDI(1);
    storeProfile("Deck");
    MIDIController controller(*model);
    controller.attach();

    std::vector<M> fader;
    // Steps of five from 0 to 100, so 21 messages that stop short of 127. That makes the range
    // plainly a fader's.
    for (std::uint8_t v = 0; v <= 100; v += 5) fader.push_back(M::controlChange(0, 7, v));
    std::vector<M> sweep;
    // Runs 0, 7, up to 126, with 127 added after the loop so that the range covers both ends. Such
    // a full sweep is taken for an encoder, because an encoder turned both ways also reports
    // values near 0 and near 127.
    for (int v = 0; v <= 127; v += 7) sweep.push_back(M::controlChange(0, 8, static_cast<std::uint8_t>(v)));
    sweep.push_back(M::controlChange(0, 8, 127));
    // The kind of control decides first. A controller is judged by its values, and one message is
    // too few to call it relative. A note takes its mode from the target: absolute on a value,
    // toggle on a switch, trigger on an action. A pitch bend is absolute whatever the target. Soft
    // takeover comes on just for a controller in absolute mode.
    const std::vector<LearnCase> cases{
        {"fader", fader, "deck.A.volume", MIDIMappingMode::absolute, true},
        {"encoder",
         {M::controlChange(0, 9, 1), M::controlChange(0, 9, 1), M::controlChange(0, 9, 2)},
         "deck.A.volume",
         MIDIMappingMode::relative,
         false},
        {"sweep", sweep, "deck.A.volume", MIDIMappingMode::relative, false},
        {"one message", {M::controlChange(0, 10, 1)}, "deck.A.volume", MIDIMappingMode::absolute, true},
        {"pad on value", {M::noteOn(0, 36, 100)}, "deck.A.volume", MIDIMappingMode::absolute, false},
        {"pad on toggle", {M::noteOn(0, 37, 100)}, "deck.A.sync", MIDIMappingMode::toggle, false},
        {"pad on trigger", {M::noteOn(0, 38, 100)}, "deck.A.play", MIDIMappingMode::trigger, false},
        {"bend on toggle",
         {M::pitchBend(1, 0), M::pitchBend(1, 16383)},
         "deck.A.sync",
         MIDIMappingMode::absolute,
         false},
        {"bend on trigger", {M::pitchBend(2, 9000)}, "deck.A.play", MIDIMappingMode::absolute, false},
    };
    for (const LearnCase& c : cases) {
        SCOPED_TRACE(c.what);
        controller.beginLearn(MIDILearnTarget::newMapping());
        EXPECT_TRUE(midi().isLearning());
        for (const M& m : c.messages) send(source, m);
        // The manager ends a learn a while after the messages, not at the first one, so it can
        // judge their range.
        ASSERT_TRUE(waitUntil([&] { return controller.learned().has_value(); })) << c.what;
        // The learn stays open after the control is caught, until the mapping is added or the
        // learn is cancelled.
        EXPECT_EQ(controller.learning(), MIDILearnTarget::newMapping());
        EXPECT_FALSE(controller.pendingTarget().empty());  // filled with the first target
        controller.setPendingTarget(c.target);
        controller.addLearned();
        EXPECT_FALSE(controller.learning()) << c.what;
        const MIDIMapping& added = controller.draft()->mappings.back();
        EXPECT_EQ(added.mode, c.mode) << c.what;
        EXPECT_EQ(added.softTakeover, c.softTakeover) << c.what;
        EXPECT_EQ(added.target, c.target);
        // The mapping is not tied to the device it was learned from.
        EXPECT_FALSE(added.deviceUniqueID);
        EXPECT_EQ(added.relativeEncoding, MIDIRelativeEncoding::twosComplement);
        EXPECT_EQ(added.sensitivity, 1.0);
        EXPECT_EQ(added.minValue, 0.0);
        EXPECT_EQ(added.maxValue, 1.0);
    }
    EXPECT_TRUE(controller.dirty());
    EXPECT_EQ(controller.pendingTarget(), "deck.A.play");  // kept for the next one

    // An unknown pending target adds nothing and keeps the caught control.
    controller.beginLearn(MIDILearnTarget::newMapping());
    send(source, M::noteOn(0, 40, 1));
    ASSERT_TRUE(waitUntil([&] { return controller.learned().has_value(); }));
    const std::size_t count = controller.draft()->mappings.size();
    controller.setPendingTarget("no.such.target");
    // The caught control is kept so that another target can be chosen without touching the
    // controller again; cancelling is what lets go of it.
    controller.addLearned();
    EXPECT_EQ(controller.draft()->mappings.size(), count);
    EXPECT_TRUE(controller.learned());
    controller.cancelLearn();
    EXPECT_FALSE(controller.learned());
    EXPECT_FALSE(midi().isLearning());
    controller.detach();
}

TEST_F(MIDIControllerLearnTest, relearnFixesTheModeAndTargetsChooseModes) {
    const auto source = addSource(1, "Controller");
    startMIDI(1);
    storeProfile("Deck", {mapping(MIDIControlID::cc(0, 1), "deck.A.volume", MIDIMappingMode::relative),
                          mapping(MIDIControlID::note(0, 1), "deck.A.play", MIDIMappingMode::momentary)});
    MIDIController controller(*model);
    controller.attach();
    const UUID relative = controller.draft()->mappings[0].id;
    const UUID momentary = controller.draft()->mappings[1].id;
    // Differs from the source's own id, 1, so the checks can tell a device that was kept from one
    // taken from the message.
    controller.update(relative, [](MIDIMapping& m) { m.deviceUniqueID = 5; });

    // Learning for an existing row needs no addLearned(): the caught control goes straight into
    // the mapping, and the learn closes by itself. The end of learning is therefore the sign to
    // wait for.
    const auto relearn = [&](const UUID& id, const M& message) {
        controller.beginLearn(MIDILearnTarget::forMapping(id));
        send(source, message);
        return waitUntil([&] { return !controller.learning(); });
    };
    // The old mode is kept if the new control can carry it. Relative does not fit a note and
    // becomes absolute; momentary survives the move to a controller but not the move to a pitch
    // bend.
    ASSERT_TRUE(relearn(relative, M::noteOn(0, 60, 1)));
    EXPECT_EQ(controller.draft()->mappings[0].control, MIDIControlID::note(0, 60));
    EXPECT_EQ(controller.draft()->mappings[0].mode, MIDIMappingMode::absolute);
    EXPECT_EQ(controller.draft()->mappings[0].deviceUniqueID, 5);
    ASSERT_TRUE(relearn(momentary, M::controlChange(0, 3, 1)));
    EXPECT_EQ(controller.draft()->mappings[1].mode, MIDIMappingMode::momentary);
    ASSERT_TRUE(relearn(momentary, M::pitchBend(0, 1)));
    EXPECT_EQ(controller.draft()->mappings[1].mode, MIDIMappingMode::absolute);

    // A re-learn on a row replaces the learn bar's run.
    controller.beginLearn(MIDILearnTarget::newMapping());
    controller.beginLearn(MIDILearnTarget::forMapping(relative));
    EXPECT_EQ(controller.learning(), MIDILearnTarget::forMapping(relative));
    EXPECT_FALSE(controller.learned());
    controller.cancelLearn();

    // The mapping is put into one mode, given a target, and must end up in the other mode.
    struct TargetCase {
        MIDIMappingMode from;
        const char* target;
        MIDIMappingMode to;
    };
    // The re-learn above left this row on a note, which cannot be relative, so it goes back to a
    // controller before the relative case.
    controller.update(relative, [](MIDIMapping& m) { m.control = MIDIControlID::cc(0, 1); });
    for (const TargetCase& c :
         {TargetCase{MIDIMappingMode::relative, "deck.B.volume", MIDIMappingMode::relative},
          TargetCase{MIDIMappingMode::absolute, "deck.A.sync", MIDIMappingMode::toggle},
          TargetCase{MIDIMappingMode::toggle, "deck.A.play", MIDIMappingMode::trigger},
          TargetCase{MIDIMappingMode::trigger, "nothing.here", MIDIMappingMode::absolute}}) {
        // The relative case also starts from deck.A.volume, so that it moves from one value target
        // to another and may keep its mode. The rest show the target deciding: a switch gives
        // toggle, an action gives trigger, and an unknown target is stored but falls back to
        // absolute.
        controller.update(relative, [&](MIDIMapping& m) {
            m.mode = c.from;
            if (c.from == MIDIMappingMode::relative) m.target = "deck.A.volume";
        });
        controller.setTarget(relative, c.target);
        EXPECT_EQ(controller.draft()->mappings[0].mode, c.to) << c.target;
        EXPECT_EQ(controller.draft()->mappings[0].target, c.target);
    }
    controller.detach();
}

// A report already on its way when the user cancels and starts another learn must not land on
// the new one.
TEST_F(MIDIControllerLearnTest, aStaleReportChangesNothing) {
    const auto source = addSource(1, "Controller");
    startMIDI(1);
    storeProfile("Deck", {mapping(MIDIControlID::note(0, 1), "deck.A.play", MIDIMappingMode::trigger)});
    MIDIController controller(*model);
    controller.attach();
    const UUID row = controller.draft()->mappings[0].id;

    controller.beginLearn(MIDILearnTarget::newMapping());
    send(source, M::controlChange(0, 99, 5));
    // The manager reports and posts to the main thread; the events are not processed yet.
    const auto limit = std::chrono::steady_clock::now() + test::hangLimit();
    // Sleeps in a plain loop because waitUntil() runs the event loop, as the pump timer test
    // relies on, and would deliver the report too early.
    while (midi().isLearning() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The manager may stop learning a moment before its report is posted. Draining its queue makes
    // sure the report is waiting in the main thread's events before the learn is cancelled.
    midi().workQueue().drain();
    ASSERT_FALSE(midi().isLearning());
    controller.cancelLearn();
    controller.beginLearn(MIDILearnTarget::forMapping(row));
    // Delivers the old report while the row's learn is open. Taken for the new one, it would put
    // controller 99 on the row and end the learn.
    QCoreApplication::processEvents();
    EXPECT_EQ(controller.learning(), MIDILearnTarget::forMapping(row));
    EXPECT_EQ(controller.draft()->mappings[0].control, MIDIControlID::note(0, 1));
    EXPECT_FALSE(controller.dirty());
    controller.detach();
}

TEST(MIDIControllerRules, looksRelative) {
    // a and b are the lowest and highest raw value seen, and count is the number of messages.
    struct Case {
        MIDIControlID control;
        int count;
        std::uint16_t a, b;
        bool relative;
    };
    // Encoders send small steps in several forms: low values such as 1 to 2, values close under
    // 128 for backward steps such as 123 to 127, or values on both sides of 64. A range of 0 to
    // 100 is a fader's, 64 alone is no movement, and 0 to 5 does not count either. A single
    // message is too few, and a note is refused whatever its values.
    for (const Case& c :
         {Case{MIDIControlID::cc(0, 1), 3, 1, 2, true}, Case{MIDIControlID::cc(0, 1), 1, 1, 1, false},
          Case{MIDIControlID::cc(0, 1), 5, 0, 100, false}, Case{MIDIControlID::cc(0, 1), 5, 0, 127, true},
          Case{MIDIControlID::cc(0, 1), 4, 123, 127, true}, Case{MIDIControlID::cc(0, 1), 4, 63, 65, true},
          Case{MIDIControlID::cc(0, 1), 4, 64, 64, false}, Case{MIDIControlID::cc(0, 1), 4, 0, 5, false},
          Case{MIDIControlID::note(0, 1), 3, 1, 2, false}}) {
        MIDILearnResult r;
        r.control = c.control;
        r.messageCount = c.count;
        r.minRawValue = c.a;
        r.maxRawValue = c.b;
        EXPECT_EQ(MIDIController::looksRelative(r), c.relative) << c.a << "-" << c.b << " x" << c.count;
    }
}

using MIDIControllerFilesTest = MIDIFixture;

TEST_F(MIDIControllerFilesTest, importAndExport) {
    storeProfile("Deck");
    MIDIController controller(*model);
    controller.attach();

    // Export the draft with an unsaved change, then import it back: it lands beside the original.
    MIDIMappingProfile shown = *controller.draft();
    controller.setControllerNameHint("Edited hint");
    shown.controllerNameHint = "Edited hint";
    const auto file = dir / "Deck.kovamidi";
    controller.exportProfile();  // cancelled: nothing written, nothing said
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(notice());
    // The cancelled attempt above also asked for a path, which is why two requests are counted
    // below.
    panels->saveAnswer = dir / "Deck";  // typed without the extension
    controller.exportProfile();
    ASSERT_EQ(panels->saveRequests.size(), 2u);
    EXPECT_EQ(panels->saveRequests[1].suggestedName, "Deck.kovamidi");
    EXPECT_EQ(panels->saveRequests[1].extension, "kovamidi");
    EXPECT_EQ(notice(), "Exported \"Deck\"");
    // Exporting is not saving: the edit is in the file but not yet in the library.
    EXPECT_TRUE(controller.dirty());
    EXPECT_EQ(MIDIMappingProfile::fromFile(file), shown);
    // An import opens the new profile only when the draft has no unsaved edits, so the hint is
    // dropped first.
    controller.revert();
    panels->openAnswer = {file};
    controller.importProfile();
    settle();
    ASSERT_EQ(panels->openRequests.size(), 1u);
    EXPECT_EQ(panels->openRequests[0].message, "Choose a KOVA DJ MIDI profile (.kovamidi).");
    EXPECT_FALSE(panels->openRequests[0].multiple);
    // "Deck" is still stored, so the imported profile takes the next free name instead of
    // replacing it.
    EXPECT_EQ(notice(), "Imported \"Deck 2\"");
    EXPECT_EQ(controller.storedName(), "Deck 2");
    EXPECT_EQ(controller.draft()->controllerNameHint, "Edited hint");
    EXPECT_FALSE(controller.activeName());

    // An empty name takes the file's; a problem is counted.
    MIDIMappingProfile unnamed;
    // The empty target is the one issue the notice counts. The profile is stored all the same,
    // under the file's name without its extension.
    unnamed.mappings.push_back(mapping(MIDIControlID::cc(0, 1), ""));
    unnamed.write(dir / "Club Set.kovamidi");
    controller.importProfileFile(dir / "Club Set.kovamidi");
    settle();
    EXPECT_EQ(notice(), "Imported \"Club Set\" with 1 issues to review");

    // File content to import and the words its refusal must begin with; what follows them may
    // vary.
    struct Bad {
        std::string content;
        std::string noticeStart;
    };
    const std::string v1 = MIDIMappingProfile{}.jsonData();
    // Starts from a profile as this program writes it and changes the version number alone, so
    // nothing else can cause the refusal.
    auto withVersion = [&](int n) {
        nlohmann::json j = nlohmann::json::parse(v1);
        j["formatVersion"] = n;
        return j.dump(2);
    };
    const std::size_t stored = controller.profiles().size();
    for (const Bad& b : {Bad{withVersion(2), "This profile was written by a newer KOVA DJ (format 2)."},
                         Bad{withVersion(0), "This profile uses format 0"},
                         Bad{"not json at all", "The file is not a valid MIDI profile: "}}) {
        // The unnamed stream closes at the end of the statement, so the text is on disk before the
        // import reads it.
        std::ofstream(dir / "bad.kovamidi", std::ios::trunc) << b.content;
        controller.importProfileFile(dir / "bad.kovamidi");
        settle();
        ASSERT_TRUE(notice());
        // Searching backwards from position 0 matches at the very start or not at all, so 0 means
        // the notice begins with these words.
        EXPECT_EQ(notice()->rfind(b.noticeStart, 0), 0u) << *notice();
        EXPECT_EQ(notice()->find("newer") != std::string::npos,
                  b.noticeStart.find("newer") != std::string::npos);
    }
    // The stream on the left of the comma creates an empty file, which is then stretched to
    // 17,825,792 zero bytes.
    std::filesystem::resize_file((std::ofstream(dir / "big.kovamidi"), dir / "big.kovamidi"), 17u << 20);
    controller.importProfileFile(dir / "big.kovamidi");
    settle();
    EXPECT_EQ(notice()->rfind("The file is not a valid MIDI profile: ", 0), 0u);
    EXPECT_EQ(controller.profiles().size(), stored);

    // A failed export (a non-finite number cannot be written) leaves the old file as it was.
    const std::string before = [&] {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    // Goes through update() because setSensitivity() refuses infinity. Were there no mapping, the
    // empty id would match none and the dirty check below would stop the test.
    controller.update(controller.draft()->mappings.empty() ? UUID{} : controller.draft()->mappings[0].id,
                      [](MIDIMapping& m) { m.sensitivity = std::numeric_limits<double>::infinity(); });
    ASSERT_TRUE(controller.dirty());
    controller.exportProfileTo(file);
    EXPECT_NE(notice()->rfind("Exported", 0), 0u);
    std::ifstream in(file);
    // The old file has to survive byte for byte, so an export may not clear its target before the
    // profile has been turned into text.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
    controller.detach();
}

// A profile edited while an imported file is read keeps its edits: the imported profile is stored
// and listed beside it, and the notice says how to switch to it.
TEST_F(MIDIControllerFilesTest, anEditMadeWhileAFileImportsIsKept) {
    storeProfile("Deck");
    MIDIMappingProfile club;
    club.id = UUID::random();
    club.name = "Club";
    club.write(dir / "Club.kovamidi");
    MIDIController controller(*model);
    controller.attach();
    ASSERT_FALSE(controller.dirty());
    controller.importProfileFile(dir / "Club.kovamidi");
    // Comes after the import has started and before settle() lets its result in, so the result
    // finds a draft with edits.
    controller.setControllerNameHint("Typed meanwhile");
    settle();
    EXPECT_EQ(controller.importsPending(), 0);
    EXPECT_EQ(controller.storedName(), "Deck");
    EXPECT_EQ(controller.draft()->controllerNameHint, "Typed meanwhile");
    EXPECT_TRUE(controller.dirty());
    std::vector<std::string> listed;
    for (const MIDIMappingProfile& p : controller.profiles()) listed.push_back(p.name);
    EXPECT_EQ(listed, (std::vector<std::string>{"Club", "Deck"}));
    EXPECT_EQ(notice(), "Imported \"Club\". Save or revert the changes before switching profile.");
    controller.detach();
}

// A profile file naming the profile with a NUL, the text before it naming the user's "Club":
// refused in plain words, nothing stored, and "Club" keeps its mappings. Stored, it replaced
// "Club" while the notice said "Imported".
TEST_F(MIDIControllerFilesTest, aProfileFileNamedWithANulIsRefusedAndTheUsersProfileKept) {
    storeProfile("Club", {mapping(MIDIControlID::cc(0, 7), "deck.A.volume")});
    // The stored text itself is kept, so that a rewrite with equal mappings would be noticed as
    // well.
    const std::string own = library().document("midi-mapping", "Club")->json;
    MIDIController controller(*model);
    controller.attach();
    MIDIMappingProfile theirs;
    theirs.id = UUID::random();
    // Code that reads a name up to its first NUL would see just "Club". The mapping differs from
    // the user's, so a replaced profile would show.
    theirs.name = test::nulName("Club", "kit");
    theirs.mappings.push_back(mapping(MIDIControlID::cc(0, 8), "deck.B.volume"));
    theirs.write(dir / "Club kit.kovamidi");
    controller.importProfileFile(dir / "Club kit.kovamidi");
    settle();
    EXPECT_EQ(notice(), std::string(NameRule::nulRefusal));
    const auto stored = library().documents("midi-mapping");
    // One document means that the refused profile was not stored under a shortened or a different
    // name either.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name, "Club");
    EXPECT_EQ(stored[0].json, own);
    controller.detach();
}

// A name or a list of mappings longer than any controller needs is refused in plain words, and
// nothing is stored; at the limits a profile imports.
TEST_F(MIDIControllerFilesTest, anOverLongNameOrTooManyMappingsIsRefusedAndNothingStored) {
    MIDIController controller(*model);
    controller.attach();
    // Spreads the mappings over 16 channels and 128 controller numbers: n = 17 gives channel 1,
    // number 1. Pairs repeat after 2048 mappings.
    const auto profileWith = [&](std::string name, std::size_t mappings) {
        MIDIMappingProfile p;
        p.id = UUID::random();
        p.name = std::move(name);
        for (std::size_t n = 0; n < mappings; ++n)
            p.mappings.push_back(mapping(MIDIControlID::cc(static_cast<std::uint8_t>(n % 16),
                                                           static_cast<std::uint8_t>(n / 16 % 128)),
                                         "deck.A.volume"));
        return p;
    };
    struct Case {
        MIDIMappingProfile profile;
        std::string notice;
    };
    const std::string longest(MIDIController::maxImportedNameLength, 'n');
    const std::string accented = [&] {  // as many characters, twice as many bytes
        // Two bytes that encode one accented letter in UTF-8. The limit counts characters, so a
        // check on bytes would wrongly refuse this name.
        std::string s;
        for (std::size_t i = 0; i < MIDIController::maxImportedNameLength; ++i) s += "\xC3\xA9";
        return s;
    }();
    // One character and one mapping past the limits, so an off-by-one shows. The name of
    // 15,728,640 characters makes a huge file that is still read, and is refused for its name.
    for (const Case& c : {Case{profileWith(longest + "n", 1), "The profile name is too long."},
                          Case{profileWith(std::string(15u << 20, 'n'), 1), "The profile name is too long."},
                          Case{profileWith("Huge", MIDIController::maxImportedMappings + 1),
                               "The profile holds too many mappings."}}) {
        c.profile.write(dir / "refused.kovamidi");
        controller.importProfileFile(dir / "refused.kovamidi");
        // The call returns while the file is still being read, and the pending count falls back to
        // 0 once the result is in, for a refusal too.
        EXPECT_EQ(controller.importsPending(), 1);
        settle();
        EXPECT_EQ(controller.importsPending(), 0);
        EXPECT_EQ(notice(), c.notice);
        EXPECT_TRUE(library().documents("midi-mapping").empty()) << c.notice;
        EXPECT_TRUE(controller.profiles().empty());
        // The library is empty at this point, so a refused import leaves nothing to open.
        EXPECT_FALSE(controller.draft());
    }
    for (const MIDIMappingProfile& fits :
         {profileWith(longest, 1), profileWith(accented, 1), profileWith("Full", MIDIController::maxImportedMappings)}) {
        fits.write(dir / "fits.kovamidi");
        controller.importProfileFile(dir / "fits.kovamidi");
        settle();
        ASSERT_TRUE(controller.draft());
        EXPECT_EQ(controller.draft()->name, fits.name);
        EXPECT_EQ(controller.draft()->mappings.size(), fits.mappings.size());
    }
    // Three documents are the three that fit; the refused ones left nothing behind.
    EXPECT_EQ(library().documents("midi-mapping").size(), 3u);
    controller.detach();
}

}  // namespace
}  // namespace kova
