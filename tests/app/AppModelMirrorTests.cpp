#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include "AppModelTestSupport.h"
#include "session/AutomationHost.h"

namespace kova {
namespace {

using test::TempDir;

struct MirrorTest : ::testing::Test {
    TempDir dir;
    std::unique_ptr<AppModel> model;
    void SetUp() override {
        AppModel::Services services = test::testServices();
        services.noticeDuration = std::chrono::milliseconds(1000);
        model = std::make_unique<AppModel>(test::testOptions(dir.path()), std::move(services));
    }
};

TEST_F(MirrorTest, aNewModelHoldsTheInitialState) {
    for (int deck = 0; deck < AppModel::deckCount; ++deck) {
        EXPECT_EQ(model->decks()[deck], DeckStatus(deck));
    }
    EXPECT_EQ(model->clock().bpm, 120);
    EXPECT_EQ(model->section(), AppSection::studio);
    EXPECT_EQ(model->deckCountShown(), 2);
    EXPECT_EQ(model->deckMode(), DeckMode::standard);
    EXPECT_TRUE(model->documents().empty());
    EXPECT_FALSE(model->notice());
}

TEST_F(MirrorTest, anIdleTickSignalsOnlyRenderAndPulse) {
    model->refreshFast();  // the first tick takes the engine's clock
    QSignalSpy decks(model.get(), &AppModel::deckChanged);
    QSignalSpy clock(model.get(), &AppModel::clockChanged);
    QSignalSpy render(model.get(), &AppModel::renderChanged);
    QSignalSpy pulse(model.get(), &AppModel::pulseChanged);
    for (int i = 0; i < 3; ++i) model->refreshFast();
    EXPECT_EQ(decks.count(), 0);
    EXPECT_EQ(clock.count(), 0);
    EXPECT_EQ(render.count(), 3);
    EXPECT_EQ(pulse.count(), 3);
}

TEST_F(MirrorTest, theSlowRefreshRunsOnEverySixthTick) {
    QSignalSpy stats(model.get(), &AppModel::schedulerStatsChanged);
    model->session().host().noteValidationError();
    for (int i = 1; i <= 5; ++i) model->refreshFast();
    EXPECT_EQ(stats.count(), 0);
    model->refreshFast();
    EXPECT_EQ(stats.count(), 1);
    EXPECT_EQ(model->schedulerStats().validationErrors, 1);
    model->session().host().noteValidationError();
    for (int i = 7; i <= 11; ++i) model->refreshFast();
    EXPECT_EQ(stats.count(), 1);
    model->refreshFast();
    EXPECT_EQ(stats.count(), 2);
}

TEST_F(MirrorTest, theLastDeviceStaysWhenTheEngineReportsNone) {
    // The silent model's engine never opened a device; nothing clears or invents one.
    QSignalSpy device(model.get(), &AppModel::audioDeviceChanged);
    model->refreshSlow();
    EXPECT_FALSE(model->audioDevice());
    EXPECT_EQ(device.count(), 0);
    EXPECT_FALSE(model->audioRunning());
}

TEST_F(MirrorTest, aNoticeReplacesTheShownOneAndGetsItsOwnFullTime) {
    // The notice's time is read off its own timer rather than raced: at an hour, no stall of the
    // test thread ends a notice before the next one is shown.
    TempDir other;
    AppModel::Services services = test::testServices();
    services.noticeDuration = std::chrono::hours(1);
    AppModel hourly(test::testOptions(other.path()), std::move(services));
    QSignalSpy announced(&hourly, &AppModel::noticeAnnounced);
    QSignalSpy notice(&hourly, &AppModel::noticeChanged);
    const auto timerLeft = [&] {
        for (QTimer* timer : hourly.findChildren<QTimer*>())
            if (timer->isActive() && timer->interval() == 3600 * 1000) return timer->remainingTime();
        return -1;
    };
    // Waits until a second and a half of the shown notice's time is gone (a timer this long keeps
    // whole seconds), and says how much is left.
    const auto partlyGone = [&] {
        EXPECT_TRUE(test::waitUntil([&] { return timerLeft() >= 0 && timerLeft() < 3600 * 1000 - 1500; }));
        return timerLeft();
    };
    hourly.showNotice("first");
    const int leftOfFirst = partlyGone();
    hourly.showNotice("second");
    EXPECT_EQ(hourly.notice(), "second");
    EXPECT_GT(timerLeft(), leftOfFirst);
    const int leftOfSecond = partlyGone();
    hourly.showNotice("second");  // the same text: no redraw, a fresh full time
    EXPECT_EQ(notice.count(), 2);
    EXPECT_GT(timerLeft(), leftOfSecond);
    // Every show is announced, also the repeated text.
    ASSERT_EQ(announced.count(), 3);
    EXPECT_EQ(announced.at(2).at(0).toString(), "second");

    // Once its time is over the notice goes (the fixture's model shows it for a second).
    QSignalSpy shortNotice(model.get(), &AppModel::noticeChanged);
    model->showNotice("brief");
    EXPECT_EQ(model->notice(), "brief");
    EXPECT_TRUE(test::waitUntil([&] { return !model->notice(); }));
    EXPECT_EQ(shortNotice.count(), 2);
}

// A lasting notice (a damaged library's) shown over by another comes back after it, whole and for
// a full time of its own, while its time is not up; once its time is up it is gone, and the next
// notice does not bring it back. The test ends each notice's time itself, so each order happens
// as written whatever the machine's load.
TEST_F(MirrorTest, aLastingNoticeComesBackAfterOneShownOverItOnlyWhileItsTimeIsNotUp) {
    const std::string lasting = "The library database was damaged and has been repaired. Nothing was lost.";
    const std::string over = "Imported 1 track";
    const struct {
        const char* what;
        bool upBeforeTheNext;
        std::vector<std::string> announced;
    } cases[] = {
        {"its time not up", false, {lasting, over, lasting}},
        {"its time up", true, {lasting, over}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir other;
        AppModel::Services services = test::testServices();
        services.noticeDuration = test::heldNoticeDuration;
        AppModel held(test::testOptions(other.path()), std::move(services));
        QSignalSpy announced(&held, &AppModel::noticeAnnounced);
        held.showLastingNotice(lasting);
        if (c.upBeforeTheNext) {
            ASSERT_TRUE(test::endNoticeTime(held, lasting));
            EXPECT_FALSE(held.notice());
        }
        held.showNotice(over);
        ASSERT_TRUE(test::endNoticeTime(held, over));
        if (c.upBeforeTheNext) {
            EXPECT_FALSE(held.notice());
        } else {
            ASSERT_EQ(held.notice(), lasting);
            // Back for a time of its own, which then ends it for good.
            ASSERT_TRUE(test::endNoticeTime(held, lasting));
            EXPECT_FALSE(held.notice());
        }
        std::vector<std::string> texts;
        for (const QList<QVariant>& signal : announced) texts.push_back(signal.at(0).toString().toStdString());
        EXPECT_EQ(texts, c.announced);
    }
}

TEST_F(MirrorTest, theLogKeepsTheLast1500Lines) {
    for (int i = 1; i <= 1501; ++i) {
        AutomationLogLine line;
        line.id = i;
        model->append(line);
    }
    ASSERT_EQ(model->logLines().size(), 1500u);
    EXPECT_EQ(model->logLines().front().id, 2);
    EXPECT_EQ(model->logLines().back().id, 1501);
}

TEST(MirrorFigures, renderLoadAndOutputLatency) {
    EngineRenderState state;
    EXPECT_EQ(AppModel::renderLoadFor(state, 256, 48000), 0);
    state.renderCalls = 10;
    state.lastRenderNanos = 2000000;
    EXPECT_NEAR(AppModel::renderLoadFor(state, 256, 48000), 0.375, 1e-12);

    AudioDeviceInfo device;
    device.bufferFrames = 256;
    device.latencyFrames = 96;
    EXPECT_NEAR(*AppModel::outputLatencyMillisFor(device, true, 48000, false), 7.3333, 1e-3);
    EXPECT_NEAR(*AppModel::outputLatencyMillisFor(device, true, 48000, true), 12.3333, 1e-3);
    EXPECT_FALSE(AppModel::outputLatencyMillisFor(device, false, 48000, false));
    EXPECT_FALSE(AppModel::outputLatencyMillisFor(std::nullopt, true, 48000, false));
}

TEST_F(MirrorTest, aSilentModelHasNoLatencyAndNoLoadBeforeRendering) {
    EXPECT_FALSE(model->outputLatencyMillis());
    EXPECT_EQ(model->renderLoad(), 0);
}

}  // namespace
}  // namespace kova
