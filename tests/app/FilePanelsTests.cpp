#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "design/NameField.h"
#include "shell/FilePanels.h"
#include "support/GrabPng.h"
#include "support/HostileNames.h"
#include "support/NulNames.h"
#include "support/Polling.h"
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

// Enter on a folder's path typed in the name field goes into the folder, as file choosers do;
// the folder is imported only with the Import button, whose label never turns into "Open".
TEST(QtFilePanels, enterOnATypedFolderGoesIntoItAndImportImportsAChosenFolder) {
    const test::TempDir dir;
    std::filesystem::create_directories(dir / "crate" / "deep");
    std::ofstream(dir / "crate" / "a.wav") << "x";
    std::vector<QString> labels;
    QString enteredFolder;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->setDirectory(QString::fromStdString(dir.path().string()));
        auto* typed = dialog->findChild<QLineEdit*>("fileNameEdit");
        auto* box = dialog->findChild<QDialogButtonBox*>("buttonBox");
        ASSERT_TRUE(typed != nullptr && box != nullptr);
        QAbstractButton* confirm = nullptr;
        for (QAbstractButton* b : box->buttons())
            if (box->buttonRole(b) == QDialogButtonBox::AcceptRole) confirm = b;
        ASSERT_NE(confirm, nullptr);
        labels.push_back(confirm->text());
        QTest::keyClicks(typed, "crate");
        labels.push_back(confirm->text());
        QTest::keyClick(typed, Qt::Key_Return);
        enteredFolder = dialog->directory().absolutePath();
        if (!dialog->isVisible()) return;  // imported by Enter: the fault
        dialog->selectFile("deep");
        labels.push_back(confirm->text());
        QTest::mouseClick(confirm, Qt::LeftButton);
    });
    QtFilePanels panels;
    const std::vector<std::filesystem::path> chosen = panels.chooseFilesAndFolders("Pick");
    EXPECT_EQ(enteredFolder.toStdString(), (dir / "crate").string());
    EXPECT_EQ(chosen, (std::vector<std::filesystem::path>{dir / "crate" / "deep"}));
    EXPECT_EQ(labels, (std::vector<QString>{"Import", "Import", "Import"}));
}

// With the path completer's list open over the name field the list takes the keys and hands Enter
// to the field past every filter on it: a typed folder is still entered and nothing is imported.
TEST(QtFilePanels, enterOnATypedFolderWithTheCompletionListOpenGoesIntoIt) {
    const test::TempDir dir;
    std::filesystem::create_directories(dir / "crate" / "deep");
    std::filesystem::create_directories(dir / "cables");
    std::ofstream(dir / "crate" / "a.wav") << "x";
    bool listOpen = false;
    bool stillOpen = false;
    QString enteredFolder;
    QString typedAfter;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->setDirectory(QString::fromStdString(dir.path().string()));
        auto* typed = dialog->findChild<QLineEdit*>("fileNameEdit");
        if (typed == nullptr || typed->completer() == nullptr) {
            dialog->reject();
            return;
        }
        typed->setFocus();
        // Typed as a user types: each key to the window, which hands it to the focus or the list.
        const auto type = [&](const char* text) {
            for (const char* c = text; *c != 0; ++c) QTest::keyClick(dialog->windowHandle(), *c);
        };
        type("cr");
        listOpen = test::waitUntil([&] {
            QApplication::processEvents();
            return typed->completer()->popup()->isVisible();
        });
        if (listOpen) {
            type("ate");
            listOpen = typed->completer()->popup()->isVisible() && typed->text() == "crate";
            QTest::keyClick(dialog->windowHandle(), Qt::Key_Return);
        }
        stillOpen = dialog->isVisible();
        enteredFolder = dialog->directory().absolutePath();
        typedAfter = typed->text();
        if (stillOpen) dialog->reject();
    });
    QtFilePanels panels;
    const std::vector<std::filesystem::path> chosen = panels.chooseFilesAndFolders("Pick");
    ASSERT_TRUE(listOpen) << "the completion list opened over the typed folder";
    EXPECT_TRUE(stillOpen) << "Enter imported the typed folder";
    EXPECT_TRUE(chosen.empty());
    EXPECT_EQ(enteredFolder.toStdString(), (dir / "crate").string());
    EXPECT_TRUE(typedAfter.isEmpty());
}

TEST(QtFilePanels, cancellingChoosesNothing) {
    QTimer::singleShot(0, [] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) dialog->reject();
    });
    QtFilePanels panels;
    EXPECT_TRUE(panels.chooseFilesAndFolders("Pick").empty());
}

// The save chooser opens in the asked folder (or its nearest parent while the folder is missing),
// proposes the name, lists the one type and hands back the typed name with the type's extension.
TEST(QtFilePanels, saveChooserOffersFolderNameAndTypeAndAddsTheExtension) {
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
        EXPECT_EQ(chosen, std::optional<std::filesystem::path>(c.opens / "typed.wav"));
    }
    QTimer::singleShot(0, [] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) dialog->reject();
    });
    QtFilePanels panels;
    EXPECT_EQ(panels.chooseSaveLocation({"Export", dir.path(), "a.flac", "FLAC", "flac"}), std::nullopt);
}

// A name typed without its extension whose file exists ("Mix" beside "Mix.wav") is not replaced
// by surprise: the question names the file that would be replaced, Return answers Cancel and
// leaves the chooser open, and only Replace hands the file back. Recordings, MIDI profiles,
// scripts and project packages alike.
TEST(QtFilePanels, anExistingFileIsReplacedOnlyAfterItsOwnNameIsConfirmed) {
    const test::TempDir dir;
    struct Case {
        std::string typed;
        std::string existing;
        std::function<std::optional<std::filesystem::path>(QtFilePanels&)> choose;
    };
    const std::vector<Case> cases{
        {"Mix", "Mix.wav",
         [&](QtFilePanels& p) { return p.chooseSaveLocation({"Export Take", dir.path(), "Take.wav", "WAV audio", "wav"}); }},
        {"Set", "Set.kovamidi",
         [&](QtFilePanels& p) {
             return p.chooseSaveLocation({"Export MIDI Profile", dir.path(), "P.kovamidi", "KOVA DJ MIDI profile", "kovamidi"});
         }},
        {"Intro", "Intro.kovadj", [](QtFilePanels& p) { return p.chooseScriptSaveLocation("Intro.kovadj"); }},
        {"My Set", "My Set.kovadjproject",
         [](QtFilePanels& p) { return p.chooseProjectSaveLocation("My Set.kovadjproject"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.existing);
        const std::filesystem::path existing = dir / c.existing;
        if (c.existing.ends_with("project")) {
            std::filesystem::create_directories(existing);
            std::ofstream(existing / "project.json") << "{}";
        } else {
            std::ofstream(existing) << "the user's work";
        }
        QStringList questions;
        bool openAfterCancel = false;
        bool untouchedAfterCancel = false;
        const auto answer = [&](bool replace) {
            QTimer::singleShot(0, [&, replace] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (box == nullptr) return;
                questions << box->text();
                if (!replace) {
                    QTest::keyClick(box, Qt::Key_Return);
                    return;
                }
                for (QAbstractButton* button : box->buttons())
                    if (box->buttonRole(button) == QMessageBox::DestructiveRole) button->click();
            });
        };
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            dialog->setDirectory(QString::fromStdString(dir.path().string()));
            dialog->selectFile(QString::fromStdString(c.typed));
            answer(false);
            QMetaObject::invokeMethod(dialog, "accept");
            openAfterCancel = QApplication::activeModalWidget() == dialog;
            untouchedAfterCancel = std::filesystem::exists(existing);
            answer(true);
            QMetaObject::invokeMethod(dialog, "accept");
            if (QApplication::activeModalWidget() == dialog) dialog->reject();
        });
        QtFilePanels panels;
        const std::optional<std::filesystem::path> chosen = c.choose(panels);
        ASSERT_EQ(questions.size(), 2);
        EXPECT_TRUE(questions[0].contains(QString::fromStdString(c.existing))) << questions[0].toStdString();
        EXPECT_TRUE(openAfterCancel);
        EXPECT_TRUE(untouchedAfterCancel);
        EXPECT_EQ(chosen, std::optional(existing));
    }
}

// A name pasted into a save chooser holding a NUL, its text before the NUL naming the user's
// "Mix.wav": refused at the name field with the reason, so the chooser never hands back a path the
// file system would read as "Mix.wav", which no question about replacing it had named.
TEST(QtFilePanels, aNamePastedWithANulIsRefusedAtTheSaveChoosersNameField) {
    const test::TempDir dir;
    std::ofstream(dir / "Mix.wav") << "the user's work";
    QString shown;
    QString refusal;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        auto* typed = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(typed, nullptr);
        test::pasteOver(typed, test::nulQName("Mix.wav", " late"));
        shown = typed->text();
        refusal = NameField::lastRefusal(typed);
        QMetaObject::invokeMethod(dialog, "accept");
        if (QApplication::activeModalWidget() == dialog) dialog->reject();
    });
    QtFilePanels panels;
    const auto chosen = panels.chooseSaveLocation({"Export Take", dir.path(), "Take.wav", "WAV audio", "wav"});
    EXPECT_EQ(shown, "Take.wav");
    EXPECT_EQ(refusal.toStdString(), test::nulPasteRefusal);
    EXPECT_EQ(chosen, std::optional<std::filesystem::path>(dir / "Take.wav"));
}

// A file named as markup: the question about replacing it quotes the name as it is, the tag and
// the ampersand shown, not read as rich text (an image tag naming a device would be read for
// ever).
TEST(QtFilePanels, theReplaceQuestionQuotesAFileNamedAsMarkupLiterally) {
    const test::TempDir dir;
    const std::string name = test::hostileFileName;
    std::ofstream(dir / (name + ".wav")) << "the user's work";
    std::vector<std::string> faults{"no question"};
    QString question;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->setDirectory(QString::fromStdString(dir.path().string()));
        dialog->selectFile(QString::fromStdString(name));
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) return;
            question = box->text();
            faults = test::userTextFaults(*box);
            box->reject();
        });
        QMetaObject::invokeMethod(dialog, "accept");
        dialog->reject();
    });
    QtFilePanels panels;
    EXPECT_EQ(panels.chooseSaveLocation({"Export Take", dir.path(), "Take.wav", "WAV audio", "wav"}),
              std::nullopt);
    EXPECT_TRUE(question.contains(QString::fromStdString(name + ".wav"))) << question.toStdString();
    EXPECT_EQ(faults, std::vector<std::string>());
}

}  // namespace
}  // namespace kova
