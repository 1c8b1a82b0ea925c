#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "AppEntry.h"
#include "ShellTestSupport.h"
#include "shell/MainWindow.h"
#include "support/HangLimit.h"
#include "support/Polling.h"

namespace kova::test {

// The real window at its minimum size, shown on a section with the library checked, for tests
// that leave work unsaved and quit: it counts the window's closes and finds the quit question.
// Whatever a test leaves unsaved goes without being stored when it ends.
struct QuitWindowFixture : ::testing::Test {
    TempDir dir;
    std::shared_ptr<ShellFilePanels> panels = std::make_shared<ShellFilePanels>();
    std::shared_ptr<MemoryProjectStore> store = std::make_shared<MemoryProjectStore>();
    std::unique_ptr<AppEntry> entry;
    int closed = 0;

    void open(AppSection section) {
        AppEntry::Options options;
        options.launch = testOptions(dir / "data");
        options.launch.appearance = "dark";
        options.launch.section = section;
        options.projectStore = store;
        options.filePanels = panels;
        options.makeModel = [p = panels](const LaunchOptions& launch) {
            return std::make_unique<AppModel>(launch, testServices(p));
        };
        entry = std::make_unique<AppEntry>(std::move(options));
        window().resize(1180, 800);
        entry->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window(), hangLimitMs()));
        QApplication::setActiveWindow(&window());
        QApplication::processEvents();
        QObject::connect(&window(), &MainWindow::closed, [this] { ++closed; });
        ASSERT_TRUE(waitUntil([this] { return !model().libraryChecking(); }));
    }
    void TearDown() override {
        if (!entry) return;
        if (closed == 0 && entry->model() != nullptr) {
            if (QMessageBox* box = question()) box->reject();
            QApplication::processEvents();
            window().close();
            if (QMessageBox* box = question()) box->findChild<QPushButton*>("quit-unsaved-discard")->click();
            QApplication::processEvents();
        }
        entry.reset();
    }
    AppModel& model() const { return *entry->model(); }
    MainWindow& window() const { return entry->mainWindow(); }
    template <typename T = QWidget>
    T* find(const QString& name) const {
        T* found = window().findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    void click(const QString& name) {
        auto* target = find(name);
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(target, Qt::LeftButton);
        QApplication::processEvents();
    }
    // The quit question on screen, if one is.
    QMessageBox* question() const {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (auto* box : window().findChildren<QMessageBox*>("quit-unsaved-dialog"))
            if (box->isVisible()) return box;
        return nullptr;
    }
    // Ctrl+Q, and the question it raised.
    QMessageBox* quit() {
        QApplication::setActiveWindow(&window());  // as the window manager does when a question goes
        QTest::keyClick(&window(), Qt::Key_Q, Qt::ControlModifier);
        return question();
    }
    void answer(QMessageBox* box, const char* button) {
        box->findChild<QPushButton*>(QString::fromLatin1(button))->click();
        QApplication::processEvents();
    }
};

}  // namespace kova::test
