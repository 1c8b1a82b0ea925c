/*
 * Checks the settings tab table, the shared navigation object, the launch option that opens the
 * settings window, and how the Anthropic settings are stored and used. A screen attached to the
 * launch option triggers it when shown: the named page is selected at once through the navigation,
 * and the open request follows after a delay. Navigation and launch option are both process-wide,
 * so the tests put them in a known state first and hand them back on the audio page or reset. The
 * last two tests work on a settings store and a model of their own.
 */
#include "features/settings/SettingsLaunchOption.h"
#include "features/settings/SettingsNavigation.h"

#include <QSignalSpy>
#include <QWidget>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "AppModelTestSupport.h"
#include "shell/AppSettings.h"
#include "shell/SettingsStore.h"
#include "support/LoopbackHTTPServer.h"

namespace kova {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

TEST(SettingsTabs, rawValuesTitlesAndOrder) {
    const std::vector<std::pair<std::string, std::string>> expected{
        {"audio", "Audio"}, {"mixer", "Mixer"},           {"library", "Library"}, {"appearance", "Appearance"},
        {"ai", "AI"},       {"automation", "Automation"}, {"about", "About"}};
    // Stops here on a mismatch, since the loop indexes allCases by the size of the expected list.
    ASSERT_EQ(SettingsTabs::allCases.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const SettingsTab tab = SettingsTabs::allCases[i];
        EXPECT_EQ(SettingsTabs::rawValue(tab), expected[i].first);
        EXPECT_EQ(SettingsTabs::title(tab), expected[i].second);
        EXPECT_EQ(SettingsTabs::fromRawValue(expected[i].first), tab);
    }
    // Lookup is by raw value and case-sensitive: "automation" is a page, while its title
    // "Automation" is not.
    EXPECT_FALSE(SettingsTabs::fromRawValue("Automation"));
    EXPECT_FALSE(SettingsTabs::fromRawValue(""));
}

TEST(SettingsNavigation, selectingTheSelectedPageNotifiesNobody) {
    SettingsNavigation& navigation = SettingsNavigation::shared();
    // The shared object may hold any page left by an earlier test; fixing it before the spy exists
    // keeps that change out of the count.
    navigation.setTab(SettingsTab::audio);
    QSignalSpy changed(&navigation, &SettingsNavigation::tabChanged);
    navigation.setTab(SettingsTab::audio);
    EXPECT_EQ(changed.count(), 0);
    navigation.setTab(SettingsTab::ai);
    navigation.setTab(SettingsTab::ai);
    // Only audio to ai is a change; the repeated ai adds nothing, so two calls give one signal.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(&SettingsNavigation::shared(), &navigation);
    navigation.setTab(SettingsTab::audio);
}

struct LaunchOptionTest : ::testing::Test {
    SettingsNavigation& navigation = SettingsNavigation::shared();
    void SetUp() override {
        SettingsLaunchOption::resetForTests();
        SettingsLaunchOption::setDelay(30ms);
        navigation.setTab(SettingsTab::audio);
    }
    void TearDown() override { SettingsLaunchOption::resetForTests(); }
    // With nullopt the key stays out of the pairs altogether, which differs from a key holding an
    // empty text.
    static LaunchOptions with(const std::optional<std::string>& text) {
        LaunchOptions options;
        if (text) options.pairs[SettingsLaunchOption::optionKey] = *text;
        return options;
    }
};

TEST_F(LaunchOptionTest, aPageNameSelectsItAndOpensOnceAfterThePause) {
    QSignalSpy opened(&navigation, &SettingsNavigation::openRequested);
    const LaunchOptions options = with("automation");
    QWidget screen;
    SettingsLaunchOption::attach(&screen, options);
    EXPECT_FALSE(SettingsLaunchOption::handled());  // not shown yet
    screen.show();
    EXPECT_TRUE(SettingsLaunchOption::handled());
    // The page is already switched inside show(); only the open request waits out the 30 ms.
    EXPECT_EQ(navigation.tab(), SettingsTab::automation);
    EXPECT_EQ(opened.count(), 0);
    ASSERT_TRUE(test::waitUntil([&] { return opened.count() == 1; }));

    // Later showings, of this screen or a new one, do nothing more.
    navigation.setTab(SettingsTab::audio);
    screen.hide();
    screen.show();
    QWidget second;
    SettingsLaunchOption::attach(&second, options);
    second.show();
    // To show that nothing more is sent, the wait has to outlast the delay a second request would
    // have used.
    ASSERT_TRUE(test::waitPastTimers(SettingsLaunchOption::delay()));
    EXPECT_EQ(opened.count(), 1);
    EXPECT_EQ(navigation.tab(), SettingsTab::audio);
}

TEST_F(LaunchOptionTest, otherTextOpensWithoutSwitchingAndNoOptionKeepsLooking) {
    QSignalSpy opened(&navigation, &SettingsNavigation::openRequested);
    QSignalSpy changed(&navigation, &SettingsNavigation::tabChanged);
    {
        const LaunchOptions none = with(std::nullopt);
        QWidget screen;
        SettingsLaunchOption::attach(&screen, none);
        screen.show();
        ASSERT_TRUE(test::waitPastTimers(SettingsLaunchOption::delay()));
        // Without the option nothing counts as handled, so the next screen attached below can
        // still act on one.
        EXPECT_FALSE(SettingsLaunchOption::handled());
        EXPECT_EQ(opened.count(), 0);
    }
    const LaunchOptions wrongCase = with("Automation");
    QWidget screen;
    SettingsLaunchOption::attach(&screen, wrongCase);
    screen.show();
    EXPECT_TRUE(SettingsLaunchOption::handled());
    ASSERT_TRUE(test::waitUntil([&] { return opened.count() == 1; }));
    // The text matches no raw value, so the tab is left alone, yet the open request is still sent.
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(navigation.tab(), SettingsTab::audio);
}

TEST_F(LaunchOptionTest, aScreenGoneDuringThePauseOpensOnTheNextTurnOfTheEventLoop) {
    // Long enough that the screen is destroyed while the request is still pending.
    SettingsLaunchOption::setDelay(10s);
    QSignalSpy opened(&navigation, &SettingsNavigation::openRequested);
    const LaunchOptions options = with("ai");
    auto screen = std::make_unique<QWidget>();
    SettingsLaunchOption::attach(screen.get(), options);
    screen->show();
    EXPECT_EQ(opened.count(), 0);
    // Not from the screen's destruction, which a quit may cause after the window it would open
    // is gone.
    screen.reset();
    EXPECT_EQ(opened.count(), 0);
    ASSERT_TRUE(test::waitUntil([&] { return opened.count() == 1; }));
    EXPECT_EQ(navigation.tab(), SettingsTab::ai);
    navigation.setTab(SettingsTab::audio);
}

TEST(AnthropicSettingsStore, storedWholeAsJSONAndUnreadableReadsAsDefaults) {
    TempDir dir;
    SettingsStore store(dir / "suite.json");
    {
        AppSettings settings(store, false);
        EXPECT_EQ(settings.anthropic(), AnthropicSettings());
        QSignalSpy changed(&settings, &AppSettings::anthropicChanged);
        AnthropicSettings value;
        value.model = "claude-test";
        value.effort = "high";
        value.confirmBeforeSending = false;
        settings.setAnthropic(value);
        // An equal value is dropped, hence one signal for two calls.
        settings.setAnthropic(value);
        EXPECT_EQ(changed.count(), 1);
        const nlohmann::json stored = nlohmann::json::parse(*store.string("ai.anthropic"));
        EXPECT_EQ(stored["model"], "claude-test");
        EXPECT_EQ(stored["confirmBeforeSending"], false);
    }
    {
        // A second AppSettings on the same store has only the stored text to go by.
        AppSettings reread(store, false);
        EXPECT_EQ(reread.anthropic().model, "claude-test");
        EXPECT_EQ(reread.anthropic().effort, "high");
        EXPECT_FALSE(reread.anthropic().confirmBeforeSending);
    }
    // Broken JSON, JSON that is no object, and an object with a number where the model's text
    // belongs: each gives the whole set of defaults.
    for (const std::string bad : {"{", "[]", R"({"model": 3})"}) {
        store.set("ai.anthropic", bad);
        EXPECT_EQ(AppSettings(store, false).anthropic(), AnthropicSettings()) << bad;
    }
}

// Every request goes through the model's one client, which speaks to the address it was given.
TEST(AppModelAnthropic, clientSendsToTheInjectedAddress) {
    TempDir dir;
    test::LoopbackHTTPServer server;
    // One empty page with nothing to follow, so a single request ends the listing.
    server.enqueue(test::ScriptedResponse::ok(R"({"data": [], "has_more": false})"));
    AppModel::Services services = test::testServices();
    services.anthropicBaseURL = server.baseURL();
    // The loopback server is reached over plain HTTP, which the client has to be told to allow.
    services.anthropicOptions.transfer.allowPlainHTTP = true;
    AppModel model(test::testOptions(dir / "data"), std::move(services));
    EXPECT_TRUE(model.anthropic().models("key-1").empty());
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.requests()[0].header("x-api-key"), "key-1");
    EXPECT_EQ(&model.anthropic(), &model.anthropic());
}

}  // namespace
}  // namespace kova
