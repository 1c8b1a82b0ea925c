// The audio page against ALSA itself, on a test-local configuration of null devices (this
// machine has no sound card): the real list, and Apply with audio on and in silent mode.
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <fstream>

#include "AppEntry.h"
#include "AppModelTestSupport.h"
#include "design/Switch.h"
#include "features/settings/AudioSettingsTab.h"
#include "features/settings/SettingsNavigation.h"
#include "features/settings/SettingsView.h"
#include "shell/MainWindow.h"
#include "support/GrabPng.h"

namespace kova {
namespace {

constexpr const char* longDescription = "Discard all samples (playback) or generate zero samples (capture)";

// ALSA reads the configuration path once, at its first call: set before main() runs.
struct AlsaNullDevices {
    std::filesystem::path path;
    AlsaNullDevices() {
        path = std::filesystem::temp_directory_path() /
               ("kova-settings-alsa-" + std::to_string(::getpid()) + ".conf");
        std::ofstream out(path, std::ios::trunc);
        out << "pcm.default { type null hint { show on description \"Default output\" } }\n";
        for (const char* name : {"kovaA", "kovaB"})
            out << "pcm." << name << " { type null hint { show on description \"Test " << name << "\" } }\n";
        // The null device as ALSA's own configuration describes it.
        out << "pcm.kovaNull { type null hint { show on description \"" << longDescription << "\" } }\n";
        out.close();
        ::setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
    }
    ~AlsaNullDevices() {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
};
[[maybe_unused]] const AlsaNullDevices alsaDevices;

struct AlsaPageTest : ::testing::TestWithParam<bool> {
    test::TempDir dir;
    std::unique_ptr<AppModel> model;
    void TearDown() override { model->shutdown(); }
};

TEST_P(AlsaPageTest, theRealListIsOfferedAndApplyFollowsTheSilentOption) {
    const bool silent = GetParam();
    model = std::make_unique<AppModel>(test::testOptions(dir.path(), silent), test::testServices());
    QWidget window;
    window.resize(780, 640);
    auto* layout = new QVBoxLayout(&window);
    auto* page = new AudioSettingsTab(*model);
    layout->addWidget(page);
    window.show();
    // The list the page asked for is read on the model's devices' thread.
    ASSERT_TRUE(test::waitUntil([&] { return !page->devicesPending(); }));

    auto* device = page->findChild<QComboBox*>("settings-audio-device");
    QStringList names;
    for (int i = 0; i < device->count(); ++i) names << device->itemText(i);
    EXPECT_EQ(names.value(0), "System default");
    EXPECT_TRUE(names.filter("Test kovaA").size() == 1) << names.join(" | ").toStdString();
    EXPECT_TRUE(names.filter("Test kovaB").size() == 1);

    const int b = device->findText(names.filter("Test kovaB").value(0));
    device->setCurrentIndex(b);
    Q_EMIT device->activated(b);
    EXPECT_EQ(model->settings().deviceUID(), std::optional<std::string>("kovaB"));
    QTest::mouseClick(page->findChild<QPushButton*>("settings-audio-apply"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return !model->audioStarting(); }));
    auto* state = page->findChild<EngineStateLabel*>("settings-audio-state");
    if (silent) {
        EXPECT_FALSE(model->audioRunning());
        EXPECT_EQ(state->text(), "Silent mode: no audio device is open");
    } else {
        ASSERT_TRUE(model->audioRunning()) << model->audioError().value_or("");
        EXPECT_EQ(model->audioDevice()->uid, "kovaB");
        EXPECT_TRUE(state->text().startsWith("Running on Test kovaB \u00B7 ")) << state->text().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(SilentOrNot, AlsaPageTest, ::testing::Bool());

// The real settings window at its fixed 780 × 640, running on the device with ALSA's longest
// description: the state wraps and shortens within the page, every control stays inside the
// window, and the whole text is in the tooltip and the accessible name.
TEST(AlsaSettingsWindow, theAudioPageFitsTheWindowWithALongDeviceDescription) {
    test::TempDir dir;
    AppEntry::Options options;
    options.launch = test::testOptions(dir / "data", false);
    options.makeModel = [](const LaunchOptions& launch) {
        return std::make_unique<AppModel>(launch, test::testServices());
    };
    SettingsNavigation::shared().setTab(SettingsTab::audio);
    AppEntry entry(std::move(options));
    entry.mainWindow().action("settings")->trigger();
    QApplication::processEvents();
    QWidget& window = entry.settingsWindow();
    ASSERT_EQ(window.size(), QSize(780, 640));
    auto* page = window.findChild<AudioSettingsTab*>("settings-audio");
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->isVisible());
    ASSERT_TRUE(test::waitUntil([&] { return !page->devicesPending(); }));

    auto* device = page->findChild<QComboBox*>("settings-audio-device");
    const int at = device->findText(QString::fromLatin1(longDescription), Qt::MatchStartsWith);
    ASSERT_GE(at, 0);
    device->setCurrentIndex(at);
    Q_EMIT device->activated(at);
    QTest::mouseClick(page->findChild<QPushButton*>("settings-audio-apply"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return !entry.model()->audioStarting(); }));
    ASSERT_TRUE(entry.model()->audioRunning()) << entry.model()->audioError().value_or("");
    QApplication::processEvents();

    auto* state = page->findChild<EngineStateLabel*>("settings-audio-state");
    const QString whole = state->text();
    EXPECT_TRUE(whole.startsWith(QStringLiteral("Running on ") + longDescription)) << whole.toStdString();
    EXPECT_EQ(state->accessibleName(), whole);
    auto* shown = state->findChild<QLabel*>();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->toolTip(), whole);
    EXPECT_EQ(device->toolTip(), device->currentText());
    EXPECT_EQ(device->currentText().left(20), QString::fromLatin1(longDescription).left(20));

    for (const char* name : {"settings-audio-device", "settings-audio-rate", "settings-audio-buffer",
                             "settings-audio-master", "settings-audio-split", "settings-audio-apply"}) {
        auto* control = page->findChild<QWidget*>(name);
        ASSERT_NE(control, nullptr) << name;
        if (!control->isVisibleTo(page)) continue;
        page->ensureWidgetVisible(control);
        QApplication::processEvents();
        std::string why;
        for (const std::string& reason : test::outOfView(*control, window)) why += reason + "\n";
        EXPECT_EQ(why, "") << name;
    }
    // The top of the page (the device) and its end (the state under Apply).
    for (const bool end : {false, true}) {
        page->verticalScrollBar()->setValue(end ? page->verticalScrollBar()->maximum() : 0);
        for (Appearance a : {Appearance::light, Appearance::dark}) {
            KOVA::setCurrentAppearance(a);
            QApplication::processEvents();
            EXPECT_FALSE(test::grabPng(window, std::string("audio-long-device-") + (end ? "end-" : "") +
                                                   (a == Appearance::light ? "light" : "dark"))
                             .empty());
        }
    }
    KOVA::setCurrentAppearance(Appearance::dark);
    window.close();
    entry.mainWindow().close();
}

}  // namespace
}  // namespace kova
