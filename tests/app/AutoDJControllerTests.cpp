#include <QSignalSpy>

#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "AutoDJTestSupport.h"
#include "session/AutoDJPlanner.h"

namespace kova {
namespace {

using Work = AutoDJController::Work;

struct AutoDJControllerTest : test::AutoDJFixture {
    std::unique_ptr<AutoDJController> controller;

    // The base goes first because the controller is constructed from *model, which belongs to the
    // fixture.
    void SetUp() override {
        AutoDJFixture::SetUp();
        controller = std::make_unique<AutoDJController>(*model);
    }
    // The mirror of SetUp: the controller is destroyed before the base takes down what it was
    // built on.
    void TearDown() override {
        controller.reset();
        AutoDJFixture::TearDown();
    }
    // Starts a reload and waits for its outcome. Tests that stage an overlap call
    // controller->reload() themselves, so that they can go on while the work is pending.
    void reload() {
        controller->reload();
        settle();
    }
    // The user's arrangement. It differs from orderIDs(), the order that will be played, as soon
    // as smart order rearranges the tracks.
    std::vector<std::int64_t> manualIDs() const { return ids(controller->manual()); }
    std::vector<std::int64_t> orderIDs() const { return ids(controller->playOrder()); }
    // Changes one field of a copy of the current settings, so the others keep their values, then
    // waits because a settings change starts a new ordering.
    void setSmartOrder(bool on) {
        AutoDJSettings s = controller->settings();
        s.smartOrder = on;
        controller->setSettings(s);
        settle();
    }
};

TEST_F(AutoDJControllerTest, firstReloadQueuesEveryPlayableTrackOnceInLibraryOrder) {
    EXPECT_TRUE(controller->manual().empty());
    EXPECT_FALSE(controller->loaded());
    const std::int64_t a = addTrack("Alpha");
    const std::int64_t gone = addTrack("Gone");
    const std::int64_t b = addTrack("Bravo");
    const std::int64_t c = addTrack("Charlie");
    // The track stays in the store and is only flagged, so its absence from the queue must come
    // from filtering.
    store().markMissing({gone}, true);
    reload();
    // The expected order is read from the store's default query, so the test does not depend on
    // how the library sorts.
    std::vector<std::int64_t> expected;
    for (const Track& t : store().tracks(TrackQuery{}))
        if (!t.missing) expected.push_back(t.id);
    EXPECT_EQ(manualIDs(), expected);
    // Needed beside the order check: a track lost by the query itself would be missing from both
    // sides of that comparison.
    EXPECT_EQ(std::set<std::int64_t>(expected.begin(), expected.end()), (std::set<std::int64_t>{a, b, c}));
    EXPECT_TRUE(controller->loaded());
    EXPECT_EQ(controller->orderSource(), AutoDJSource::allTracks());
}

TEST_F(AutoDJControllerTest, selectionIsQueuedInAscendingIDOrder) {
    std::vector<Track> batch;
    for (int i = 0; i < 42; ++i) {
        Track t;
        t.path = (dir / ("s" + std::to_string(i) + ".mp3")).string();
        t.title = "Track " + std::to_string(i);
        t.format = "mp3";
        batch.push_back(t);
    }
    // The expectation relies on the batch getting rising ids in batch order, so that indexes 6, 18
    // and 41 give i7 < i19 < i42. The ids are then selected out of order, and the queue has to
    // sort them.
    const std::vector<Track> stored = store().upsertTracks(batch);
    const std::int64_t i42 = stored[41].id, i7 = stored[6].id, i19 = stored[18].id;
    model->setSelectedTrackIDs({i42, i7, i19});
    controller->setSource(AutoDJSource::selection());
    reload();
    EXPECT_EQ(manualIDs(), (std::vector<std::int64_t>{i7, i19, i42}));
}

TEST_F(AutoDJControllerTest, aDeletedSmartCrateGivesAnEmptyQueueAndNoNotice) {
    addTrack("One", 120, "8A");
    SmartRule rule;
    rule.field = SmartRule::Field::bpm;
    rule.comparison = SmartRule::Comparison::greaterThan;
    rule.value = "100";
    const SmartCrate crate = store().createSmartCrate("Fast", SmartCrate::Match::all, {rule});
    controller->setSource(AutoDJSource::smartCrate(crate.id));
    reload();
    // Proves that the rule matched (120 is above 100), so the empty queue after the deletion
    // cannot come from a rule that found nothing.
    ASSERT_EQ(controller->manual().size(), 1u);
    store().deleteSmartCrate(crate.id);
    reload();
    EXPECT_TRUE(controller->manual().empty());
    EXPECT_TRUE(controller->smartCrates().empty());
    EXPECT_FALSE(model->notice());
}

TEST_F(AutoDJControllerTest, sameSourceKeepsTheUsersOrderAndRemovals) {
    setSmartOrder(false);
    std::vector<std::int64_t> t;
    for (int i = 1; i <= 5; ++i) t.push_back(addTrack("T" + std::to_string(i), 120, "8A"));
    const Playlist list = store().createPlaylist("Set");
    store().setPlaylistTracks(list.id, t);
    controller->setSource(AutoDJSource::playlist(list.id));
    reload();
    ASSERT_EQ(manualIDs(), t);

    // T3 goes to the front, giving T3 T1 T2 T4 T5, and removing T5 leaves T3 T1 T2 T4.
    controller->playFirst(t[2]);
    controller->remove(t[4]);
    EXPECT_EQ(manualIDs(), (std::vector<std::int64_t>{t[2], t[0], t[1], t[3]}));
    const std::int64_t newcomer = addTrack("T6", 121, "9A");
    // The playlist's new content becomes T2 T3 T4 T5 T6: one track leaves, one arrives, and the
    // removed T5 is still in it.
    std::vector<std::int64_t> entries = t;
    entries.push_back(newcomer);
    entries.erase(entries.begin());  // T1 leaves the playlist
    store().setPlaylistTracks(list.id, entries);
    analyse(t[1], 126.5, "3B");  // re-analysed
    reload();
    // The kept arrangement T3 T1 T2 T4 loses T1, which left the playlist. T5 stays out because the
    // user removed it, and the newcomer T6 is appended: T3 T2 T4 T6.
    EXPECT_EQ(manualIDs(), (std::vector<std::int64_t>{t[2], t[1], t[3], newcomer}));
    // Row 1 is T2, analysed after it was queued: a reload keeps the place of a track but takes its
    // new tempo and key from the store.
    EXPECT_EQ(controller->manual()[1].bpm, std::optional<double>(126.5));
    EXPECT_EQ(controller->manual()[1].camelot, std::optional<std::string>("3B"));
    EXPECT_EQ(controller->removed(), (std::set<std::int64_t>{t[4]}));

    // Another source and back, with reloads between, forgets the arrangement and the removals.
    const Crate crate = store().createCrate("Crate");
    controller->setSource(AutoDJSource::crate(crate.id));
    reload();
    EXPECT_TRUE(controller->manual().empty());
    controller->setSource(AutoDJSource::playlist(list.id));
    reload();
    // The playlist's own order again, with T5 back in its place, since the removals went with the
    // arrangement.
    EXPECT_EQ(manualIDs(), entries);
    EXPECT_TRUE(controller->removed().empty());

    // Restoring brings removed tracks back at the end, not at their old places.
    controller->remove(entries[0]);
    controller->remove(entries[2]);
    // Without T2 and T4 the queue is T3 T5 T6. Once the removal set is empty, the reload treats
    // the two as newcomers and appends them in playlist order: T3 T5 T6 T2 T4.
    controller->setRemoved({});
    reload();
    EXPECT_EQ(manualIDs(), (std::vector<std::int64_t>{entries[1], entries[3], entries[4], entries[0], entries[2]}));
}

TEST_F(AutoDJControllerTest, moveAndPlayFirstAtTheEdgesChangeNothing) {
    setSmartOrder(false);
    const std::int64_t a = addTrack("A"), b = addTrack("B"), c = addTrack("C");
    reload();
    const std::vector<std::int64_t> before = manualIDs();
    // Attached after the reload, whose own change of the queue would otherwise be counted.
    QSignalSpy changes(controller.get(), &AutoDJController::manualChanged);
    controller->move(before.front(), -1);
    controller->move(before.back(), 1);
    controller->playFirst(before.front());
    controller->move(999999, 1);
    controller->remove(999999);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(manualIDs(), before);
    // Removing an id that is not queued changes no row and sends no signal, yet the id is
    // remembered as removed.
    EXPECT_TRUE(controller->removed().count(999999));
    controller->move(b, 1);
    EXPECT_EQ(manualIDs(), (std::vector<std::int64_t>{a, c, b}));
    EXPECT_EQ(orderIDs(), manualIDs());  // smart order off: the preview is the queue
    // In a c b, rows 2 and 0 are b and a. They land before c in their queue order, not in the
    // order the rows were given: a b c.
    controller->moveTracks({2, 0}, 1);   // list-move semantics: before the row at 1
    EXPECT_EQ(manualIDs(), (std::vector<std::int64_t>{a, b, c}));
}

TEST_F(AutoDJControllerTest, aReloadFinishingAfterANewerOneChangesNothing) {
    test::WorkGate gate;
    // The first seam replaces the planner and the second is the gate's hook. Only the hook is set
    // here.
    controller->setSeams({{}, gate.hook()});
    const std::int64_t a = addTrack("A");
    const std::int64_t b = addTrack("B");
    const Playlist first = store().createPlaylist("First");
    store().setPlaylistTracks(first.id, {a});
    const Playlist second = store().createPlaylist("Second");
    store().setPlaylistTracks(second.id, {b});

    // The 1 names this controller's first reload, so nothing may reload it before this line.
    gate.hold(Work::reload, 1);
    controller->setSource(AutoDJSource::playlist(first.id));
    controller->reload();
    controller->setSource(AutoDJSource::playlist(second.id));
    controller->reload();
    // The second reload alone makes loaded() true, as the first is still held.
    ASSERT_TRUE(test::waitUntil([&] { return controller->loaded(); }));
    EXPECT_EQ(manualIDs(), (std::vector<std::int64_t>{b}));
    // Both spies start once the newer result is in, so a count above zero could only come from the
    // late reload.
    QSignalSpy manual(controller.get(), &AutoDJController::manualChanged);
    QSignalSpy lists(controller.get(), &AutoDJController::playlistsChanged);
    gate.releaseAll();
    settle();
    EXPECT_EQ(manualIDs(), (std::vector<std::int64_t>{b}));
    EXPECT_EQ(controller->orderSource(), AutoDJSource::playlist(second.id));
    EXPECT_EQ(manual.count(), 0);
    EXPECT_EQ(lists.count(), 0);
}

// The planner stand-in keeps the first candidate and reverses the rest: easy to predict, and
// never the identity on three or more tracks.
std::vector<AutoDJCandidate> reverseTail(const std::vector<AutoDJCandidate>& in, const AutoDJSettings&,
                                         const std::atomic<bool>&) {
    std::vector<AutoDJCandidate> out = in;
    // The size check matters for an empty queue, where begin() + 1 would lie past the end. For
    // example, a b c d becomes a d c b.
    if (out.size() > 1) std::reverse(out.begin() + 1, out.end());
    return out;
}

TEST_F(AutoDJControllerTest, twoQuickEditsPublishOnlyTheSecondOrdering) {
    test::WorkGate gate;
    controller->setSeams({reverseTail, gate.hook()});
    const std::int64_t a = addTrack("A"), b = addTrack("B"), c = addTrack("C"), d = addTrack("D");
    reload();
    ASSERT_EQ(manualIDs(), (std::vector<std::int64_t>{a, b, c, d}));
    ASSERT_EQ(orderIDs(), (std::vector<std::int64_t>{a, d, c, b}));

    QSignalSpy published(controller.get(), &AutoDJController::playOrderChanged);
    // The next ordering takes the current number plus one, so the gate catches the first move's
    // ordering and lets the second move's through.
    gate.hold(Work::order, controller->orderGeneration() + 1);
    controller->move(b, 1);  // a c b d: held
    controller->move(a, 1);  // c a b d: runs
    ASSERT_TRUE(test::waitUntil([&] { return published.count() == 1; }));
    EXPECT_EQ(orderIDs(), (std::vector<std::int64_t>{c, d, b, a}));
    // Lets the superseded ordering finish. Had it been published, the count would be 2 and the
    // order a d b c.
    gate.releaseAll();
    settle();
    EXPECT_EQ(published.count(), 1);
    EXPECT_EQ(orderIDs(), (std::vector<std::int64_t>{c, d, b, a}));
}

TEST_F(AutoDJControllerTest, overlappingRemainingReadsEndWithTheNewerList) {
    test::WorkGate gate;
    controller->setSeams({{}, gate.hook()});
    const std::int64_t a = addTrack("A"), b = addTrack("B"), c = addTrack("C");
    const auto library = LibraryController::libraryOf(*model);
    QSignalSpy answers(controller.get(), &AutoDJController::remainingChanged);
    // The older read is held back while the newer one is asked for.
    gate.hold(Work::remaining, 0);
    controller->loadRemaining({a, b, c}, library);
    controller->loadRemaining({c}, library);
    gate.releaseAll();
    controller->drainRemaining();
    // Both reads are announced, unlike superseded orderings. What counts is the list left at the
    // end, which must be the newer request's.
    ASSERT_TRUE(test::waitUntil([&] { return answers.count() == 2; }));
    EXPECT_EQ(ids(controller->remaining()), (std::vector<std::int64_t>{c}));
}

TEST_F(AutoDJControllerTest, equalSettingsNotifyNobodyAndTwoTracksNeedNoPlanner) {
    std::atomic<int> plannerCalls{0};
    // Counts the calls and passes them on to the real planner. The counter is atomic because
    // orderings run on pool threads.
    controller->setSeams(
        {[&](const std::vector<AutoDJCandidate>& in, const AutoDJSettings& s, const std::atomic<bool>&) {
             ++plannerCalls;
             return AutoDJPlanner::order(in, s);
         },
         {}});
    const std::int64_t a = addTrack("A", 120, "8A"), b = addTrack("B", 128, "9A");
    reload();
    EXPECT_EQ(plannerCalls.load(), 0);
    EXPECT_EQ(orderIDs(), (std::vector<std::int64_t>{a, b}));
    QSignalSpy settings(controller.get(), &AutoDJController::settingsChanged);
    const std::int64_t orderings = controller->orderGeneration();
    controller->setSettings(controller->settings());
    EXPECT_EQ(settings.count(), 0);
    EXPECT_EQ(controller->orderGeneration(), orderings);
    AutoDJSettings wider = controller->settings();
    wider.maxTempoChange = 12;
    controller->setSettings(wider);
    EXPECT_EQ(settings.count(), 1);
    // The generation counts requested orderings, not planner calls: it rises for two tracks too,
    // while the total of one call further down shows that they did not reach the planner.
    EXPECT_EQ(controller->orderGeneration(), orderings + 1);

    addTrack("C", 124, "8A");
    controller->reload();
    settle();
    EXPECT_EQ(plannerCalls.load(), 1);  // three tracks: the planner orders them
}

TEST_F(AutoDJControllerTest, startHandsTheSettingsAndTheUsersOrderToTheSession) {
    model->session().setAutoDJSeams({{}, false});
    AutoDJSettings settings = controller->settings();
    settings.style = AutoDJStyle::echoOut;
    settings.bars = 16;
    controller->setSettings(settings);
    // The settings changed above differ from the defaults, so the defaults still found in the
    // session show that this start passed nothing on.
    controller->start();  // empty queue: nothing reaches the session
    EXPECT_EQ(model->session().autoDJConfiguration(), AutoDJSettings{});
    EXPECT_FALSE(model->autoDJ().enabled);

    addTrack("First", 128, "8A");
    addTrack("Far", 90, "2B");
    addTrack("Near", 127, "8A");
    addTrack("Mid", 110, "5A");
    reload();
    const std::int64_t first = controller->manual().front().id;
    controller->start();
    EXPECT_EQ(model->session().autoDJConfiguration(), settings);
    settle();
    // Works out the expected order apart from the controller, from the same queue and settings.
    std::vector<AutoDJCandidate> candidates;
    for (const Track& t : controller->manual()) candidates.push_back({t.id, t.bpm, t.camelot});
    std::vector<std::int64_t> planned;
    for (const AutoDJCandidate& c : AutoDJPlanner::order(candidates, settings)) planned.push_back(c.id);
    // Has to hold before the comparison below, which drops the front as the track that goes to the
    // deck.
    ASSERT_EQ(planned.front(), first);
    // Nothing played on A or B: the first track loads on A, the rest wait in the session's order.
    EXPECT_EQ(model->autoDJ().queue, std::vector<std::int64_t>(planned.begin() + 1, planned.end()));
    // The preview shows that very order.
    settle();
    EXPECT_EQ(orderIDs(), planned);
    model->session().stopAutoDJ("Off");
}

// A newer edit sets the token of the ordering it supersedes while that one still runs; a start
// waits for the newest order and hands it to the session, which plays it as it stands.
TEST_F(AutoDJControllerTest, aSupersededOrderingIsCancelledAndAStartPlaysTheNewestOrder) {
    model->session().setAutoDJSeams({{}, false});
    // Makes the hold one-shot: exchange(false) lets a single call through to the wait.
    std::atomic<bool> holdNext{false};
    std::atomic<int> cancelledSeen{0};
    // Only the ordering of this queue is held: with two pool threads the superseding ordering can
    // reach the planner first, and holding it would wait for a cancel that never comes.
    std::vector<std::int64_t> heldQueue;
    // Not the planner's order, so that a queue in this order can only come from the preview.
    controller->setSeams({[&](const std::vector<AutoDJCandidate>& in, const AutoDJSettings& s,
                              const std::atomic<bool>& cancelled) {
                              std::vector<std::int64_t> queue;
                              for (const AutoDJCandidate& candidate : in) queue.push_back(candidate.id);
                              // The queue is compared first, so an ordering of another queue does
                              // not use up the flag.
                              if (queue == heldQueue && holdNext.exchange(false)) {
                                  while (!cancelled.load()) std::this_thread::yield();
                                  ++cancelledSeen;
                              }
                              return reverseTail(in, s, cancelled);
                          },
                          {}});
    const std::int64_t a = addTrack("A", 120, "8A"), b = addTrack("B", 140, "3B"),
                       c = addTrack("C", 121, "9A");
    reload();
    ASSERT_EQ(orderIDs(), (std::vector<std::int64_t>{a, c, b}));
    EXPECT_FALSE(controller->ordering());

    QSignalSpy published(controller.get(), &AutoDJController::playOrderChanged);
    // The planner reads this plain vector on another thread, so it is filled while no ordering
    // runs and before the move that starts one.
    heldQueue = {a, c, b};
    holdNext = true;
    controller->move(c, -1);  // a c b: held until superseded
    EXPECT_TRUE(controller->ordering());
    controller->start();  // waits for the order: nothing starts
    // The refused start is dropped, not put off: Auto DJ is still disabled below, after the order
    // has arrived.
    EXPECT_FALSE(controller->starting());
    controller->move(a, 1);  // c a b
    settle();
    EXPECT_EQ(cancelledSeen.load(), 1);
    EXPECT_FALSE(controller->ordering());
    // Two orderings ran and one was published. The cancelled one returned a result as well, but it
    // was discarded.
    EXPECT_EQ(published.count(), 1);
    EXPECT_EQ(orderIDs(), (std::vector<std::int64_t>{c, b, a}));
    EXPECT_FALSE(model->autoDJ().enabled);

    controller->start();
    EXPECT_TRUE(controller->starting());
    settle();
    EXPECT_FALSE(controller->starting());
    // The first id went to deck A; the rest wait in the preview's order (the planner's is c a b).
    EXPECT_EQ(model->autoDJ().queue, (std::vector<std::int64_t>{b, a}));
    model->session().stopAutoDJ("Off");
}

}  // namespace
}  // namespace kova
