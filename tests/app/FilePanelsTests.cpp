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

// The save chooser opens in the asked folder (or its nearest parent while the folder is missing),
// proposes the name, lists the one type and hands back the typed name without forcing the type.
TEST(QtFilePanels, saveChooserOffersFolderNameAndTypeAndEnforcesNoType) {
    const test::TempDir dir;
    struct Case {
        std::filesystem::path asked;
        std::filesystem::path opens;
    };
    for (const Case& c : {Case{dir / "out", dir / "out"}, Case{dir / "missing" / "deeper", dir.path()}}) {
        if (c.asked == dir / "out") std::filesystem::create_directories(c.asked);
        QString shownName, shownFilter, shownFolder, title;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            title = dialog->windowTitle();
            shownFolder = dialog->directory().absolutePath();
            shownFilter = dialog->selectedNameFilter();
            shownName = dialog->selectedFiles().value(0);
            dialog->selectFile("typed");
            QMetaObject::invokeMethod(dialog, "accept");  // the dialog's own accept, as its Save button
        });
        QtFilePanels panels;
        const auto chosen = panels.chooseSaveLocation({"Export", c.asked, "Take 1.wav", "WAV audio", "wav"});
        EXPECT_EQ(title, "Export");
        EXPECT_EQ(shownFolder.toStdString(), c.opens.string());
        EXPECT_EQ(shownFilter, "WAV audio (*.wav)");
        EXPECT_TRUE(shownName.endsWith("/Take 1.wav")) << shownName.toStdString();
        EXPECT_EQ(chosen, std::optional<std::filesystem::path>(c.opens / "typed"));
    }
    QTimer::singleShot(0, [] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) dialog->reject();
    });
    QtFilePanels panels;
    EXPECT_EQ(panels.chooseSaveLocation({"Export", dir.path(), "a.flac", "FLAC", "flac"}), std::nullopt);
}

}  // namespace
}  // namespace kova
