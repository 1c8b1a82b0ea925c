// The screen going away, or the application shutting down, while a request is in flight: the
// outcome is dropped and nothing touches freed memory. Also built under AddressSanitizer.
#include "features/claude/ClaudeStudioView.h"

#include <QApplication>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "ClaudeTestSupport.h"
#include "features/claude/ClaudeStudioModel.h"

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
    // The request runs to its end; its deltas and completion find no screen.
    ASSERT_TRUE(waitUntil([&] { return server.bodyBytesSent() > 200 * 5; }));
    model->drainTasks();
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
    SUCCEED();
}

TEST_F(ClaudeLifetimeTest, screenDestroyedWhileTheAnswerIsChecked) {
    server.enqueue(test::streamedAnswer({test::scriptAnswer}));
    // Holds the pool's three workers as the answer arrives, so the check is still waiting when
    // the screen goes.
    auto gate = std::make_shared<std::atomic<bool>>(false);
    bool held = false;
    QObject::connect(&view->studio(), &ClaudeStudioModel::changed, [&] {
        if (held || !view->studio().validating()) return;
        held = true;
        for (int i = 0; i < 3; ++i)
            model->runInBackground(nullptr, [gate] { while (!gate->load()) std::this_thread::sleep_for(1ms); }, [] {});
    });
    send();
    ASSERT_TRUE(waitUntil([&] { return held; }));
    view.reset();
    gate->store(true);
    model->drainTasks();
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
    SUCCEED();
}

TEST_F(ClaudeLifetimeTest, shutdownCancelsAndJoinsARequestInFlight) {
    test::ScriptedResponse slow = test::streamedAnswer({"Part "});
    slow.chunks.pop_back();
    slow.stallAfterChunks = 30s;
    server.enqueue(slow);
    send();
    ASSERT_TRUE(waitUntil([&] { return view->studio().streamText() == "Part "; }));
    const auto started = std::chrono::steady_clock::now();
    model->shutdown();
    // The stalled call was cancelled, not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    view.reset();
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
}

}  // namespace
}  // namespace kova
