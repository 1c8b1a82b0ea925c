// The AI page against a loopback Anthropic service and a key store: validation, saving and
// removal of the key, the model and request cards. Under tests/assistant/run-with-secret-service.sh
// the key store is a real Secret Service on a private bus; otherwise the in-memory store.
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "app/support/SettleTasks.h"
#include "ScreenTestSupport.h"
#include "assistant/APIKeyStore.h"
#include "assistant/AnthropicError.h"
#include "assistant/SecretBackend.h"
#include "features/claude/ClaudeAccess.h"
#include "features/settings/AISettingsTab.h"
#include "features/settings/SettingsStepper.h"
#include "support/LoopbackHTTPServer.h"

namespace kova {
namespace {

using namespace std::chrono_literals;
using test::ScriptedResponse;

std::string page(const std::vector<std::pair<std::string, std::string>>& models,
                 std::optional<std::string> lastID) {
    nlohmann::json data = nlohmann::json::array();
    for (const auto& [id, name] : models)
        data.push_back({{"id", id}, {"display_name", name}, {"max_tokens", 64000}});
    nlohmann::json body{{"data", data}, {"has_more", lastID.has_value()}, {"last_id", nullptr}};
    if (lastID) body["last_id"] = *lastID;
    return body.dump();
}

struct AIPageTest : ::testing::Test {
    test::TempDir dir;
    test::LoopbackHTTPServer server;
    std::shared_ptr<InMemorySecretBackend> memory = std::make_shared<InMemorySecretBackend>();
    std::unique_ptr<AppModel> model;
    std::unique_ptr<test::CanvasWindow> window;
    AISettingsTab* tab = nullptr;
    ClaudeAccess& access = ClaudeAccess::shared();

    static bool realStore() { return std::getenv("KOVA_PRIVATE_SECRET_SERVICE") != nullptr; }

    void SetUp() override {
        access.resetForTests();
        if (realStore())
            APIKeyStore::setBackend(std::make_shared<LibsecretBackend>());
        else
            APIKeyStore::setBackend(memory);
    }
    void make(LaunchOptions options = test::testOptions({})) {
        options.dataDirectory = dir / "data";
        AppModel::Services services = test::testServices();
        services.anthropicBaseURL = server.baseURL();
        services.anthropicOptions.transfer.allowPlainHTTP = true;
        model = std::make_unique<AppModel>(std::move(options), std::move(services));
        access.configure(*model);
        access.waitUntilIdle();
    }
    void show() {
        window = std::make_unique<test::CanvasWindow>(QSize(780, 640));
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        tab = new AISettingsTab(*model, window.get());
        layout->addWidget(tab);
        window->show();
        settle();
    }
    void TearDown() override {
        window.reset();
        if (model) model->shutdown();
        if (realStore()) {
            bool done = false;
            access.remove(nullptr, [&](bool) { done = true; });
            access.waitUntilIdle();
            EXPECT_TRUE(done);
        }
        access.resetForTests();
    }
    // Lets the key store's queue, the task pool and the posted results run, until what they
    // delivered starts nothing more on either.
    void settle() {
        if (!model) {
            access.waitUntilIdle();
            QApplication::processEvents();
            return;
        }
        std::uint64_t calls = 0;
        ASSERT_TRUE(test::settleTasks(
            *model,
            [&] {
                calls = access.callsStarted();
                access.waitUntilIdle();
            },
            [&] { return access.callsStarted() == calls; }));
    }
    bool storeKey(const std::string& key) {
        bool stored = false;
        access.save(key, nullptr, [&](bool ok) { stored = ok; });
        access.waitUntilIdle();
        return stored;
    }
    std::string statusLine() const {
        return tab->findChild<QWidget*>("settings-ai-status")->accessibleName().toStdString();
    }
    bool waitForStatus(const std::string& text) {
        return test::waitUntil([&] {
            settle();
            return statusLine() == text;
        });
    }
    void typeKey(const QString& key) {
        auto* field = tab->findChild<QLineEdit*>("settings-ai-key-field");
        field->setFocus();
        QTest::keyClicks(field, key);
        QTest::keyClick(field, Qt::Key_Return);
    }
    const AppSettings& settings() const { return model->settings(); }
};

TEST_F(AIPageTest, aSavedKeyIsValidatedOverPagedModelsAndTheDefaultModelIsChosen) {
    make();
    AnthropicSettings stored = model->settings().anthropic();
    stored.model = "claude-retired";
    model->settings().setAnthropic(stored);
    const std::string preferred(AnthropicSettings::defaultModel);
    server.enqueue(ScriptedResponse::ok(page({{"claude-x", "Claude X"}}, "claude-x")));
    server.enqueue(ScriptedResponse::ok(page({{preferred, preferred}}, std::nullopt)));
    show();
    EXPECT_EQ(statusLine(), "No key stored");
    EXPECT_TRUE(tab->findChild<SettingsNote*>("settings-ai-model-hint")->isVisibleTo(tab));

    // Return on a blank field does nothing.
    typeKey("   ");
    settle();
    EXPECT_FALSE(access.maskedKey());
    EXPECT_EQ(server.requestCount(), 0u);

    tab->findChild<QLineEdit*>("settings-ai-key-field")->clear();
    typeKey("  sk-ant-api-key-000001  ");
    ASSERT_TRUE(waitForStatus("Connected \u2014 2 models available"));
    EXPECT_TRUE(tab->findChild<QLineEdit*>("settings-ai-key-field")->text().isEmpty());  // stored: gone
    EXPECT_EQ(access.maskedKey(), "sk-ant-\u20260001");
    ASSERT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(server.requests()[0].header("x-api-key"), "sk-ant-api-key-000001");
    EXPECT_NE(server.requests()[1].target.find("after_id=claude-x"), std::string::npos);
    ASSERT_EQ(settings().verifiedModels().size(), 2u);
    EXPECT_EQ(settings().anthropic().model, preferred);
    EXPECT_FALSE(tab->findChild<SettingsNote*>("settings-ai-model-missing")->isVisibleTo(tab));
    // A model whose name is its id shows by its id alone.
    EXPECT_EQ(tab->findChild<QComboBox*>("settings-ai-model")->currentText(),
              QString::fromStdString(preferred));
    test::ScreenFixture::grabBoth(*window, "ai-connected");

    // Neither the stored model nor the default listed: the stored model stays, with its warning.
    stored = settings().anthropic();
    stored.model = "claude-retired";
    model->settings().setAnthropic(stored);
    server.enqueue(ScriptedResponse::ok(page({{"claude-x", "claude-x"}}, std::nullopt)));
    QTest::mouseClick(tab->findChild<QPushButton*>("settings-ai-validate"), Qt::LeftButton);
    ASSERT_TRUE(waitForStatus("Connected \u2014 1 models available"));
    EXPECT_EQ(settings().anthropic().model, "claude-retired");
    EXPECT_TRUE(tab->findChild<SettingsNote*>("settings-ai-model-missing")->isVisibleTo(tab));
    auto* picker = tab->findChild<QComboBox*>("settings-ai-model");
    EXPECT_EQ(picker->itemText(0), "claude-x");
    EXPECT_EQ(picker->currentText(), "claude-retired (not available)");
    test::ScreenFixture::grabBoth(*window, "ai-missing-model");
}

TEST_F(AIPageTest, onlyARejectedKeyClearsTheVerifiedModels) {
    make();
    ASSERT_TRUE(storeKey("sk-ant-api-key-000002"));
    model->settings().setVerifiedModels({{"claude-x", "Claude X", std::nullopt, 64000}});
    show();
    // Remembered models are taken as they are, without a request.
    EXPECT_EQ(statusLine(), "Connected \u2014 1 models available");
    EXPECT_EQ(server.requestCount(), 0u);

    struct Case {
        ScriptedResponse response;
        std::string message;
        bool keeps;
    };
    const Case cases[] = {
        {ScriptedResponse::withStatus(
             429, R"({"type":"error","error":{"type":"rate_limit_error","message":"slow"}})"),
         AnthropicError::rateLimited(std::nullopt).what(), true},
        {ScriptedResponse::withStatus(
             401, R"({"type":"error","error":{"type":"authentication_error","message":"no"}})"),
         AnthropicError::unauthorized().what(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        model->settings().setVerifiedModels({{"claude-x", "Claude X", std::nullopt, 64000}});
        server.enqueue(c.response);
        QTest::mouseClick(tab->findChild<QPushButton*>("settings-ai-validate"), Qt::LeftButton);
        ASSERT_TRUE(test::waitUntil([&] {
            settle();
            return statusLine() != "Contacting Anthropic\u2026" && statusLine().rfind("Connected", 0) != 0;
        }));
        EXPECT_EQ(statusLine(), c.message);
        EXPECT_EQ(settings().verifiedModels().empty(), !c.keeps) << statusLine();
    }
    EXPECT_TRUE(tab->findChild<SettingsNote*>("settings-ai-model-hint")->isVisibleTo(tab));
    test::ScreenFixture::grabBoth(*window, "ai-rejected");

    // A closed port: a network failure keeps the list.
    model->settings().setVerifiedModels({{"claude-x", "Claude X", std::nullopt, 64000}});
    server.stop();
    QTest::mouseClick(tab->findChild<QPushButton*>("settings-ai-validate"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        return statusLine() != "Contacting Anthropic\u2026" &&
               statusLine() != AnthropicError::unauthorized().what();
    }));
    EXPECT_EQ(settings().verifiedModels().size(), 1u);
}

TEST_F(AIPageTest, theLaunchOptionValidatesAStoredKeyWhenThePageIsShown) {
    LaunchOptions options;
    options.pairs["KOVASettingsValidate"] = "YES";
    make(options);
    ASSERT_TRUE(storeKey("sk-ant-api-key-000003"));
    server.enqueue(ScriptedResponse::ok(page({{"claude-x", "Claude X"}}, std::nullopt)));
    show();
    ASSERT_TRUE(waitForStatus("Connected \u2014 1 models available"));
    EXPECT_EQ(server.requestCount(), 1u);
}

// The mend: an answer for a key that was replaced or removed meanwhile is dropped, whenever it
// arrives.
TEST_F(AIPageTest, aSlowAnswerForAReplacedOrRemovedKeyIsDropped) {
    make();
    ASSERT_TRUE(storeKey("sk-ant-old-key-000001"));
    show();
    EXPECT_EQ(statusLine(), "Not validated yet");
    ScriptedResponse slow = ScriptedResponse::ok(page({{"claude-old", "Old"}}, std::nullopt));
    slow.delayBeforeHeaders = 700ms;
    server.enqueue(slow);
    server.enqueue(
        ScriptedResponse::ok(page({{"claude-new-1", "New 1"}, {"claude-new-2", "New 2"}}, std::nullopt)));
    QTest::mouseClick(tab->findChild<QPushButton*>("settings-ai-validate"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return server.requestCount() == 1; }));
    typeKey("sk-ant-new-key-000002");
    ASSERT_TRUE(waitForStatus("Connected \u2014 2 models available"));
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        return server.requests().size() == 2;
    }));
    settle();  // the slow request's task ends on the pool; its answer is posted and dropped
    EXPECT_EQ(statusLine(), "Connected \u2014 2 models available");
    ASSERT_EQ(settings().verifiedModels().size(), 2u);
    EXPECT_EQ(settings().verifiedModels()[0].id, "claude-new-1");

    // Removal while a slow validation runs: the page stays at "No key stored" with no models.
    server.enqueue(slow);
    QTest::mouseClick(tab->findChild<QPushButton*>("settings-ai-validate"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return server.requestCount() == 3; }));
    tab->removeKey();
    ASSERT_TRUE(waitForStatus("No key stored"));
    settle();  // the slow request's task ends on the pool; its answer is posted and dropped
    EXPECT_EQ(statusLine(), "No key stored");
    EXPECT_TRUE(settings().verifiedModels().empty());
}

TEST_F(AIPageTest, removalAsksFirstAndClearsTheModels) {
    make();
    ASSERT_TRUE(storeKey("sk-ant-api-key-000004"));
    model->settings().setVerifiedModels({{"claude-x", "Claude X", std::nullopt, 64000}});
    show();
    QTest::mouseClick(tab->findChild<QPushButton*>("settings-ai-remove"), Qt::LeftButton);
    auto* dialog = tab->findChild<QMessageBox*>("settings-ai-remove-dialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->text(), "Remove the Anthropic API key?");
    QTest::mouseClick(dialog->findChild<QPushButton*>("settings-ai-remove-confirm"), Qt::LeftButton);
    ASSERT_TRUE(waitForStatus("No key stored"));
    EXPECT_FALSE(access.maskedKey());
    EXPECT_TRUE(settings().verifiedModels().empty());
    EXPECT_FALSE(tab->findChild<TokenText*>("settings-ai-masked-key")->isVisibleTo(tab));
    EXPECT_EQ(tab->findChild<QWidget*>("settings-ai-status")->accessibleName(), "No key stored");
    test::ScreenFixture::grabBoth(*window, "ai-no-key");
}

// With the one-step store a refused write keeps the old key: its row, the status and the models
// stay, the typed key stays in the field to be saved again, and the note says why and what to do.
TEST_F(AIPageTest, aRefusedSaveKeepsTheOldKeyAndShowsTheNote) {
    if (realStore()) GTEST_SKIP() << "a real Secret Service cannot be told to refuse";
    make();
    ASSERT_TRUE(storeKey("sk-ant-api-key-000005"));
    model->settings().setVerifiedModels({{"claude-x", "Claude X", std::nullopt, 64000}});
    show();
    memory->setRefusesWrites(true);
    typeKey("sk-ant-api-key-000006");
    settle();
    EXPECT_TRUE(tab->saveFailed());
    auto* note = tab->findChild<SettingsNote*>("settings-ai-save-failed");
    EXPECT_TRUE(note->isVisibleTo(tab));
    EXPECT_EQ(note->text().toStdString(), ClaudeAccess::refusalText(false));
    EXPECT_EQ(tab->findChild<QLineEdit*>("settings-ai-key-field")->text(), "sk-ant-api-key-000006");
    EXPECT_EQ(access.maskedKey(), "sk-ant-\u20260005");
    EXPECT_EQ(statusLine(), "Connected \u2014 1 models available");
    EXPECT_EQ(settings().verifiedModels().size(), 1u);
    EXPECT_EQ(server.requestCount(), 0u);
    test::ScreenFixture::grabBoth(*window, "ai-refused");

    // No store at all: the note says to start one; the key is still in the field.
    memory->setRefusesWrites(false);
    memory->setAvailable(false);
    QTest::keyClick(tab->findChild<QLineEdit*>("settings-ai-key-field"), Qt::Key_Return);
    settle();
    EXPECT_EQ(note->text().toStdString(), ClaudeAccess::refusalText(true));
    EXPECT_NE(note->text().indexOf("No key store is running"), -1);
    EXPECT_EQ(tab->findChild<QLineEdit*>("settings-ai-key-field")->text(), "sk-ant-api-key-000006");
}

TEST_F(AIPageTest, tokensAreBoundedAfterTheFirstShowingAndTheSteppersKeepTheirRanges) {
    make();
    AnthropicSettings value = settings().anthropic();
    value.maxOutputTokens = 50;
    value.effort = "high";
    model->settings().setAnthropic(value);
    show();
    // The value found at the first showing stays.
    EXPECT_EQ(settings().anthropic().maxOutputTokens, 50);
    auto* field = tab->findChild<QLineEdit*>("settings-ai-max-tokens");
    for (const auto& [typed, stored] :
         std::vector<std::pair<QString, int>>{{"100", 256}, {"500000", 128000}, {"700", 700}}) {
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, typed);
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(settings().anthropic().maxOutputTokens, stored) << typed.toStdString();
    }
    auto* tokens = tab->findChild<SettingsStepper*>("settings-ai-max-tokens-stepper");
    EXPECT_EQ(tokens->maximum(), 128000);
    EXPECT_EQ(tokens->minimum(), 1000);
    EXPECT_EQ(tokens->stepped(1), 1700);
    auto* requests = tab->findChild<SettingsStepper*>("settings-ai-request-limit");
    EXPECT_EQ(requests->minimum(), 1);
    EXPECT_EQ(requests->maximum(), 600);
    requests->stepBy(1);
    EXPECT_EQ(settings().anthropic().maxRequestsPerHour, 65);
    EXPECT_EQ(tab->findChild<TokenText*>("settings-ai-requests-used")->text(), "0 / 65");
    auto* effort = tab->findChild<QComboBox*>("settings-ai-effort");
    EXPECT_EQ(effort->currentText(), "High effort");
    effort->setCurrentIndex(0);
    Q_EMIT effort->activated(0);
    EXPECT_FALSE(settings().anthropic().effort);
}

}  // namespace
}  // namespace kova
