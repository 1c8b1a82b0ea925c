#include <QApplication>
#include <QFileDialog>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>

#include "shell/FilePanels.h"
#include "support/TempDir.h"

namespace kova {
namespace {

// The real dialog, answered from the event loop: a folder and a file chosen together come back
// as they are, without the dialog entering the folder.
TEST(QtFilePanels, returnsFilesAndFoldersChosenTogether) {
    const test::TempDir dir;
    std::filesystem::create_directories(dir / "crate");
    std::ofstream(dir / "a.wav") << "x";
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), "Pick");
        dialog->setDirectory(QString::fromStdString(dir.path().string()));
        dialog->selectFile("\"crate\" \"a.wav\"");
        static_cast<QDialog*>(dialog)->accept();  // the dialog button's slot
    });
    QtFilePanels panels;
    std::vector<std::filesystem::path> chosen = panels.chooseFilesAndFolders("Pick");
    std::sort(chosen.begin(), chosen.end());
    EXPECT_EQ(chosen, (std::vector<std::filesystem::path>{dir / "a.wav", dir / "crate"}));
}

TEST(QtFilePanels, cancellingChoosesNothing) {
    QTimer::singleShot(0, [] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) dialog->reject();
    });
    QtFilePanels panels;
    EXPECT_TRUE(panels.chooseFilesAndFolders("Pick").empty());
}

}  // namespace
}  // namespace kova
