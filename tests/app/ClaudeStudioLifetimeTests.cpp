// The screen going away, or the application shutting down, while a request is in flight: nothing
// touches freed memory. The studio's state outlives its screen, so a request the screen left
// ends in the conversation the next visit shows, and the prompt typed comes back with it; a
// shutdown cancels the call. Also built under AddressSanitizer.
#include "features/claude/ClaudeStudioView.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <QSignalSpy>
#include <QThreadPool>

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "ClaudeTestSupport.h"
#include "features/claude/ClaudeStudioModel.h"
#include "support/Gate.h"
#include "app/support/SettleTasks.h"
#include "support/ProcessThreads.h"

namespace kova {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

struct ClaudeLifetimeTest : ::testing::Test, test::ClaudeFixture {
    std::unique_ptr<ClaudeStudioView> view;

    void SetUp() override {
        storeKey();
        confirmOff();
        view = std::make_unique<ClaudeStudioView>(*model);
        view->resize(1180, 800);
        view->show();
        ClaudeAccess::shared().waitUntilIdle();
        QApplication::processEvents();
    }
    void send() {
        view->studio().setPrompt("Build it up");
        view->studio().send();
        ClaudeAccess::shared().waitUntilIdle();
    }
};

TEST_F(ClaudeLifetimeTest, screenDestroyedWhileTheAnswerStreams) {
    std::vector<std::string> pieces(200, "word ");
    server.enqueue(test::streamedAnswer(pieces, 1ms));
    send();
    ASSERT_TRUE(waitUntil([&] { return !view->studio().streamText().empty(); }));
    view.reset();
    // The request runs to its end; its deltas and completion find no screen, and its turn is in
    // the conversation the next visit shows.
    ASSERT_TRUE(waitUntil([&] { return server.bodyBytesSent() > 200 * 5; }));
    ClaudeStudioModel& kept = ClaudeStudioModel::of(*model);
    ASSERT_TRUE(waitUntil([&] {
        model->drainTasks();
        return !kept.streaming();
    }));
    ASSERT_EQ(kept.turns().size(), 1u);
    EXPECT_EQ(kept.turns().front().prompt, "Build it up");
    view = std::make_unique<ClaudeStudioView>(*model);
    view->show();
    ASSERT_TRUE(waitUntil([&] { return view->conversation() != nullptr && view->conversation()->turnViewCount() == 1; }));
}

// A prompt typed and not sent is there again on the next visit.
TEST_F(ClaudeLifetimeTest, aPromptTypedComesBackOnTheNextVisit) {
    ASSERT_TRUE(waitUntil([&] { return view->findChild<QWidget*>("claude-prompt") != nullptr; }));
    QWidget* prompt = view->findChild<QWidget*>("claude-prompt");
    prompt->setFocus();
    QTest::keyClicks(prompt, "Fade deck A out over 8 bars");
    view.reset();
    view = std::make_unique<ClaudeStudioView>(*model);
    view->show();
    ASSERT_TRUE(waitUntil([&] { return view->findChild<QWidget*>("claude-prompt") != nullptr; }));
    auto* shown = qobject_cast<QPlainTextEdit*>(view->findChild<QWidget*>("claude-prompt"));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->toPlainText(), "Fade deck A out over 8 bars");
}

TEST_F(ClaudeLifetimeTest, screenDestroyedWhileTheAnswerIsChecked) {
    server.enqueue(test::streamedAnswer({test::scriptAnswer}));
    // Holds the pool's three workers as the answer arrives, so the check is still waiting when
    // the screen goes.
    test::Gate gate;
    bool held = false;
    QObject connection;  // the hook goes before `held` and the gate, whatever ends the test
    QObject::connect(&view->studio(), &ClaudeStudioModel::changed, &connection, [&, hold = gate.holder()] {
        if (held || !view->studio().validating()) return;
        held = true;
        for (int i = 0; i < 3; ++i) model->runInBackground(nullptr, hold, [] {});
    });
    send();
    ASSERT_TRUE(waitUntil([&] { return held; }));
    view.reset();
    gate.open();
    ASSERT_TRUE(test::settleTasks(*model));
    SUCCEED();
}

// Quitting while an answer streams cancels the call and joins it: the server, whose stall
// outlasts any wait, sees the client leave; no thread of the request is left, and nothing it
// posted reaches the screen. How soon shutdown() returns is bench_app's figure.
TEST_F(ClaudeLifetimeTest, shutdownCancelsAndJoinsARequestInFlight) {
    test::ScriptedResponse slow = test::streamedAnswer({"Part "});
    slow.chunks.pop_back();
    slow.stallAfterChunks = test::hangLimit();
    server.enqueue(slow);
    const std::set<long long> threadsBefore = test::threadsOfThisProcess();
    send();
    ASSERT_TRUE(waitUntil([&] { return view->studio().streamText() == "Part "; }));
    QSignalSpy changed(&view->studio(), &ClaudeStudioModel::changed);
    model->shutdown();
    EXPECT_TRUE(waitUntil([&] { return server.abandonedConnections() == 1; }))
        << "the stalled call was waited out, not cancelled";
    // Qt's shared pool, where code views colour their text, keeps its idle threads for half a
    // minute: they are let go first.
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(test::hangLimitMs()))
        << "the shared pool never emptied";
    // The loopback server's side of the connection ends on a thread of its own a moment after it
    // saw the client leave: waited for, so only a thread that never ends fails.
    EXPECT_TRUE(waitUntil([&] {
        const std::set<long long> threadsAfter = test::threadsOfThisProcess();
        return std::includes(threadsBefore.begin(), threadsBefore.end(), threadsAfter.begin(), threadsAfter.end());
    })) << "a thread of the request outlived the shutdown";
    // Every thread of the request is gone, so whatever it posted already waits in the queue.
    QCoreApplication::sendPostedEvents();
    QApplication::processEvents();
    EXPECT_EQ(changed.count(), 0) << "the cancelled call's outcome reached the screen after the shutdown";
    view.reset();
}

}  // namespace
}  // namespace kova
