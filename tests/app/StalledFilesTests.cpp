// Files on a file system that stopped answering (a network share gone, a stuck mount), stood in
// for by opens or reads that wait in the kernel until the test lets them through: the window's
// quit never waits for them.
#include "ShellTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

#include "AppEntry.h"
#include "ScreenTestSupport.h"
#include "features/automation/explorer/ScriptFiles.h"
#include "library/LibraryStore.h"
#include "media/MediaImporter.h"
#include "midi/WorkQueue.h"
#include "shell/MainWindow.h"
#include "support/QuitWatchdog.h"
#include "support/StuckFile.h"

namespace kova {
namespace {

using test::StuckFile;

// Answers the script library's import with the files the test chose.
struct ScriptImportPanels final : FilePanels {
    std::vector<std::filesystem::path> scripts;
    std::vector<std::filesystem::path> chooseFilesAndFolders(const std::string&) override { return {}; }
    std::vector<std::filesystem::path> chooseScriptFiles(const std::string&) override { return scripts; }
};

AppEntry::Options entryOptions(const std::filesystem::path& data, std::shared_ptr<FilePanels> panels) {
    AppEntry::Options options;
    options.launch = test::testOptions(data, true);
    options.filePanels = panels;
    options.makeModel = [panels](const LaunchOptions& launch) {
        return std::make_unique<AppModel>(launch, test::testServices(panels));
    };
    return options;
}

// Ctrl+Q while deck A's load, the analysis pass, the read of a script file opened from the file
// manager and the script library's import of another each wait on a file that never answers, in
// its open or in its read: the window closes and the application ends without them. (Before, the
// quit joined the session's work and analysis queues and drained the task pool, whose workers
// waited for the files for good.) Let through afterwards, each thread left in a call ends on its
// own.
TEST(StalledFiles, ctrlQEndsWhileALoadTheAnalysisAndScriptReadsWaitOnFiles) {
    for (const StuckFile::At at : {StuckFile::At::open, StuckFile::At::read}) {
        SCOPED_TRACE(at == StuckFile::At::open ? "open" : "read");
        test::TempDir dir;
        const std::filesystem::path track = dir / "Held.wav";
        const std::filesystem::path script = dir / "Held.kovadj";
        const std::filesystem::path imported = dir / "Imported.kovadj";
        test::writeTone(track, 1.0);
        for (const auto& file : {script, imported}) std::ofstream(file) << "automation \"Held\" {\n  stop\n}\n";
        auto panels = std::make_shared<ScriptImportPanels>();
        panels->scripts = {imported};
        auto entry = std::make_unique<AppEntry>(entryOptions(dir / "data", panels));
        ASSERT_NE(entry->model(), nullptr);
        AppModel& model = *entry->model();
        const ImportSummary tracks = MediaImporter::importFiles({track}, model.session().library());
        ASSERT_EQ(tracks.imported.size(), 1u);
        MainWindow& window = entry->mainWindow();
        entry->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, test::hangLimitMs()));
        QApplication::setActiveWindow(&window);

        auto stuck = std::make_unique<StuckFile>(std::vector<std::filesystem::path>{track, script, imported}, at);
        model.load(tracks.imported[0].id, 0);
        model.session().analyzePending();
        entry->openFiles({script});
        ScriptFiles::importScripts(model);
        ASSERT_TRUE(stuck->waitArrivals(4)) << stuck->arrivals();
        EXPECT_EQ(model.session().loadProgress().count(0), 1u);
        EXPECT_TRUE(model.session().analysisProgress().has_value());

        test::QuitWatchdog watchdog([file = stuck.get()] { file->release(); });
        QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
        EXPECT_FALSE(window.isVisible());
        entry->shutdown();
        entry.reset();
        EXPECT_FALSE(watchdog.end()) << "the quit waited for the files";
        // The process ends without its libraries' exit handlers while a call is still out.
        EXPECT_FALSE(WorkQueue::waitForLetGoWorkers(std::chrono::milliseconds(0)));

        stuck.reset();
        EXPECT_TRUE(WorkQueue::waitForLetGoWorkers(test::hangLimit()));
    }
}

}  // namespace
}  // namespace kova
