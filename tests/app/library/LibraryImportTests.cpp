/*
 * Runs library imports through a real controller, model and store, and checks what the user is
 * told against what is stored. Each test writes small folders of tones, unreadable files or texts,
 * starts an import by call, chooser or drop, and waits for the model's notice or for the run to
 * end. The import goes on behind the call that starts it, so signals are watched from before the
 * start, and tests that claim nothing more will come first drain the model's tasks and the event
 * queue.
 */
#include <QMimeData>
#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

#include <fstream>

#include "LibraryTestSupport.h"
#include "features/library/import/LibraryFileDrop.h"

namespace kova {
namespace {

struct LibraryImportTest : ::testing::Test {
    test::LibraryRig rig;
    // Both references point into the rig, so it must stay declared above them: members are
    // initialised in order of declaration.
    LibraryController& c = *rig.controller;
    AppModel& model = *rig.model;

    // The unreadable files carry an audio extension over plain text, so they are tried and fail,
    // while the .txt files are passed over without counting as failures.
    std::filesystem::path folder(const std::string& name, int tones, int unreadable = 0, int texts = 0) {
        const auto dir = rig.dir / name;
        std::filesystem::create_directories(dir);
        for (int i = 0; i < tones; ++i) test::writeTone(dir / ("tone " + std::to_string(i) + ".wav"), 0.5);
        for (int i = 0; i < unreadable; ++i) std::ofstream(dir / ("broken " + std::to_string(i) + ".wav")) << "not audio";
        for (int i = 0; i < texts; ++i) std::ofstream(dir / ("notes " + std::to_string(i) + ".txt")) << "hello";
        return dir;
    }
    // Imports and waits for the run's notice.
    std::string importAndWait(const std::vector<std::filesystem::path>& urls) {
        // The spy must exist before the import starts, or an early notice could be missed.
        QSignalSpy notices(&model, &AppModel::noticeAnnounced);
        c.importURLs(urls, model);
        EXPECT_TRUE(c.importRunning());
        EXPECT_TRUE(test::waitUntil([&] { return !notices.isEmpty(); }));
        EXPECT_FALSE(c.importRunning());
        // After a timeout this gives an empty string, so the caller's comparison fails instead of
        // last() reading an empty list.
        return notices.isEmpty() ? std::string() : notices.last().at(0).toString().toStdString();
    }
};

TEST_F(LibraryImportTest, importsTheAudioFilesOfAFolderAndSaysHowMany) {
    const auto revision = model.libraryRevision();
    QSignalSpy scanning(&c, &LibraryController::importScanningChanged);
    EXPECT_EQ(importAndWait({folder("three", 3, 0, 1)}), "Imported 3 tracks");
    EXPECT_EQ(rig.store().count(TrackQuery{}), 3);
    EXPECT_TRUE(c.importFailures().empty());
    EXPECT_FALSE(c.importScanning());
    EXPECT_FALSE(c.importProgress());
    // Scanning goes on and then off again, which makes at least two signals.
    EXPECT_GE(scanning.count(), 2);
    // The session's analysis of the new tracks raises it further as it goes.
    EXPECT_GT(model.libraryRevision(), revision);
    // A single file's path is taken as well as a folder's, and the notice uses the singular.
    EXPECT_EQ(importAndWait({folder("one", 1) / "tone 0.wav"}), "Imported 1 track");
    EXPECT_EQ(importAndWait({folder("none", 0, 0, 2)}), "Imported 0 tracks");
}

TEST_F(LibraryImportTest, unreadableFilesAreCountedListedAndForgottenByTheNextImport) {
    EXPECT_EQ(importAndWait({folder("ten", 8, 2)}), "Imported 8 tracks, 2 could not be read");
    ASSERT_EQ(c.importFailures().size(), 2u);
    EXPECT_EQ(c.importFailures()[0].url.filename(), "broken 0.wav");
    EXPECT_EQ(importAndWait({folder("fine", 1)}), "Imported 1 track");
    EXPECT_TRUE(c.importFailures().empty());
}

TEST_F(LibraryImportTest, progressArrivesBeforeTheFinishAndACancelIsReported) {
    const auto dir = folder("many", 12);
    std::vector<ImportProgress> seen;
    bool finished = false;
    QObject::connect(&c, &LibraryController::importProgressChanged, [&] {
        EXPECT_FALSE(finished) << "progress after the finish";
        if (c.importProgress()) {
            seen.push_back(*c.importProgress());
            // Cancelling from inside the first progress signal stops the run while files remain,
            // so fewer than 12 tracks are stored.
            c.cancelImport();
        }
    });
    const std::string notice = importAndWait({dir});
    // From here the handler above fails the test if any progress is still delivered by the drain
    // below.
    finished = true;
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().total, 12);
    EXPECT_NE(notice.find(" (cancelled)"), std::string::npos) << notice;
    EXPECT_LT(rig.store().count(TrackQuery{}), 12);
    // Nothing of the run is still queued: what its task posted has been delivered.
    model.drainTasks();
    QCoreApplication::processEvents();
    EXPECT_FALSE(c.importProgress());
    // The pending analysis started all the same: the imported tracks get analysed.
    EXPECT_TRUE(test::waitUntil([&] {
        TrackQuery unanalysed;
        unanalysed.scope = TrackQuery::Unanalysed{};
        // The first half keeps an empty library, which also has nothing unanalysed, from passing.
        return rig.store().count(TrackQuery{}) > 0 && rig.store().count(unanalysed) == 0;
    }));
}

TEST_F(LibraryImportTest, aSecondImportWhileOneRunsIsIgnored) {
    QSignalSpy notices(&model, &AppModel::noticeAnnounced);
    c.importURLs({folder("first", 2)}, model);
    c.importURLs({folder("second", 3)}, model);
    ASSERT_TRUE(test::waitUntil([&] { return !notices.isEmpty(); }));
    // A second run would have been started by the first one's end: it would be on the pool now.
    model.drainTasks();
    QCoreApplication::processEvents();
    EXPECT_EQ(notices.count(), 1);
    // Two tracks, not three or five: the notice is the first run's and holds nothing of the second
    // folder.
    EXPECT_EQ(notices.last().at(0).toString().toStdString(), "Imported 2 tracks");
}

TEST_F(LibraryImportTest, theImportReadsAsRunningFromTheFirstScanningSignal) {
    std::vector<bool> runningWhenScanning;
    QObject::connect(&c, &LibraryController::importScanningChanged, [&] {
        // Only signals that turn scanning on are recorded, so the single true expected below also
        // shows that scanning began once.
        if (c.importScanning()) runningWhenScanning.push_back(c.importRunning());
    });
    importAndWait({folder("one", 1)});
    EXPECT_EQ(runningWhenScanning, std::vector<bool>{true});
}

TEST_F(LibraryImportTest, chosenFilesImportAndACancelledChooserDoesNothing) {
    c.chooseFiles(model);
    EXPECT_FALSE(c.importRunning());
    rig.panels->answer = {folder("chosen", 1)};
    // Counted before the second chooser opens, so this one message belongs to the cancelled one.
    EXPECT_EQ(rig.panels->messages.size(), 1u);
    QSignalSpy notices(&model, &AppModel::noticeAnnounced);
    c.chooseFiles(model);
    ASSERT_TRUE(test::waitUntil([&] { return !notices.isEmpty(); }));
    EXPECT_EQ(notices.last().at(0).toString().toStdString(), "Imported 1 track");
}

TEST_F(LibraryImportTest, aDropImportsOnlyItsLocalFiles) {
    QMimeData text;
    // Text that merely looks like a path carries no URLs, so it yields no files; the drop is still
    // reported as handled, but no import starts.
    text.setText("/tmp/some/file.wav");
    EXPECT_TRUE(LibraryFileDrop::localFiles(text).empty());
    EXPECT_TRUE(c.handleFileDrop(LibraryFileDrop::localFiles(text), model));
    EXPECT_FALSE(c.importRunning());

    const auto dir = folder("dropped", 1);
    QMimeData files;
    // The web address is left out and only the local folder remains.
    files.setUrls({QUrl("https://example.org/a.wav"), QUrl::fromLocalFile(QString::fromStdString(dir.string()))});
    EXPECT_EQ(LibraryFileDrop::localFiles(files), std::vector<std::filesystem::path>{dir});
    EXPECT_TRUE(c.handleFileDrop(LibraryFileDrop::localFiles(files), model));
    EXPECT_TRUE(c.importRunning());
    // Lets the run end before the rig is torn down.
    EXPECT_TRUE(test::waitUntil([&] { return !c.importRunning(); }));
}

}  // namespace
}  // namespace kova
