#include <chrono>
#include <mutex>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include "SessionTestSupport.h"
#include "support/FreezeGuard.h"
#include "support/Gate.h"
#include "support/HostileFiles.h"

namespace kova {
namespace {

using test::SessionRig;
using test::waitUntil;

std::vector<std::uint8_t> rawDeflate(const std::string& text) {
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<std::uint8_t> out(deflateBound(&s, static_cast<uLong>(text.size())));
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    s.avail_in = static_cast<uInt>(text.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

AnalysisResult sampleResult() {
    AnalysisResult r = AnalysisResult::empty();
    r.duration = 183.25;
    r.grid = BeatGrid{126.5, 0.123456789, 3};
    r.key = KeyEstimate(9, KeyMode::minor, 0.8125);
    r.bpmConfidence = 0.9;
    r.integratedLUFS = -9.75;
    r.peakDBFS = -0.3;
    r.suggestedGainDB = -4.25;
    r.transients = {0.5f, 1.25f};
    return r;
}

TEST(AnalysisBlob, roundTripsAsRawDeflate) {
    const AnalysisResult r = sampleResult();
    const auto blob = DJSession::encode(r);
    ASSERT_TRUE(blob);
    // Raw DEFLATE: no zlib header, and what a plain raw inflater makes of it is the JSON.
    EXPECT_FALSE(blob->size() >= 2 && ((*blob)[0] == 0x78));
    EXPECT_EQ(DJSession::decode(*blob), r);
    EXPECT_EQ(DJSession::decode(rawDeflate(r.encode())), r);
}

TEST(AnalysisBlob, undecodableBlobsGiveNothing) {
    const std::vector<std::uint8_t> garbage{0xff, 0x00, 0x13, 0x37, 0xde, 0xad};
    EXPECT_EQ(DJSession::decode(garbage), std::nullopt);
    EXPECT_EQ(DJSession::decode({}), std::nullopt);
    EXPECT_EQ(DJSession::decode(rawDeflate(R"({"hello":"world"})")), std::nullopt);
    auto truncated = *DJSession::encode(sampleResult());
    truncated.resize(truncated.size() / 2);
    EXPECT_EQ(DJSession::decode(truncated), std::nullopt);
    // A small blob that inflates beyond the cap is refused, whatever it holds.
    const std::string huge(DJSession::maxInflatedBlobBytes + 1, ' ');
    const auto bomb = rawDeflate(huge);
    EXPECT_LT(bomb.size(), 200000u);
    EXPECT_EQ(DJSession::decode(bomb), std::nullopt);
}

TEST(AnalysisBlob, trackAnalysisWithoutGridAndKey) {
    AnalysisResult r = AnalysisResult::empty();
    r.integratedLUFS = -12;
    r.peakDBFS = -1;
    r.suggestedGainDB = -2;
    r.bpmConfidence = 0.25;
    const TrackAnalysis a = DJSession::trackAnalysis(r);
    EXPECT_EQ(a.bpm, std::nullopt);
    EXPECT_EQ(a.gridFirstBeat, std::nullopt);
    EXPECT_EQ(a.gridDownbeatIndex, std::nullopt);
    EXPECT_EQ(a.key, std::nullopt);
    EXPECT_EQ(a.camelot, std::nullopt);
    EXPECT_EQ(a.keyConfidence, std::nullopt);
    EXPECT_EQ(a.loudnessLUFS, -12);
    EXPECT_EQ(a.peakDBFS, -1);
    EXPECT_EQ(a.gainDB, -2);
    EXPECT_EQ(a.bpmConfidence, 0.25);
    EXPECT_EQ(a.analysisVersion, 1);
    ASSERT_TRUE(a.data);
    EXPECT_EQ(DJSession::decode(*a.data), r);

    const TrackAnalysis full = DJSession::trackAnalysis(sampleResult());
    EXPECT_EQ(full.bpm, 126.5);
    EXPECT_EQ(full.key, "Am");
    EXPECT_EQ(full.camelot, "8A");
    EXPECT_EQ(full.keyConfidence, 0.8125);
    EXPECT_EQ(full.gridDownbeatIndex, 3);
}

TEST(AnalysisBlob, storedAnalysisTrustsOnlyVersionOne) {
    SessionRig rig;
    const Track t = rig.addTrack("Stored", 1);
    rig.library().setAnalysis(t.id, DJSession::trackAnalysis(sampleResult()));
    Track stored = *rig.library().track(t.id);
    EXPECT_EQ(rig.session->storedAnalysis(stored), sampleResult());
    for (int version : {0, 2}) {
        stored.analysisVersion = version;
        EXPECT_EQ(rig.session->storedAnalysis(stored), std::nullopt) << version;
    }
    EXPECT_EQ(DJSession::analysisOptions().bpmRange.lower, 78);
    EXPECT_EQ(DJSession::analysisOptions().bpmRange.upper, 156);
}

struct PassRecorder {
    explicit PassRecorder(DJSession& session) : session(session) {
        session.setOnChange([this] {
            const auto p = this->session.analysisProgress();
            std::lock_guard<std::mutex> g(m);
            ++changes;
            if (p && (states.empty() || states.back() != *p)) states.push_back(*p);
            if (onState && p) onState(*p);
        });
    }
    int changeCount() {
        std::lock_guard<std::mutex> g(m);
        return changes;
    }
    DJSession& session;
    std::mutex m;
    int changes = 0;
    std::vector<AnalysisProgress> states;
    std::function<void(const AnalysisProgress&)> onState;
};

TEST(DJSessionAnalysis, passPublishesProgressAndStoresEveryTrack) {
    SessionRig rig;
    const Track a = rig.addTrack("Alpha", 3);
    const Track b = rig.addTrack("Bravo", 3, 0);  // a sine: no grid, no key
    const Track c = rig.addTrack("Charlie", 3);
    const Track missing = rig.addTrack("Delta", 3);
    rig.library().markMissing({missing.id}, true);
    PassRecorder rec(*rig.session);
    rig.session->analyzePending();
    // Asked again while the pass runs: tracks imported since it listed its own would be left
    // out, so one more pass follows; here it finds nothing and reports no progress.
    rig.session->analyzePending();
    ASSERT_TRUE(waitUntil([&] { return rig.library().track(c.id)->analysisVersion == 1; }));
    ASSERT_TRUE(waitUntil([&] { return rig.session->analysisProgress() == std::nullopt && rec.changeCount() == 5; }));
    const std::vector<AnalysisProgress> expected{{0, 3, "Alpha", 0}, {1, 3, "Bravo", 0}, {2, 3, "Charlie", 0}};
    EXPECT_EQ(rec.states, expected);
    EXPECT_EQ(rig.library().track(a.id)->analysisVersion, 1);
    const Track sine = *rig.library().track(b.id);
    EXPECT_EQ(sine.analysisVersion, 1);
    EXPECT_TRUE(sine.loudnessLUFS.has_value());
    EXPECT_EQ(rig.library().track(missing.id)->analysisVersion, 0);
    EXPECT_TRUE(rig.session->storedAnalysis(sine).has_value());

    // Nothing left: one change at the end, no progress. The pass runs on its own queue, so the
    // change is waited for rather than its absence taken at once.
    rig.session->analyzePending();
    ASSERT_TRUE(waitUntil([&] { return rec.changeCount() >= 6 && rig.session->analysisProgress() == std::nullopt; }));
    // A pass with one track to analyse runs after it on the same queue: its first word comes
    // only once the pass checked here has said everything it had to.
    std::atomic<int> before{-1};
    rec.onState = [&](const AnalysisProgress& p) {
        if (p.currentTitle == "Echo") before = rec.changes - 1;  // called with the recorder's lock held
    };
    rig.addTrack("Echo", 1);
    rig.session->analyzePending();
    ASSERT_TRUE(waitUntil([&] { return before.load() >= 0; }));
    EXPECT_EQ(before.load(), 6);
    std::lock_guard<std::mutex> g(rec.m);
    ASSERT_EQ(rec.states.size(), 4u);
    EXPECT_EQ(rec.states[2].currentTitle, "Charlie");
}

TEST(DJSessionAnalysis, cancelDuringTheSecondTrackStopsThePass) {
    SessionRig rig;
    const Track a = rig.addTrack("Alpha", 3);
    const Track b = rig.addTrack("Bravo", 3);
    const Track c = rig.addTrack("Charlie", 3);
    PassRecorder rec(*rig.session);
    rec.onState = [&](const AnalysisProgress& p) {
        if (p.completed == 1) rig.session->cancelAnalysis();
    };
    rig.session->analyzePending();
    ASSERT_TRUE(waitUntil([&] { return rec.changeCount() == 3; }));  // two states and the end
    ASSERT_TRUE(waitUntil([&] { return rig.session->analysisProgress() == std::nullopt; }));
    EXPECT_EQ(rig.library().track(a.id)->analysisVersion, 1);
    EXPECT_EQ(rig.library().track(b.id)->analysisVersion, 0);
    EXPECT_EQ(rig.library().track(c.id)->analysisVersion, 0);
    // The cancelled track counts as failed, but nothing of its file failed: nothing to tell.
    EXPECT_EQ(rig.session->lastAnalysisPass(), (AnalysisPassOutcome{1, 0, std::nullopt}));
    EXPECT_EQ(rig.session->analysisFailure(b.id), std::nullopt);

    rec.onState = nullptr;
    rig.session->analyzePending();
    ASSERT_TRUE(waitUntil([&] {
        return rig.library().track(b.id)->analysisVersion == 1 && rig.library().track(c.id)->analysisVersion == 1;
    }));
}

// A track's file replaced after import by what is not a regular file (a named pipe whose writer
// never writes, a folder, a link to a device, a socket) fails that track at once; the pass goes
// on and analyses the others. The pipe held the pass in its read for good.
TEST(DJSessionAnalysis, whatIsNotARegularFileFailsItsTrackAndThePassGoesOn) {
    const test::FreezeGuard guard("an analysis pass over tracks that are not regular files");
    SessionRig rig;
    using Kind = test::NotAFile::Kind;
    const std::vector<std::pair<std::string, std::optional<Kind>>> plan{
        {"Alpha", Kind::pipe},   {"Bravo", std::nullopt}, {"Charlie", Kind::folder},
        {"Delta", Kind::device}, {"Echo", Kind::socket},  {"Foxtrot", std::nullopt}};
    PassRecorder rec(*rig.session);
    std::vector<Track> tracks;
    std::vector<std::unique_ptr<test::NotAFile>> things;
    for (const auto& [title, kind] : plan) {
        tracks.push_back(rig.addTrack(title, 1));
        if (!kind) continue;
        std::filesystem::remove(tracks.back().path);
        things.push_back(std::make_unique<test::NotAFile>(tracks.back().path, *kind));
    }
    rig.session->analyzePending();
    ASSERT_TRUE(waitUntil([&] { return rec.changeCount() == 7 && rig.session->analysisProgress() == std::nullopt; }));
    const std::vector<AnalysisProgress> expected{{0, 6, "Alpha", 0},   {1, 6, "Bravo", 1}, {2, 6, "Charlie", 1},
                                                 {3, 6, "Delta", 2},   {4, 6, "Echo", 3},  {5, 6, "Foxtrot", 4}};
    EXPECT_EQ(rec.states, expected);
    for (std::size_t i = 0; i < plan.size(); ++i)
        EXPECT_EQ(rig.library().track(tracks[i].id)->analysisVersion, plan[i].second ? 0 : 1) << plan[i].first;
}

// A track whose file became a named pipe with no writer (opened the usual way, it would hold the
// pass in its open for good) fails at once, and the pass tells which track failed and why: its
// outcome names the first failure, and the track keeps its reason until it is analysed, here by a
// load once its file is back. Before, the pass only counted it and the reason was lost.
TEST(DJSessionAnalysis, aPassThatMeetsAPipeTellsWhichTrackFailedAndWhy) {
    const test::FreezeGuard guard("an analysis pass over a named pipe");
    SessionRig rig;
    const Track piped = rig.addTrack("Alpha", 1);
    const Track good = rig.addTrack("Bravo", 1);
    std::filesystem::remove(piped.path);
    ASSERT_EQ(::mkfifo(piped.path.c_str(), 0600), 0);
    rig.session->analyzePending();
    ASSERT_TRUE(waitUntil([&] { return rig.session->lastAnalysisPass().pass == 1; }));
    const AnalysisFailure failure{piped.id, "Alpha",
                                  "The audio file could not be read: it is not a regular file (a named pipe)"};
    EXPECT_EQ(rig.session->lastAnalysisPass(), (AnalysisPassOutcome{1, 1, failure}));
    EXPECT_EQ(rig.session->analysisFailure(piped.id), failure);
    EXPECT_EQ(rig.session->analysisFailure(good.id), std::nullopt);
    EXPECT_EQ(rig.library().track(good.id)->analysisVersion, 1);
    // Met again by the next pass for the reason already told, it is kept but not told again.
    rig.session->analyzePending();
    ASSERT_TRUE(waitUntil([&] { return rig.session->lastAnalysisPass().pass == 2; }));
    EXPECT_EQ(rig.session->lastAnalysisPass(), (AnalysisPassOutcome{2, 0, std::nullopt}));
    EXPECT_EQ(rig.session->analysisFailure(piped.id), failure);

    std::filesystem::remove(piped.path);
    test::writeTrack(piped.path, 1);
    ASSERT_TRUE(std::holds_alternative<LoadedTrack>(rig.loadAndWait(piped.id, 0)));
    EXPECT_EQ(rig.library().track(piped.id)->analysisVersion, 1);
    EXPECT_EQ(rig.session->analysisFailure(piped.id), std::nullopt);
    // The outcome of the pass that ended stays as it was until another pass ends.
    EXPECT_EQ(rig.session->lastAnalysisPass().pass, 2u);
    rig.session->analyzePending();
    ASSERT_TRUE(waitUntil([&] { return rig.session->lastAnalysisPass().pass == 3; }));
    EXPECT_EQ(rig.session->lastAnalysisPass(), (AnalysisPassOutcome{3, 0, std::nullopt}));
}

// Cancel ends a pass while its current track is a named pipe that never delivers (its writer
// open and silent): the pass stops there and touches no later track. Before, the decoder waited
// in the pipe's read and nothing it polled could stop it.
TEST(DJSessionAnalysis, cancelEndsAPassWhoseCurrentTrackIsASilentPipe) {
    const test::FreezeGuard guard("an analysis pass held by a pipe");
    SessionRig rig;
    const Track pipe = rig.addTrack("Alpha", 1);
    const Track b = rig.addTrack("Bravo", 1);
    const Track c = rig.addTrack("Charlie", 1);
    std::filesystem::remove(pipe.path);
    PassRecorder rec(*rig.session);
    test::Gate gate;
    std::atomic<bool> onPipe{false};
    // The track after the pipe waits for the cancel, so that it is never analysed before it.
    rec.onState = [&, hold = gate.holder()](const AnalysisProgress& p) {
        if (p.currentTitle == "Alpha") onPipe = true;
        if (p.currentTitle == "Bravo") hold();
    };
    const test::NotAFile silent(pipe.path, test::NotAFile::Kind::pipe);
    rig.session->analyzePending();
    ASSERT_TRUE(waitUntil([&] { return onPipe.load(); }));
    rig.session->cancelAnalysis();
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return rig.session->analysisProgress() == std::nullopt; }));
    for (const Track& t : {pipe, b, c}) EXPECT_EQ(rig.library().track(t.id)->analysisVersion, 0) << t.title;
}

}  // namespace
}  // namespace kova
