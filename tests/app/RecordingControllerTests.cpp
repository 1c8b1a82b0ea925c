/*
 * Checks the controller behind the recording screen: finding takes, selecting one, setting up its
 * export, drawing its overview, exporting, trashing and revealing it. Takes are real files written
 * into the recordings folder. Scans, overviews and exports end in the background, so tests wait on
 * the controller's counters and flags instead of sleeping for a result. The usual order is write,
 * refresh, select, then set options, because selecting another take resets them. Calls to the file
 * manager go through replaceable seams, and messages to the user are read from the model's notice.
 */
#include <gtest/gtest.h>

#include <QApplication>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <tuple>
#include <thread>

#include "RecordingTestSupport.h"
#include "ScreenTestSupport.h"
#include "engine/AudioFileReader.h"
#include "features/recording/RecordingController.h"

namespace kova {
namespace {

using test::waitUntil;

// A real model, a controller without a window and the save chooser answering from the test.
struct RecordingControllerTest : test::ScreenFixture {
    std::shared_ptr<test::StubFilePanels> panels = std::make_shared<test::StubFilePanels>();
    std::unique_ptr<RecordingController> controller;
    // Files and folders handed to the file manager, in the order of the calls.
    std::vector<std::filesystem::path> revealed;
    // Read by the seam at each call, so a test can change it after SetUp.
    bool fileManagerAnswers = true;

    void SetUp() override {
        model = std::make_unique<AppModel>(test::testOptions(dir / "data"), test::testServices(panels));
        controller = std::make_unique<RecordingController>(*model);
        RecordingController::Seams seams;
        seams.reveal = [this](const std::filesystem::path& file) { revealed.push_back(file); };
        seams.openFolder = [this](const std::filesystem::path& folder) {
            revealed.push_back(folder);
            return fileManagerAnswers;
        };
        controller->setSeams(seams);
    }
    void TearDown() override {
        // The controller refers to the model, so it goes before the base fixture takes that down.
        controller.reset();
        ScreenFixture::TearDown();
    }
    std::filesystem::path folder() const { return model->session().directories().recordings(); }
    std::filesystem::path take(const std::string& name) const { return folder() / "In Progress" / (name + ".caf"); }
    // Rescans and waits until every scan started so far has ended.
    bool refreshed() {
        // Comparing with the newest generation, not just waiting for one more finished scan, also
        // covers scans that were already running.
        controller->refresh();
        return waitUntil([&] { return controller->finishedScans() == controller->scanGeneration(); });
    }
    // Writes a take of the given seconds, rescans and selects it.
    void selectTake(const std::string& name, double seconds) {
        // Takes are written at 48000 frames a second, so 0.5 s becomes 24000 frames. Rounding
        // keeps a product just below a whole number from losing a frame.
        test::writeTake(take(name), std::int64_t(std::llround(seconds * 48000)));
        ASSERT_TRUE(refreshed());
        for (const RecordingTake& t : controller->takes())
            if (t.url == take(name)) controller->select(t, AudioFileFormat::wav24);
        // Fails here, close to the cause, if the scan did not list the take just written.
        ASSERT_TRUE(controller->selectedTake());
    }
    bool exported(const std::filesystem::path& destination) {
        // The counter is read before the export starts, so even one that ends at once is noticed.
        // It counts failed exports too: true means ended, and the caller looks at report() or
        // exportError() for the outcome.
        const std::int64_t before = controller->finishedExports();
        controller->exportTo(destination);
        return waitUntil([&] { return controller->finishedExports() > before; });
    }
};

TEST_F(RecordingControllerTest, trimKeepsTheTwoPointsApartInsideTheTake) {
    controller->setTrim(3, 4);  // nothing selected: ignored
    EXPECT_EQ(controller->trimStart(), 0);
    EXPECT_EQ(controller->trimEnd(), 0);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Step {
        // An empty value leaves that point to the controller, which is different from passing 0.
        std::optional<double> start, end;
        double expectStart, expectEnd;
    };
    // The steps build on each other: each starts from the trim the one before left, and only a new
    // take starts over.
    const auto run = [&](const std::string& name, double seconds, const std::vector<Step>& steps) {
        selectTake(name, seconds);
        for (const Step& s : steps) {
            controller->setTrim(s.start, s.end);
            EXPECT_NEAR(controller->trimStart(), s.expectStart, 1e-9) << name;
            EXPECT_NEAR(controller->trimEnd(), s.expectEnd, 1e-9) << name;
        }
    };
    // The points stay at least 0.05 s apart, so a start of 12 in a take of 10 s lands on 9.95. In
    // the third step the start moves first, to 2, which then lets the end go to 5; with the end
    // first, the old start of 9.95 would have held it at 10.
    run("ten", 10, {{12, {}, 9.95, 10},      // the start stops short of the old end
                    {{}, 5, 9.95, 10},       // the end stays past the new start
                    {2, 5, 2, 5},            // start against the old end (10), then the end
                    {-3, {}, 0, 5},
                    {nan, {}, 0, 5},         // not a number counts as 0 ...
                    {{}, nan, 0, 10},        // ... and as the duration for the end
                    {{}, 0.01, 0, 0.05}});
    // This take is shorter than the smallest gap, so no trim fits and both points stay at its
    // ends.
    run("tiny", 0.03, {{0.01, 0.02, 0, 0.03}});
}

TEST_F(RecordingControllerTest, optionsAndSafeNameFollowTheFields) {
    // With neither a typed name nor a take to borrow one from, a fixed word is used.
    EXPECT_EQ(controller->safeFileName(), "Recording");
    selectTake("KOVA DJ take", 10);
    struct Case {
        double start, end;
        bool ranged;
    };
    // A trim that misses the ends by 0.0004 s still counts as the whole take and gives no range,
    // while 0.001 s at the start already gives one.
    for (const Case& c : {Case{0.0004, 10 - 0.0004, false}, Case{0.001, 10, true}, Case{0, 9.99, true}}) {
        controller->setTrimStart(c.start);
        controller->setTrimEnd(c.end);
        EXPECT_EQ(controller->options().range.has_value(), c.ranged) << c.start << " " << c.end;
    }
    controller->setTrimStart(4);
    controller->setTrimEnd(7);
    EXPECT_EQ(controller->options().range, (SecondsRange{4, 7}));
    // Fades are limited to the part being exported: from 4 to 7 is 3 s, so 5 becomes 3. A negative
    // fade becomes 0.
    controller->setFadeIn(5);
    controller->setFadeOut(-1);
    controller->setGainDB(3);
    EXPECT_EQ(controller->options().fadeIn, 3);
    EXPECT_EQ(controller->options().fadeOut, 0);
    EXPECT_EQ(controller->options().gainDB, 3);
    EXPECT_FALSE(controller->options().normalizePeakDB);
    controller->setNormalize(true);
    // Normalizing aims at a peak of -1 dB; while it is off the option is empty, not 0.
    EXPECT_EQ(controller->options().normalizePeakDB, std::optional(-1.0));

    // Outer blanks are cut, including tabs, no-break and thin spaces, but a newline at the end
    // stays. Slashes and colons become hyphens, and a name with nothing left falls back to the
    // take's own.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"  a/b:c  ", "a-b-c"}, {" \t ", "KOVA DJ take"}, {"\tset\n", "set\n"}, {"Mix: 1/2", "Mix- 1-2"},
        {"\u00a0\u00a0", "KOVA DJ take"}, {"\u2009Set\u00a0", "Set"}};
    for (const auto& [typed, safe] : names) {
        controller->setFileName(typed);
        EXPECT_EQ(controller->safeFileName(), safe) << typed;
    }
}

TEST_F(RecordingControllerTest, selectingResetsTheSettingsOnlyForAnotherTake) {
    selectTake("one", 2);
    // A copy, because the selection moves on to another take below.
    const RecordingTake one = *controller->selectedTake();
    controller->setTrim(0.5, 1.5);
    controller->setFileName("mine");
    // The format passed along is ignored as well, so selecting the same take again cannot undo
    // what the user has set.
    controller->select(one, AudioFileFormat::flac);  // the same take: nothing changes
    EXPECT_EQ(controller->trimStart(), 0.5);
    EXPECT_EQ(controller->fileName(), "mine");
    EXPECT_EQ(controller->format(), AudioFileFormat::wav24);

    selectTake("two", 1);
    // Another take starts untrimmed, from 0 to its own length, under its own name.
    EXPECT_EQ(controller->trimStart(), 0);
    EXPECT_EQ(controller->trimEnd(), 1);
    EXPECT_EQ(controller->fileName(), "two");
}

TEST_F(RecordingControllerTest, aLaterRefreshWinsOverAnEarlierOneThatEndsAfterIt) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    RecordingController::Seams seams;
    // Holds only the first scan back. The lambda has its own copy of the shared future, so the
    // scan can wait on it from wherever it runs.
    seams.beforeScan = [released](std::int64_t generation) {
        if (generation == 1) released.wait();
    };
    // Replaces the seams from SetUp as a whole, so nothing is recorded in revealed here.
    controller->setSeams(seams);
    controller->refresh();  // generation 1, held back: sees an empty folder at best
    test::writeTake(take("late"), 4800);
    controller->refresh();
    ASSERT_TRUE(waitUntil([&] { return controller->takes().size() == 1; }));
    // The folder is emptied before the first scan goes on. If its result were taken over, the list
    // would become empty, so the one take left below shows that it was not.
    std::filesystem::remove(take("late"));
    release.set_value();
    // A dropped scan still counts as finished; without that this wait, and refreshed() too, would
    // never end.
    ASSERT_TRUE(waitUntil([&] { return controller->finishedScans() == 2; }));
    EXPECT_EQ(controller->takes().size(), 1u);  // the older scan was dropped
}

TEST_F(RecordingControllerTest, newestTakeIsSelectedOnceOneExistsAndAVanishedOneIsDropped) {
    // A take picked by the controller itself gets the format from the settings, as no caller
    // passes one.
    model->settings().setExportFormatRaw("flac");
    controller->selectNewestAfterScan = true;
    ASSERT_TRUE(refreshed());
    EXPECT_TRUE(controller->selectNewestAfterScan);  // an empty scan keeps the wish
    EXPECT_FALSE(controller->selection());
    test::writeTake(take("a"), 4800);
    // Birth times come from a coarse clock: "b" is written a tick later so that it is the newest.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    test::writeTake(take("b"), 4800);
    ASSERT_TRUE(refreshed());
    // The wish is used up by the first scan that finds a take, so later scans do not move the
    // user's selection.
    EXPECT_FALSE(controller->selectNewestAfterScan);
    EXPECT_EQ(controller->selection(), std::optional(take("b")));
    EXPECT_EQ(controller->format(), AudioFileFormat::flac);

    std::filesystem::remove(take("b"));
    ASSERT_TRUE(refreshed());
    // Take "a" is still there, but losing the selected take selects nothing in its place.
    EXPECT_FALSE(controller->selection());
    EXPECT_FALSE(controller->overview());
}

TEST_F(RecordingControllerTest, overviewIsComputedOnceAndDroppedWhenTheSelectionMoved) {
    selectTake("one", 1);
    controller->loadOverview();
    EXPECT_TRUE(controller->overviewLoading());
    ASSERT_TRUE(waitUntil([&] { return !controller->overviewLoading(); }));
    ASSERT_TRUE(controller->overview());
    // The second of sound, 48000 frames, is folded into 1400 points, about 34 frames each.
    EXPECT_EQ(controller->overview()->peaks.size(), 1400u);
    EXPECT_NEAR(controller->overview()->peak, 0.3f, 1e-3);

    // Served from the cache at once, even after the file is gone.
    const RecordingTake one = *controller->selectedTake();
    selectTake("two", 1);
    // The file goes after the take was selected and before its overview is read, which makes the
    // reading fail. The loading flag must fall all the same.
    std::filesystem::remove(take("two"));
    controller->loadOverview();  // "two" cannot be read
    ASSERT_TRUE(waitUntil([&] { return !controller->overviewLoading(); }));
    EXPECT_FALSE(controller->overview());
    std::filesystem::remove(take("one"));
    controller->select(one, AudioFileFormat::wav24);
    controller->loadOverview();
    // Checked without waiting: a cached overview is there when the call returns, and the missing
    // file is never needed.
    EXPECT_FALSE(controller->overviewLoading());
    EXPECT_TRUE(controller->overview());
}

TEST_F(RecordingControllerTest, exportsInEveryFormatWithReportProgressAndNotice) {
    selectTake("KOVA DJ set", 0.5);
    std::vector<double> progress;
    QObject::connect(controller.get(), &RecordingController::exportProgressChanged,
                     [&] { progress.push_back(controller->exportProgress()); });
    // One controller runs all formats in turn, so each round also shows that the previous report
    // and progress do not linger.
    for (const AudioFileFormat format : allAudioFileFormats) {
        controller->setFormat(format);
        const std::filesystem::path destination =
            folder() / ("out-" + std::string(rawValue(format)) + "." + std::string(fileExtension(format)));
        // Cleared for each export, since the fall back to 0 at the next start would break the
        // rising order checked below.
        progress.clear();
        const std::int64_t before = controller->finishedExports();
        controller->exportTo(destination);
        // The call returns with the export still marked as running and its progress at 0; the
        // result arrives through the event loop.
        EXPECT_TRUE(controller->exporting());
        EXPECT_EQ(controller->exportProgress(), 0.0);
        ASSERT_TRUE(waitUntil([&] { return controller->finishedExports() > before; }));
        ASSERT_TRUE(controller->report()) << controller->exportError().value_or("");
        EXPECT_TRUE(controller->report()->validated) << rawValue(format);
        EXPECT_EQ(controller->report()->url, destination);
        EXPECT_EQ(controller->reportFormat(), std::optional(format));
        EXPECT_FALSE(controller->exporting());
        ASSERT_FALSE(progress.empty());
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        EXPECT_EQ(progress.back(), 1.0);
        EXPECT_EQ(model->notice(), std::optional<std::string>("Exported \"" + destination.filename().string() + "\""));
    }
    // The list of exported files is awaited by itself, as it may fill only after the last export
    // has been counted.
    ASSERT_TRUE(waitUntil([&] { return controller->exports().size() == allAudioFileFormats.size(); }));
    EXPECT_EQ(controller->selection(), std::optional(take("KOVA DJ set")));  // the report's take stays
}

TEST_F(RecordingControllerTest, theSaveChooserProposesTheNameAndTheFormatsExtensionIsAdded) {
    controller->chooseDestinationAndExport();  // no take: no chooser
    EXPECT_TRUE(panels->saveRequests.empty());
    selectTake("KOVA DJ 2026", 0.2);
    controller->setFormat(AudioFileFormat::aiff16);
    controller->setFileName(" Warm/up ");
    // Chosen without an extension, so the controller has to add the one of the format: "chosen"
    // becomes "chosen.aiff".
    panels->saveAnswer = folder() / "chosen";
    const std::int64_t before = controller->finishedExports();
    controller->chooseDestinationAndExport();
    // The stub answers at once, so the first call has already started its export when this one
    // arrives.
    controller->chooseDestinationAndExport();  // while exporting: no second chooser
    ASSERT_TRUE(waitUntil([&] { return controller->finishedExports() > before; }));
    ASSERT_EQ(panels->saveRequests.size(), 1u);
    EXPECT_EQ(panels->saveRequests[0].folder, folder());
    // The proposal is the cleaned name plus the extension: " Warm/up " gives "Warm-up.aiff".
    EXPECT_EQ(panels->saveRequests[0].suggestedName, "Warm-up.aiff");
    EXPECT_EQ(panels->saveRequests[0].extension, "aiff");
    ASSERT_TRUE(controller->report());
    EXPECT_EQ(controller->report()->url, folder() / "chosen.aiff");
    EXPECT_TRUE(std::filesystem::exists(folder() / "chosen.aiff"));

    panels->saveAnswer.reset();  // cancelled: nothing happens
    controller->chooseDestinationAndExport();
    EXPECT_FALSE(controller->exporting());
}

TEST_F(RecordingControllerTest, failedExportsSayWhyAndLeaveNothingBehind) {
    selectTake("source", 0.5);
    // The bytes are kept to show that a refused export has not touched its source, not even in
    // part.
    const std::vector<char> original = test::fileBytes(take("source"));

    // Onto its own source: refused, the take unchanged.
    ASSERT_TRUE(exported(take("source")));
    ASSERT_TRUE(controller->exportError());
    EXPECT_NE(controller->exportError()->find("The recording could not be written"), std::string::npos);
    EXPECT_FALSE(controller->report());
    EXPECT_EQ(test::fileBytes(take("source")), original);

    // A destination that cannot be written (its place is a folder): an error, no partial file.
    const std::filesystem::path out = dir / "out";
    // A folder stands where the file should go, so the finished export cannot take its place.
    std::filesystem::create_directories(out / "taken.wav");
    ASSERT_TRUE(exported(out / "taken.wav"));
    EXPECT_TRUE(controller->exportError());
    std::vector<std::filesystem::path> left;
    for (const auto& entry : std::filesystem::directory_iterator(out)) left.push_back(entry.path());
    // The listing covers the whole folder, so a temporary file under another name would be found
    // too.
    EXPECT_EQ(left, std::vector<std::filesystem::path>{out / "taken.wav"});
    EXPECT_FALSE(model->notice());  // failures are shown in the panel, not as a notice

    // A new selection clears the error.
    selectTake("other", 0.2);
    EXPECT_FALSE(controller->exportError());
}

TEST_F(RecordingControllerTest, theTrashHoldsTheTakeWithItsInfoAndAFailedMoveIsANotice) {
    selectTake("KOVA DJ gone", 0.2);
    const RecordingTake doomed = *controller->selectedTake();
    // This controller keeps its request while the other one trashes the file, which sets up the
    // failed move at the end.
    controller->setDeleteRequest(doomed);
    // It gets no seams, so nothing here stands between it and the real move.
    RecordingController real(*model);  // the real Trash, in the test's own data home
    real.setDeleteRequest(doomed);
    // Refreshes at each poll, so the wait does not depend on a particular scan.
    ASSERT_TRUE(waitUntil([&] {
        real.refresh();
        return !real.takes().empty();
    }));
    real.select(doomed, AudioFileFormat::wav24);
    real.confirmDelete();
    EXPECT_FALSE(real.deleteRequest());
    EXPECT_FALSE(real.selection());
    // The freedesktop.org layout: the file goes to "files", and a description with the same name
    // plus .trashinfo goes to "info".
    const std::filesystem::path trash = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "Trash";
    EXPECT_FALSE(std::filesystem::exists(take("KOVA DJ gone")));
    EXPECT_TRUE(std::filesystem::exists(trash / "files" / "KOVA DJ gone.caf"));
    std::ifstream info(trash / "info" / "KOVA DJ gone.caf.trashinfo");
    std::string header, path;
    std::getline(info, header);
    std::getline(info, path);
    EXPECT_EQ(header, "[Trash Info]");
    std::string encoded;
    // The Path entry is percent-encoded with its slashes kept. Only spaces are encoded here, so
    // the expected text holds as long as the test folder's path has no other character that needs
    // it.
    for (const char c : take("KOVA DJ gone").string()) encoded += c == ' ' ? std::string("%20") : std::string(1, c);
    EXPECT_EQ(path, "Path=" + encoded);
    std::filesystem::remove_all(trash);

    // The other controller still asks to trash the file that is gone now: a notice, nothing else.
    controller->confirmDelete();
    ASSERT_TRUE(model->notice());
    EXPECT_NE(model->notice()->find("could not be moved to the Trash"), std::string::npos);
    // A failed move keeps the selection, where the successful one above cleared it.
    EXPECT_EQ(controller->selection(), std::optional(doomed.url));
}

// The screen makes a controller at each visit: the next one shows the take the user chose with
// the export they set up for it; a take gone meanwhile is let go of at the first scan.
TEST_F(RecordingControllerTest, theNextVisitShowsTheTakeAndTheExportSetUpForIt) {
    selectTake("set", 10);
    controller->setTrim(2, 8);
    controller->setFadeIn(1.5);
    controller->setFadeOut(0.5);
    controller->setGainDB(-3);
    controller->setFormat(AudioFileFormat::flac);
    controller->setFileName("Warm-up set");
    // Gathers the whole setup in one value, so that two controllers can be compared at once. A
    // setting that should also survive a visit belongs in this tuple.
    const auto setUp = [](const RecordingController& c) {
        return std::tuple(c.selection(), c.trimStart(), c.trimEnd(), c.fadeIn(), c.fadeOut(), c.gainDB(),
                          c.normalize(), c.format(), c.fileName());
    };
    const auto left = setUp(*controller);
    // The old controller is gone before the next is made, so the setup can only come back through
    // something that outlives it; the model is all the two have in common.
    controller.reset();
    controller = std::make_unique<RecordingController>(*model);
    // Compared before any scan: the selection and its settings are there at once, while the take
    // itself is looked up only after the refresh below.
    EXPECT_EQ(setUp(*controller), left);
    ASSERT_TRUE(refreshed());
    ASSERT_TRUE(controller->selectedTake());
    EXPECT_EQ(setUp(*controller), left);

    std::filesystem::remove(take("set"));
    controller.reset();
    // The new controller starts with the remembered selection again, and its first scan then finds
    // no file for it.
    controller = std::make_unique<RecordingController>(*model);
    ASSERT_TRUE(refreshed());
    EXPECT_FALSE(controller->selection());
}

TEST_F(RecordingControllerTest, revealShowsOnlyFilesThatExistAndTheFolderIsMadeFirst) {
    // A missing file is not passed to the file manager at all.
    controller->reveal(folder() / "missing.wav");
    EXPECT_TRUE(revealed.empty());
    // No take has been written yet, so it is this call that must create the folder before opening
    // it.
    controller->revealFolder();
    EXPECT_TRUE(std::filesystem::is_directory(folder()));
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_FALSE(model->notice());
    // With no file manager the click is not lost in silence: the notice names the folder.
    fileManagerAnswers = false;
    controller->revealFolder();
    // The folder was handed to the seam again, but its answer was false, and that is what raises
    // the notice.
    EXPECT_EQ(model->notice(), "No file manager answered. The recordings are in " + folder().string());
    test::writeTake(take("here"), 4800);
    controller->reveal(take("here"));
    EXPECT_EQ(revealed.back(), take("here"));
}

}  // namespace
}  // namespace kova
