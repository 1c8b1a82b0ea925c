// The audio page against ALSA itself, on a test-local configuration of null devices (this
// machine has no sound card): the real list, and Apply with audio on and in silent mode.
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <fstream>

#include "AppModelTestSupport.h"
#include "features/settings/AudioSettingsTab.h"

namespace kova {
namespace {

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
    QApplication::processEvents();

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

}  // namespace
}  // namespace kova
