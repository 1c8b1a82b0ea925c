// Capturing a live session into a project and applying a project to one: real sessions over
// real library files, real WAV tracks, the engine offline.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <stop_token>

#include "SessionTestSupport.h"
#include "files/ScriptTextCap.h"
#include "script/compiler/ScriptCompiler.h"
#include "session/AutomationHost.h"
#include "session/ProjectStore.h"
#include "support/HangLimit.h"
#include "support/LibraryFileCount.h"

namespace kova {
namespace {

using test::SessionRig;
using test::waitUntil;

ProjectRestoreReport applyAndWait(const ProjectDocument& doc, DJSession& session, std::stop_token stop = {}) {
    auto promise = std::make_shared<std::promise<ProjectRestoreReport>>();
    auto future = promise->get_future();
    const auto caller = std::this_thread::get_id();
    auto calls = std::make_shared<std::atomic<int>>(0);
    ProjectStore::apply(
        doc, session,
        [promise, caller, calls](const ProjectRestoreReport& r) {
            EXPECT_NE(std::this_thread::get_id(), caller);  // never on the caller's thread
            if (++*calls == 1) promise->set_value(r);
        },
        std::move(stop));
    if (future.wait_for(test::hangLimit()) != std::future_status::ready) {
        ADD_FAILURE() << "the apply never reported";
        return {};
    }
    return future.get();
}

// The library's scripts as another connection to its file sees them: what a crash would leave.
std::int64_t scriptsOnFile(const std::filesystem::path& file) {
    return test::countOnFile(file, "SELECT count(*) FROM scripts");
}

double number(DJSession& s, const ParamAddress& a) {
    const auto v = s.engine().value(a);
    if (!v) return -999;
    if (v->gainValue()) return *v->gainValue();
    if (v->frequencyValue()) return *v->frequencyValue();
    if (v->boolValue()) return *v->boolValue() ? 1 : 0;
    return v->numberValue().value_or(-999);
}

}  // namespace

TEST(ProjectApply, captureSaveLoadApplyRestoresTheSet) {
    SessionRig source;
    const Track a = source.addTrack("Deck A track", 6);
    const Track b = source.addTrack("Deck B track", 6);
    source.library().createScript("Intro", "// intro\n");
    DJSession& s = *source.session;
    ASSERT_TRUE(std::holds_alternative<LoadedTrack>(source.loadAndWait(a.id, 0)));
    ASSERT_TRUE(std::holds_alternative<LoadedTrack>(source.loadAndWait(b.id, 1)));
    DJEngine& e = s.engine();
    e.seek(0, 2.5);
    e.restore(0, 1.25, {0.5, std::nullopt, 3.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 5.5});
    e.set(ParamAddress::deckParam(0, "rate"), Value::number(1.1));
    e.set(ParamAddress::deckParam(0, "volume"), Value::gain(-6));
    e.set(ParamAddress::deckParam(0, "filter.lowpass"), Value::frequency(1200));
    e.set(ParamAddress::deckParam(0, "keylock"), Value::boolean(true));
    e.set(ParamAddress::deckParam(1, "rate"), Value::number(1.2));
    e.set(ParamAddress::deckParam(1, "sync"), Value::boolean(true));
    e.set(ParamAddress::mixer("crossfader"), Value::number(0.25));
    e.set(ParamAddress::mixer("curve"), Value::string("cut"));
    e.loopIn(0);
    AutoDJSettings autoDJ;
    autoDJ.style = AutoDJStyle::echoOut;
    s.setAutoDJConfiguration(autoDJ);

    const ProjectDocument doc = ProjectStore::capture(s, "Friday", "notes", {"intro", "Not there"});
    ASSERT_EQ(doc.decks.size(), 4u);
    EXPECT_EQ(doc.name, "Friday");
    EXPECT_EQ(doc.decks[0].trackPath, a.path);
    EXPECT_EQ(doc.decks[0].trackTitle, "Deck A track");
    EXPECT_TRUE(doc.decks[0].bookmark);
    EXPECT_NEAR(doc.decks[0].rate, 1.1, 1e-9);
    EXPECT_EQ(doc.decks[1].rate, 1.0);  // sync on: written as 1
    EXPECT_EQ(doc.decks[0].hotcues.size(), 8u);
    EXPECT_EQ(doc.decks[0].values.count("rate"), 0u);
    EXPECT_EQ(doc.decks[0].values.at("volume"), -6);
    EXPECT_EQ(doc.decks[0].values.at("filter.lowpass"), 1200);
    EXPECT_FALSE(doc.decks[2].trackPath);
    EXPECT_EQ(doc.mixer.count("curve"), 0u);
    EXPECT_EQ(doc.crossfaderCurve, "cut");
    ASSERT_EQ(doc.racks.size(), 5u);
    EXPECT_EQ(doc.racks[0].name, "Deck A");
    EXPECT_EQ(doc.racks[4].name, "Master");
    EXPECT_EQ(doc.autoDJ, autoDJ);
    EXPECT_EQ(doc.scripts, (std::vector<ProjectScript>{{"Intro", "// intro\n"}}));

    ProjectStore::save(doc, source.dir / "Set.kovadjproject");
    const ProjectDocument loaded = ProjectStore::load(source.dir / "Set.kovadjproject");

    SessionRig target;
    DJSession& t = *target.session;
    t.engine().set(ParamAddress::deckParam(1, "rate"), Value::number(0.8));
    const auto report = applyAndWait(loaded, t);
    EXPECT_EQ(report.loadedDecks, (std::vector<int>{0, 1}));
    EXPECT_TRUE(report.missingMedia.empty());
    EXPECT_EQ(report.scriptsRestored, 1);

    const DeckStatus deckA = t.engine().deckStatus(0);
    ASSERT_TRUE(deckA.track);
    EXPECT_FALSE(deckA.playing);
    EXPECT_NEAR(deckA.position, 2.5, 1e-3);
    EXPECT_DOUBLE_EQ(deckA.cuePoint, 1.25);
    EXPECT_EQ(deckA.hotcues[2], 3.0);
    EXPECT_EQ(deckA.hotcues[1], std::nullopt);
    EXPECT_FALSE(deckA.loop);  // loop bounds are not put back
    EXPECT_TRUE(deckA.keylock);
    EXPECT_NEAR(number(t, ParamAddress::deckParam(0, "rate")), 1.1, 1e-9);
    EXPECT_EQ(number(t, ParamAddress::deckParam(0, "volume")), -6);
    EXPECT_EQ(number(t, ParamAddress::deckParam(0, "filter.lowpass")), 1200);
    EXPECT_NEAR(number(t, ParamAddress::deckParam(1, "rate")), 0.8, 1e-9);  // sync on: rate untouched
    EXPECT_EQ(number(t, ParamAddress::mixer("crossfader")), 0.25);
    EXPECT_EQ(t.engine().value(ParamAddress::mixer("curve"))->stringValue(), "cut");
    EXPECT_EQ(t.autoDJConfiguration(), autoDJ);
    EXPECT_TRUE(target.library().trackByPath(a.path));  // added to the new library
    EXPECT_EQ(target.library().scriptNamed("Intro")->source, "// intro\n");
}

TEST(ProjectApply, stopsAutomationUnloadsDecksWithoutATrackAndOnlyPausesTheRest) {
    SessionRig rig;
    const Track t = rig.addTrack("Loaded", 3);
    for (int d = 0; d < 4; ++d) ASSERT_TRUE(std::holds_alternative<LoadedTrack>(rig.loadAndWait(t.id, d)));
    rig.session->engine().play(3);
    const auto compiled = ScriptCompiler::compile("automation \"long\" {\n    wait 64 beats\n}\n", Capabilities::full());
    ASSERT_TRUE(compiled.program);
    ASSERT_TRUE(rig.session->host().start(compiled.program, std::nullopt, "console"));
    ASSERT_EQ(rig.session->host().activeRuns().size(), 1u);

    ProjectDocument doc;
    doc.decks.assign(3, ProjectDeck{});  // A, B and C without a track; no entry for D
    const auto report = applyAndWait(doc, *rig.session);
    EXPECT_TRUE(report.loadedDecks.empty());
    EXPECT_TRUE(report.missingMedia.empty());
    for (int d = 0; d < 3; ++d) EXPECT_FALSE(rig.session->engine().deckStatus(d).track) << d;
    EXPECT_TRUE(rig.session->engine().deckStatus(3).track);
    EXPECT_FALSE(rig.session->engine().deckStatus(3).playing);
    EXPECT_TRUE(rig.session->host().activeRuns().empty());
}

TEST(ProjectApply, aMovedFileIsFoundThroughItsBookmarkAndMissingOnesAreReportedSorted) {
    SessionRig rig;
    const auto original = rig.dir / "Original.wav";
    test::writeTrack(original, 3);
    ProjectDocument doc;
    doc.decks.assign(4, ProjectDeck{});
    doc.decks[0].trackPath = original.string();
    doc.decks[0].bookmark = MediaImporter::makeBookmark(original);
    std::filesystem::rename(original, rig.dir / "Renamed.wav");
    doc.decks[1].trackPath = (rig.dir / "z-gone.wav").string();
    doc.decks[2].trackPath = (rig.dir / "a-gone.wav").string();
    doc.decks[2].bookmark = std::vector<std::uint8_t>{1, 2, 3};  // not a bookmark: ignored

    auto report = applyAndWait(doc, *rig.session);
    EXPECT_EQ(report.loadedDecks, std::vector<int>{0});
    EXPECT_EQ(report.missingMedia, (std::vector<std::string>{*doc.decks[2].trackPath, *doc.decks[1].trackPath}));
    const auto added = rig.library().trackByPath((rig.dir / "Renamed.wav").string());
    ASSERT_TRUE(added);
    EXPECT_EQ(added->title, "Renamed");  // no stored title: the name of the file found
    EXPECT_EQ(added->format, "wav");

    doc.decks[0].trackPath = (rig.dir / "m-gone.wav").string();
    doc.decks[0].bookmark.reset();
    report = applyAndWait(doc, *rig.session);
    EXPECT_TRUE(report.loadedDecks.empty());
    EXPECT_EQ(report.missingMedia.size(), 3u);
    EXPECT_TRUE(std::is_sorted(report.missingMedia.begin(), report.missingMedia.end()));
}

// A library that refuses the project's writes: neither the script nor the deck's track counts
// as restored, and the report names both instead of passing them over.
TEST(ProjectApply, whatTheLibraryRefusesIsReportedNotCountedAsRestored) {
    SessionRig rig;
    const std::filesystem::path tone = rig.dir / "refused.wav";
    const Track written = rig.addTrack("Refused", 2);
    std::filesystem::copy_file(written.path, tone);
    ProjectDocument doc;
    doc.decks.resize(4);
    doc.decks[0].trackPath = tone.string();
    doc.scripts = {{"Kept out", "// nothing\n"}};
    rig.library().close();
    const auto report = applyAndWait(doc, *rig.session);
    EXPECT_EQ(report.scriptsRestored, 0);
    EXPECT_EQ(report.scriptsNotSaved, (std::vector<std::string>{"Kept out"}));
    EXPECT_EQ(report.tracksNotAdded, (std::vector<std::string>{tone.string()}));
    EXPECT_TRUE(report.missingMedia.empty());
    EXPECT_TRUE(report.loadedDecks.empty());
}

TEST(ProjectApply, scriptsAreCreatedOrUpdatedAndTheMIDIProfileKeptWhenAbsent) {
    SessionRig rig;
    rig.library().createScript("Same", "same source");
    rig.library().createScript("Changed", "old source");
    MIDIMappingProfile active;
    active.name = "Active";
    rig.session->midi().setActiveProfile(active);

    ProjectDocument doc;
    doc.scripts = {{"same", "same source"}, {"Changed", "new source"}, {"New one", "fresh"}};
    auto report = applyAndWait(doc, *rig.session);
    EXPECT_EQ(report.scriptsRestored, 3);
    EXPECT_EQ(rig.library().scripts().size(), 3u);
    EXPECT_EQ(rig.library().scriptNamed("Changed")->source, "new source");
    EXPECT_EQ(rig.library().scriptNamed("New one")->source, "fresh");
    EXPECT_EQ(rig.session->midi().activeProfile(), active);

    MIDIMappingProfile other;
    other.name = "From the project";
    doc.midiProfile = other;
    doc.scripts.clear();
    doc.mixer = {{"no.such.key", 1}, {"master.limiter", 0.4}};
    report = applyAndWait(doc, *rig.session);
    EXPECT_EQ(rig.session->midi().activeProfile(), other);
    EXPECT_EQ(number(*rig.session, ParamAddress::mixer("master.limiter")), 0);
}

// A project's scripts enter the library under the one script cap and without a NUL, as every
// script does: read from the saved package, one at the cap is stored whole, one a byte over it or
// holding a NUL is named as not saved, and the library's script of that name keeps its text.
TEST(ProjectApply, aProjectsScriptOverTheCapOrHoldingANulIsNotSavedAndTheStoredOneIsKept) {
    SessionRig rig;
    const std::string kept = "// the user's own\n";
    rig.library().createScript("Over", kept);
    rig.library().createScript("Cut", kept);
    const auto sized = [](std::size_t bytes) {
        std::string text = "automation \"Cap\" {\n}\n";
        text += "//" + std::string(bytes - text.size() - 3, 'x') + "\n";
        return text;
    };
    const std::string atCap = sized(ScriptTextCap::maxBytes);
    ASSERT_EQ(atCap.size(), ScriptTextCap::maxBytes);
    ProjectDocument doc;
    doc.scripts = {{"At the cap", atCap},
                   {"Over", sized(ScriptTextCap::maxBytes + 1)},
                   {"Cut", std::string("// before") + '\0' + "// after\n"},
                   {"New and cut", std::string("\0\0", 2)}};
    const std::filesystem::path package = rig.dir / "Gig.kovadjproject";
    ProjectStore::save(doc, package);
    const ProjectDocument loaded = ProjectStore::load(package);
    ASSERT_TRUE(loaded.scripts == doc.scripts);

    const ProjectRestoreReport report = applyAndWait(loaded, *rig.session);
    EXPECT_EQ(report.scriptsRestored, 1);
    EXPECT_EQ(report.scriptsNotSaved, (std::vector<std::string>{"Over", "Cut", "New and cut"}));
    ASSERT_TRUE(rig.library().scriptNamed("At the cap"));
    EXPECT_TRUE(rig.library().scriptNamed("At the cap")->source == atCap);
    EXPECT_EQ(rig.library().scriptNamed("Over")->source.size(), kept.size());
    EXPECT_TRUE(rig.library().scriptNamed("Over")->source == kept);
    EXPECT_EQ(rig.library().scriptNamed("Cut")->source, kept);
    EXPECT_FALSE(rig.library().scriptNamed("New and cut"));
    EXPECT_EQ(rig.library().scripts().size(), 3u);
}

// A project.json whose script and MIDI profile are named with a NUL, the text before it naming
// the user's own: neither is looked up or stored as that name. The script is reported as refused
// for its name, not saved and not counted; the profile is not put in force; the user's script of
// the shorter name keeps its text, and no second script of one name appears.
TEST(ProjectApply, aProjectsNamesHoldingANulAreRefusedAndTheUsersOwnAreKept) {
    SessionRig rig;
    const std::string kept = "// the user's own\n";
    rig.library().createScript("Club", kept);
    MIDIMappingProfile active;
    active.name = "Active";
    rig.session->midi().setActiveProfile(active);
    const std::string remix = std::string("Club") + '\0' + " remix";
    ProjectDocument doc;
    doc.scripts = {{remix, "// theirs\n"}, {"Fresh", "// fresh\n"}};
    MIDIMappingProfile theirs;
    theirs.name = std::string("Club") + '\0' + "kit";
    doc.midiProfile = theirs;
    const std::filesystem::path package = rig.dir / "Gig.kovadjproject";
    ProjectStore::save(doc, package);
    const ProjectDocument loaded = ProjectStore::load(package);
    ASSERT_TRUE(loaded.scripts == doc.scripts);

    const ProjectRestoreReport report = applyAndWait(loaded, *rig.session);
    EXPECT_EQ(report.scriptsRefusedForName, (std::vector<std::string>{remix}));
    EXPECT_TRUE(report.midiProfileRefusedForName);
    EXPECT_EQ(report.scriptsRestored, 1);
    EXPECT_TRUE(report.scriptsNotSaved.empty());
    EXPECT_EQ(rig.library().scriptNamed("Club")->source, kept);
    EXPECT_EQ(rig.library().scripts().size(), 2u);
    EXPECT_EQ(rig.session->midi().activeProfile(), active);
}

}  // namespace kova

namespace kova {

// A project can name any path. Only a regular, readable file of a supported format becomes a
// library row; the rest are reported missing and the library is left as it was.
TEST(ProjectApply, onlyARegularReadableMediaFileBecomesALibraryTrack) {
    SessionRig rig;
    std::ofstream(rig.dir / "notes.wav").close();  // empty: nothing to play
    ProjectDocument doc;
    doc.decks.assign(4, ProjectDeck{});
    doc.decks[0].trackPath = "/";
    doc.decks[1].trackPath = "/dev/zero";
    doc.decks[2].trackPath = "/etc/shadow";
    doc.decks[3].trackPath = (rig.dir / "notes.wav").string();

    const auto report = applyAndWait(doc, *rig.session);
    EXPECT_TRUE(report.loadedDecks.empty());
    std::vector<std::string> expected = {"/", "/dev/zero", "/etc/shadow", *doc.decks[3].trackPath};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(report.missingMedia, expected);
    EXPECT_EQ(rig.library().count(TrackQuery{}), 0);
}

// A file name that is not UTF-8 on a deck: the document keeps text (bad bytes replaced), so
// save and load succeed, and applying finds the file itself again through its bookmark.
TEST(ProjectApply, aFileNameThatIsNotUTF8SavesLoadsAndAppliesToTheSameFile) {
    SessionRig rig;
    const Track track = rig.addTrack("Caf\xE9 \xFF");
    ASSERT_TRUE(std::holds_alternative<LoadedTrack>(rig.loadAndWait(track.id, 0)));

    const ProjectDocument doc = ProjectStore::capture(*rig.session, "Bytes", "", {});
    ASSERT_TRUE(doc.decks[0].trackPath);
    EXPECT_EQ(*doc.decks[0].trackPath, (rig.dir / "Caf\xEF\xBF\xBD \xEF\xBF\xBD.wav").string());
    EXPECT_EQ(doc.decks[0].trackTitle, "Caf\xEF\xBF\xBD \xEF\xBF\xBD");
    const auto package = rig.dir / "Bytes.kovadjproject";
    ProjectStore::save(doc, package);
    const ProjectDocument loaded = ProjectStore::load(package);

    rig.session->engine().unload(0);
    const auto report = applyAndWait(loaded, *rig.session);
    EXPECT_EQ(report.loadedDecks, std::vector<int>{0});
    EXPECT_TRUE(report.missingMedia.empty());
    EXPECT_EQ(rig.library().count(TrackQuery{}), 1);
    const DeckStatus status = rig.session->engine().deckStatus(0);
    ASSERT_TRUE(status.track);
    EXPECT_EQ(status.track->libraryID, track.id);
    EXPECT_EQ(status.track->url, std::filesystem::path(track.path));
}

// A project's scripts and its decks' new tracks go into the library in one transaction: midway,
// another connection to the file still sees none of them (a crash there loses nothing and adds
// nothing). A stop requested midway (the application
// quitting) rolls it all back: the user's own script keeps its text, no project script or track
// stays, no deck is loaded, and the completion still comes once.
TEST(ProjectApply, aProjectsScriptsGoInOneTransactionThatAStopRollsBackWhole) {
    for (const bool stopMidway : {false, true}) {
        SCOPED_TRACE(stopMidway ? "stopped midway" : "applied whole");
        SessionRig rig;
        const std::filesystem::path file = rig.session->directories().libraryDatabase();
        const std::string mine = "// the user's own\n";
        rig.library().createScript("Kept", mine);
        const std::filesystem::path tone = rig.dir / "New Tone.wav";
        test::writeTrack(tone, 2, 120);
        ProjectDocument doc;
        doc.decks.resize(4);
        doc.decks[0].trackPath = tone.string();
        doc.scripts.push_back({"Kept", "// theirs\n"});
        for (int i = 0; i < 1000; ++i) doc.scripts.push_back({"Set " + std::to_string(i), "// set\n"});

        std::stop_source stop;
        std::int64_t seenMidway = -1;
        ProjectStore::setApplySeamsForTesting({[&](std::stop_token) {
            seenMidway = scriptsOnFile(file);
            if (stopMidway) stop.request_stop();
        }});
        const ProjectRestoreReport report = applyAndWait(doc, *rig.session, stop.get_token());
        ProjectStore::setApplySeamsForTesting({});

        EXPECT_EQ(seenMidway, 1);
        if (stopMidway) {
            EXPECT_EQ(report.scriptsRestored, 0);
            EXPECT_TRUE(report.loadedDecks.empty());
            EXPECT_EQ(rig.library().scripts().size(), 1u);
            EXPECT_EQ(rig.library().scriptNamed("Kept")->source, mine);
            EXPECT_FALSE(rig.library().trackByPath(tone.string()));
            EXPECT_FALSE(rig.session->engine().deckStatus(0).track);
            EXPECT_EQ(scriptsOnFile(file), 1);
        } else {
            EXPECT_EQ(report.scriptsRestored, 1001);
            EXPECT_EQ(report.loadedDecks, std::vector<int>{0});
            EXPECT_EQ(rig.library().scriptNamed("Kept")->source, "// theirs\n");
            EXPECT_TRUE(rig.library().trackByPath(tone.string()));
            EXPECT_EQ(scriptsOnFile(file), 1001);
        }
    }
}

}  // namespace kova
