// The settings pages over a real model: driven through their widgets, checked on what the store,
// the engine and the widgets then show, and grabbed in both appearances at the window's size.
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QKeyEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include "AccessibleSupport.h"
#include "PrivateBus.h"
#include "ScreenTestSupport.h"
#include "support/FakeDevices.h"
#include "design/AppearancePortal.h"
#include "design/SegmentedPicker.h"
#include "design/Switch.h"
#include "engine/DJEngine.h"
#include "features/settings/AboutSettingsTab.h"
#include "features/settings/AppearanceSettingsTab.h"
#include "features/settings/AudioSettingsTab.h"
#include "features/settings/AutomationSettingsTab.h"
#include "features/settings/LibrarySettingsTab.h"
#include "features/settings/MixerSettingsTab.h"
#include "session/AutomationHost.h"
#include "AppEntry.h"
#include "midi/WorkQueue.h"
#include "shell/FileReveal.h"
#include "support/FreezeGuard.h"
#include "support/Gate.h"
#include "support/GrabPng.h"

namespace kova {
namespace {

using test::ScreenFixture;

constexpr QSize windowSize(780, 640);

using test::FakeDevices;

// A page in a window of the settings window's size, closed before the model shuts down.
struct SettingsPageFixture : ScreenFixture {
    // Owns the page through Qt's parent link: resetting it deletes the page too, and pointers to
    // the page or its widgets end there.
    std::unique_ptr<test::CanvasWindow> window;

    // Hands the page to a new window and returns it for lookups. A second call replaces the window
    // and so deletes the earlier page. The page may be built and inspected before this call, as
    // the library test does, because it gets its parent only here.
    template <typename Page>
    Page* show(Page* page) {
        window = std::make_unique<test::CanvasWindow>(windowSize);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        page->setParent(window.get());
        layout->addWidget(page);
        window->show();
        QApplication::processEvents();
        return page;
    }
    void TearDown() override {
        // The pages hold a reference to the model, so they have to be gone before the base class
        // takes it down.
        window.reset();
        ScreenFixture::TearDown();
    }
    // Acts as a user's choice. Qt emits activated only for user interaction, not for
    // setCurrentIndex, so it is emitted by hand, and also when the entry was already the current
    // one. The assertions leave only this helper; the calling test goes on.
    void choose(QComboBox* box, const QString& text) {
        ASSERT_NE(box, nullptr);
        const int index = box->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        box->setCurrentIndex(index);
        Q_EMIT box->activated(index);
        QApplication::processEvents();
    }
    static QStringList items(QComboBox* box) {
        QStringList out;
        for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
        return out;
    }
    // What the window last had a screen reader speak without a notice; empty when nothing.
    QString told() const {
        // Found by object name; the spoken text is the widget's accessible name.
        const QWidget* announcement = window->findChild<QWidget*>("announcement");
        return announcement != nullptr ? announcement->accessibleName() : QString();
    }
};

// The audio page over the fake devices, with audio on (not silent).
struct AudioPageTest : SettingsPageFixture {
    // Shared with the fake devices and the listing callback, so a test can change the list or hook
    // into opening after the model has been built.
    std::shared_ptr<FakeDevices::State> devices = FakeDevices::standard();

    // Builds the model itself instead of calling the base SetUp, since the fake devices have to be
    // in the services before the model takes them. The listing callback reads the shared state at
    // each call, so a list changed later is seen at the next refresh.
    void SetUp() override {
        AppModel::Services services = test::testServices();
        services.audioDevices = std::make_unique<FakeDevices>(devices);
        services.listOutputs = [state = devices] { return state->devices; };
        model = std::make_unique<AppModel>(test::testOptions(dir / "data", false), std::move(services));
    }
    // The page asks for the list when shown; it is read on the devices' thread.
    AudioSettingsTab* showPage() {
        auto* page = show(new AudioSettingsTab(*model));
        awaitDevices(*page);
        return page;
    }
    // Returns once the list has been read; until then the device box may still lack its entries.
    static void awaitDevices(const AudioSettingsTab& page) {
        EXPECT_TRUE(test::waitUntil([&] { return !page.devicesPending(); }));
    }
};

// Follows a choice from the box to the settings, and from Apply to the engine, the state line and
// the screen reader, once with a device that opens and once with one that fails.
TEST_F(AudioPageTest, devicesAreListedFittedAndAppliedWithTheEnginesOwnFailureText) {
    // Channels count from 0 here, so 2 means the pair shown as "Channels 3–4".
    model->settings().setCueLeft(2);
    auto* page = showPage();
    auto* device = page->findChild<QComboBox*>("settings-audio-device");
    // Three devices, and with "System default" in front four entries in the box below.
    ASSERT_EQ(page->devices().size(), 3u);
    EXPECT_EQ(items(device), (QStringList{"System default", "Studio Interface \u2014 USB, 4 ch",
                                          "Speaker \u2014 Bluetooth, 2 ch", "Broken \u2014 USB, 2 ch"}));
    // Four channels make two pairs, plus "None".
    EXPECT_EQ(items(page->findChild<QComboBox*>("settings-audio-cue")),
              (QStringList{"None", "Channels 1\u20132", "Channels 3\u20134"}));
    ScreenFixture::grabBoth(*window, "audio-interface");

    // The Bluetooth speaker: the cue on 3-4 is off the device, the latency note warns.
    choose(device, "Speaker \u2014 Bluetooth, 2 ch");
    EXPECT_EQ(model->settings().deviceUID(), std::optional<std::string>("fake:speaker"));
    // The speaker has channels 0 and 1 only, so a cue starting at 2 cannot stay and becomes -1.
    EXPECT_EQ(model->settings().cueLeft(), -1);
    auto* note = page->findChild<SettingsNote*>("settings-audio-latency-note");
    EXPECT_EQ(note->symbol(), "exclamationmark.triangle");
    EXPECT_TRUE(page->findChild<Switch*>("settings-audio-split")->isVisibleTo(page));
    // Nothing reached the engine before Apply.
    EXPECT_FALSE(model->audioRunning());
    // Return on the page does the same as the Apply button, which the second half of the test
    // clicks.
    QTest::keyClick(page, Qt::Key_Return);
    // The device opens off the interface thread; the outcome comes in.
    ASSERT_TRUE(test::waitUntil([&] { return !model->audioStarting(); }));
    EXPECT_TRUE(model->audioRunning()) << model->audioError().value_or("");
    auto* state = page->findChild<EngineStateLabel*>("settings-audio-state");
    EXPECT_EQ(state->text(), "Running on Speaker \u00B7 48 kHz \u00B7 256 frames");
    // Apply's outcome is heard as the engine line shows it.
    EXPECT_TRUE(test::waitUntil([&] {
        // The spoken text may come later than the label's, so the wait keeps running events until
        // both agree.
        QApplication::processEvents();
        return told() == state->text();
    })) << told().toStdString();
    ScreenFixture::grabBoth(*window, "audio-bluetooth");

    choose(device, "Broken \u2014 USB, 2 ch");
    QTest::mouseClick(page->findChild<QPushButton*>("settings-audio-apply"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return !model->audioStarting(); }));
    // Has to hold before the error is dereferenced in the next check.
    ASSERT_TRUE(model->audioError());
    EXPECT_EQ(state->text(), QString::fromStdString(*model->audioError()));
    // The label shows the engine's message word for word, with nothing added by the page.
    EXPECT_EQ(state->text(), "ALSA failed to open the device (error -16).");
    EXPECT_TRUE(test::waitUntil([&] {
        QApplication::processEvents();
        return told() == state->text();
    })) << told().toStdString();
    EXPECT_EQ(state->state().tint, SettingsTint::warning);
    ScreenFixture::grabBoth(*window, "audio-error");
}

// An Apply whose device never opens leaves the page answering, and a newer Apply takes over: its
// device runs, the decks emptied by its new rate get their tracks back, and the first open, let
// go at last, changes nothing.
TEST_F(AudioPageTest, aNewerApplyTakesOverFromOneWhoseDeviceNeverOpens) {
    test::Gate gate;
    // Holds only the first open: fetch_add returns the count before adding, so the first call sees
    // 0 and waits at the gate, and the second sees 1 and passes. The counter is shared so that
    // copies of the callback count together, and atomic because opens run off the interface
    // thread.
    devices->beforeOpen = [hold = gate.holder(), opens = std::make_shared<std::atomic<int>>(0)] {
        if (opens->fetch_add(1) == 0) hold();
    };
    ASSERT_TRUE(loadTone(0, 2.0));
    const std::optional<std::int64_t> track = model->session().trackIDOnDeck(0);
    ASSERT_TRUE(track);
    // The track is loaded at 48 kHz, so applying 44.1 kHz below is a real change of rate that
    // empties the decks.
    ASSERT_EQ(model->session().engine().core()->sampleRate(), 48000);
    auto* page = showPage();
    auto* device = page->findChild<QComboBox*>("settings-audio-device");
    auto* state = page->findChild<EngineStateLabel*>("settings-audio-state");
    choose(device, "Speaker \u2014 Bluetooth, 2 ch");
    choose(page->findChild<QComboBox*>("settings-audio-rate"), "44.1 kHz");
    {
        // The guard covers only the key press: Apply has to return while the device is still held
        // at the gate.
        test::FreezeGuard guard("Apply waited for a device that never opens");
        QTest::keyClick(page, Qt::Key_Return);
    }
    // The first open must have reached the gate before the second Apply, or the newer one could be
    // the open that is held.
    ASSERT_TRUE(gate.waitArrivals(1));
    EXPECT_TRUE(model->audioStarting());
    EXPECT_EQ(state->text(), "Starting the audio output\u2026");
    // "Starting" is shown in the label but not spoken; only an outcome is announced.
    EXPECT_EQ(told(), "") << "Apply's outcome told before it is known";

    choose(device, "Studio Interface \u2014 USB, 4 ch");
    // The rate chosen for the speaker carries over, as the interface offers 44.1 kHz too.
    QTest::mouseClick(page->findChild<QPushButton*>("settings-audio-apply"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return !model->audioStarting(); }));
    ASSERT_TRUE(model->audioRunning()) << model->audioError().value_or("");
    EXPECT_EQ(model->audioDevice()->uid, "fake:interface");
    EXPECT_EQ(state->text(), "Running on Studio Interface \u00B7 44.1 kHz \u00B7 256 frames");
    EXPECT_EQ(model->session().engine().core()->sampleRate(), 44100);
    // The reload runs on its own after the rate change. refreshFast brings the model's view of the
    // decks up to date, and an empty load progress means that no load is still under way.
    ASSERT_TRUE(test::waitUntil([&] {
        model->refreshFast();
        return model->decks()[0].track.has_value() && model->session().loadProgress().empty();
    }));
    EXPECT_EQ(model->session().trackIDOnDeck(0), track);

    // Now the abandoned open finishes. Waiting for its worker, then running events and
    // refreshSlow, gives a late result every chance to arrive before the checks that nothing
    // changed.
    gate.open();
    ASSERT_TRUE(WorkQueue::waitForLetGoWorkers(test::hangLimit()));
    QApplication::processEvents();
    model->refreshSlow();
    EXPECT_FALSE(model->audioError());
    EXPECT_TRUE(model->audioRunning());
    EXPECT_EQ(model->session().engine().currentDevice()->uid, "fake:interface");
    EXPECT_EQ(state->text(), "Running on Studio Interface \u00B7 44.1 kHz \u00B7 256 frames");
    EXPECT_TRUE(model->session().engine().deckStatus(0).track);
}

// A stored value that the list cannot offer is shown as an extra entry and kept. Only a real
// choice of another device fits the values to it.
TEST_F(AudioPageTest, aStoredDeviceOrValueTheListLacksStaysAsTheExtraEntry) {
    model->settings().setDeviceUID(std::string("fake:unplugged"));
    model->settings().setBufferFrames(4096);
    model->settings().setSampleRate(96000);
    model->settings().setCueLeft(2);
    // Made after the values are set, so that it counts only writes the page causes.
    QSignalSpy writes(&model->settings(), &AppSettings::bufferFramesChanged);
    auto* page = showPage();
    auto* device = page->findChild<QComboBox*>("settings-audio-device");
    EXPECT_EQ(device->currentText(), "Stored device (not connected)");
    EXPECT_EQ(page->findChild<QComboBox*>("settings-audio-rate")->currentText(),
              "96 kHz (not offered by this device)");
    EXPECT_EQ(page->findChild<QComboBox*>("settings-audio-buffer")->currentText(),
              "4096 frames (outside this device's range)");
    // The controls describe the default device meanwhile; nothing was corrected by showing.
    EXPECT_EQ(page->device()->uid, "fake:interface");
    EXPECT_EQ(model->settings().deviceUID(), std::optional<std::string>("fake:unplugged"));
    // Neither repeated refreshes nor a new device list may write a correction back.
    for (int i = 0; i < 5; ++i) refresh();
    page->refreshDevices();
    awaitDevices(*page);
    EXPECT_EQ(writes.count(), 0);
    EXPECT_EQ(model->settings().bufferFrames(), 4096);

    // Choosing the stored entry again is no choice at all: 96 kHz, 4096 frames and the cue on
    // channels 3-4 stay.
    choose(device, "Stored device (not connected)");
    EXPECT_EQ(model->settings().deviceUID(), std::optional<std::string>("fake:unplugged"));
    EXPECT_EQ(model->settings().sampleRate(), 96000);
    EXPECT_EQ(model->settings().bufferFrames(), 4096);
    EXPECT_EQ(model->settings().cueLeft(), 2);
    EXPECT_EQ(writes.count(), 0);

    // A device choice fits: 96 kHz to 48 kHz, 4096 frames to 2048.
    choose(device, "Studio Interface \u2014 USB, 4 ch");
    EXPECT_EQ(model->settings().sampleRate(), 48000);
    EXPECT_EQ(model->settings().bufferFrames(), 2048);
    // The stored device is now a listed one, so the extra entry is gone: "System default" and
    // three devices.
    EXPECT_EQ(items(device).size(), 4);

    // Empties the list behind the page's back; the page learns of it only by asking again.
    devices->devices.clear();
    page->refreshDevices();
    awaitDevices(*page);
    EXPECT_TRUE(page->findChild<SettingsNote*>("settings-audio-no-device")->isVisibleTo(page));
    EXPECT_FALSE(page->findChild<SettingsCard*>("settings-audio-routing")->isVisibleTo(page));
    // Apply stays usable with no device listed, although the routing card is hidden.
    EXPECT_TRUE(page->findChild<QPushButton*>("settings-audio-apply")->isEnabled());
    ScreenFixture::grabBoth(*window, "audio-none");
}

// Takes the model from ScreenFixture as it is; the next test asserts that it is silent.
struct PageTest : SettingsPageFixture {};

// Started silent: the page says that no device is in use, not that audio failed.
TEST_F(PageTest, audioInSilentModeSaysNoDeviceIsInUse) {
    // The expected text depends on this mode, so the test stops if the fixture's model was started
    // otherwise.
    ASSERT_TRUE(model->options().silent);
    auto* page = show(new AudioSettingsTab(*model));
    auto* state = page->findChild<EngineStateLabel*>("settings-audio-state");
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->text(), "Silent mode: no audio device is open");
    // The neutral tint, in contrast to the warning tint of a failed open.
    EXPECT_EQ(state->state().tint, SettingsTint::secondary);
    ScreenFixture::grabBoth(*window, "audio-silent");
}

// Changes go both ways: a click on the page reaches the engine, and a change in the engine reaches
// the page at the next refresh without being stored as if the user had made it.
TEST_F(PageTest, mixerStoresTheEQBeforeTheEngineAndMirrorsTheEngineWithoutWriting) {
    model->settings().setDeckCount(3);
    auto* page = show(new MixerSettingsTab(*model));
    auto* decks = page->findChild<SegmentedPicker*>("settings-mixer-decks");
    // The picker has no segment for 3 decks, so none is selected, rather than the nearest one.
    for (PickerSegment* s : decks->segments()) EXPECT_FALSE(s->selected());
    auto* eq = page->findChild<SegmentedPicker*>("settings-mixer-eq");
    QTest::mouseClick(eq->segments()[1], Qt::LeftButton);
    EXPECT_TRUE(model->settings().fourBandEQ());
    // One click sets both sides: the stored four-band setting and the engine's band count.
    EXPECT_EQ(model->session().engine().value(ParamAddress::mixer("eqBands")), Value::number(4));

    // A script changes the curve and the limiter: the page follows at the next pulse.
    auto* limiter = page->findChild<Switch*>("settings-mixer-limiter");
    EXPECT_TRUE(limiter->isChecked());
    auto* state = page->findChild<SettingsReadout*>("settings-mixer-limiter-state");
    EXPECT_EQ(state->value(), "On, idle");
    // Set on the engine directly, so the page's controls still show the old values until refresh()
    // below.
    model->session().engine().set(ParamAddress::mixer("curve"), Value::string("cut"), 0, 0, false);
    model->session().engine().set(ParamAddress::mixer("master.limiter"), Value::boolean(false), 0, 0, false);
    auto* mode = page->findChild<QComboBox*>("settings-mixer-deck-mode");
    // Focus is put on the box so that the check after the refresh can tell whether mirroring
    // rebuilt it or took the focus away.
    mode->setFocus();
    QSignalSpy stored(&model->settings(), &AppSettings::deckModeRawChanged);
    refresh();
    auto* curve = page->findChild<SegmentedPicker*>("settings-mixer-curve");
    // The segments stand in a fixed order: index 1 is "linear", clicked below, and index 2 is
    // "cut".
    EXPECT_TRUE(curve->segments()[2]->selected());
    EXPECT_FALSE(limiter->isChecked());
    EXPECT_EQ(state->value(), "Off");
    EXPECT_TRUE(mode->hasFocus());
    EXPECT_EQ(stored.count(), 0);
    EXPECT_EQ(mode->currentText(), "Standard");

    QTest::mouseClick(curve->segments()[1], Qt::LeftButton);
    EXPECT_EQ(model->session().engine().value(ParamAddress::mixer("curve")), Value::string("linear"));
    QTest::mouseClick(decks->segments()[1], Qt::LeftButton);
    EXPECT_EQ(model->settings().deckCount(), 4);
    EXPECT_EQ(model->deckCountShown(), 4);
    ScreenFixture::grabBoth(*window, "mixer");
}

TEST_F(PageTest, appearanceFollowsTheStoreAndShowingWritesNothing) {
    // Three values the controls cannot show exactly: a zoom between two whole steps, a theme with
    // no segment and an unknown palette. They have to be in the store before the page is built.
    model->settings().setWaveformZoom(1.5);
    model->settings().setAppearance("sepia");
    model->settings().setPaletteRaw("nonsense");
    QSignalSpy zoom(&model->settings(), &AppSettings::waveformZoomChanged);
    auto* page = show(new AppearanceSettingsTab(*model));
    auto* theme = page->findChild<SegmentedPicker*>("settings-appearance-theme");
    for (PickerSegment* s : theme->segments()) EXPECT_FALSE(s->selected());
    // An unknown palette name is shown as spectrum, though the stored name is left alone.
    EXPECT_TRUE(page->findChild<PaletteRow*>("settings-appearance-palette-spectrum")->selected());
    // Fractions are cut off, not rounded: 1.5 shows as 1 s, and 6.7 further down as 6 s. The store
    // keeps the exact value.
    EXPECT_EQ(page->findChild<TokenText*>("settings-appearance-zoom-text")->text(), "1 s");
    // Setting the slider to the cut value must not echo back into the store, or 1.5 would become
    // 1.
    refresh();
    EXPECT_EQ(zoom.count(), 0);
    EXPECT_EQ(model->settings().waveformZoom(), 1.5);

    QTest::mouseClick(theme->segments()[1], Qt::LeftButton);
    EXPECT_EQ(model->settings().appearance(), "dark");
    EXPECT_TRUE(theme->segments()[1]->selected());
    QTest::mouseClick(page->findChild<PaletteRow*>("settings-appearance-palette-ember"), Qt::LeftButton);
    EXPECT_EQ(model->settings().paletteRaw(), "ember");
    EXPECT_TRUE(page->findChild<PaletteRow*>("settings-appearance-palette-ember")->selected());
    for (const char* palette : {"spectrum", "ember"}) {
        auto* row = page->findChild<PaletteRow*>(QStringLiteral("settings-appearance-palette-") + palette);
        const bool chosen = std::string(palette) == "ember";
        // A screen reader gets the choice both as a state and as a text, and both must agree with
        // the store.
        EXPECT_EQ(test::accessibleState(row).selected, chosen) << palette;
        EXPECT_EQ(test::accessibleValue(row), chosen ? "selected" : "not selected") << palette;
    }
    // The waveform's own zoom controls write the same setting: the page follows.
    model->settings().setWaveformZoom(6.7);
    EXPECT_EQ(page->findChild<QSlider*>("settings-appearance-zoom")->value(), 6);
    EXPECT_EQ(page->findChild<TokenText*>("settings-appearance-zoom-text")->text(), "6 s");
    // Moving the slider does write, so a whole 12 replaces the 6.7.
    page->findChild<QSlider*>("settings-appearance-zoom")->setValue(12);
    EXPECT_EQ(model->settings().waveformZoom(), 12);
    // findChild gives null here: the note does not exist on this page, rather than being hidden.
    EXPECT_FALSE(page->findChild<SettingsNote*>("settings-appearance-fixed"));
    ScreenFixture::grabBoth(*window, "appearance");
}

TEST_F(PageTest, theLookaheadIsReadWhenShownAndWrittenOnlyWhenItDiffers) {
    // The host's lookahead in seconds, the whole milliseconds the slider then shows, and the value
    // written back, or none if no write is expected.
    struct Case {
        double hostSeconds;
        int shown;
        std::optional<double> stored;
    };
    // Each case starts with 30 ms stored. A host at 0.005 s shows 5, which differs and is stored.
    // 0.0125 s is 12.5 ms, shown and stored as 13. 0.03 s is the stored 30 already, so nothing is
    // written.
    for (const Case& c : {Case{0.005, 5, 5.0}, Case{0.0125, 13, 13.0}, Case{0.03, 30, std::nullopt}}) {
        AutomationHost& host = model->session().host();
        // Host and setting are prepared before the page exists, since the page reads the host when
        // shown.
        host.lookaheadSeconds.store(c.hostSeconds);
        model->settings().setLookaheadMillis(30);
        QSignalSpy writes(&model->settings(), &AppSettings::lookaheadMillisChanged);
        auto* page = show(new AutomationSettingsTab(*model));
        EXPECT_EQ(page->findChild<QSlider*>("settings-automation-lookahead")->value(), c.shown);
        if (c.stored) {
            EXPECT_EQ(model->settings().lookaheadMillis(), *c.stored);
            // The rounded value goes to the host as well: after 0.0125 it holds 0.013.
            EXPECT_DOUBLE_EQ(host.lookaheadSeconds.load(), *c.stored / 1000.0);
        } else {
            EXPECT_EQ(writes.count(), 0);
            EXPECT_DOUBLE_EQ(host.lookaheadSeconds.load(), c.hostSeconds);
        }
        // Closes the page before the next case changes the host and the setting under it.
        window.reset();
    }
    auto* page = show(new AutomationSettingsTab(*model));
    auto* slider = page->findChild<QSlider*>("settings-automation-lookahead");
    slider->setValue(42);
    EXPECT_EQ(model->settings().lookaheadMillis(), 42);
    // The slider counts milliseconds and the host seconds, so 42 becomes 0.042.
    EXPECT_DOUBLE_EQ(model->session().host().lookaheadSeconds.load(), 0.042);
    EXPECT_EQ(test::accessibleValue(slider), "42 milliseconds");
    EXPECT_EQ(slider->accessibleDescription(), "");
    EXPECT_EQ(AutomationSettingsTab::limits().size(), 14u);
    ScreenFixture::grabBoth(*window, "automation");
}

TEST_F(PageTest, aboutReadsTheIdentityTableAndLeavesMissingValuesEmpty) {
    using Entry = std::pair<std::string_view, std::string_view>;
    // Without a displayName the title falls back to the name.
    const Entry partial[] = {{"name", "KOVA"}, {"copyright", "(c) us"}};
    EXPECT_EQ(AboutSettingsTab::title(partial), "KOVA");
    // Missing values leave gaps instead of placeholders, hence the two spaces after "Version".
    EXPECT_EQ(AboutSettingsTab::versionLine(partial), "Version  (build )");
    EXPECT_EQ(AboutSettingsTab::title({}), "");
    const Entry full[] = {
        {"displayName", "KOVA DJ"}, {"name", "kova"}, {"shortVersion", "2.1"}, {"build", "77"}};
    // When both are present, displayName wins over name.
    EXPECT_EQ(AboutSettingsTab::title(full), "KOVA DJ");
    EXPECT_EQ(AboutSettingsTab::versionLine(full), "Version 2.1 (build 77)");
    auto* page = show(new AboutSettingsTab(full));
    EXPECT_EQ(page->findChild<TokenText*>("settings-about-version")->text(), "Version 2.1 (build 77)");
    EXPECT_EQ(page->findChild<TokenText*>("settings-about-copyright")->text(), "");
    window.reset();
    // Built without a table, the page is only drawn; its texts are not checked.
    show(new AboutSettingsTab);
    ScreenFixture::grabBoth(*window, "about");
}

// Stands in for the desktop's file manager: records every ShowItems call.
class FakeFileManager : public QDBusVirtualObject {
public:
    // One entry for each accepted call, holding the URIs it asked to show.
    std::vector<QStringList> calls;
    // Returning false tells QtDBus that the message was not handled. A ShowItems call is answered,
    // so that the caller is not left waiting for a reply.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != "org.freedesktop.FileManager1" || message.member() != "ShowItems")
            return false;
        calls.push_back(message.arguments().value(0).toStringList());
        connection.send(message.createReply());
        return true;
    }
    QString introspect(const QString&) const override { return {}; }
};

TEST_F(PageTest, libraryCountsWhenShownAndRevealsTheParentOfAMissingFolder) {
    // A bus of the test's own, so that the fake can claim the file manager's name without meeting
    // the desktop's real one.
    test::PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon did not start";
    QDBusConnection service = bus.connect("settings-reveal-service");
    FakeFileManager fake;
    ASSERT_TRUE(service.registerService("org.freedesktop.FileManager1"));
    ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/FileManager1", &fake));
    // The callback opens nothing and returns false, so a reveal can succeed only by reaching the
    // fake.
    const FileReveal reveal(bus.connect("settings-reveal-client"), [](const QUrl&) { return false; });

    // The page hands over a location and revealTarget turns it into what is shown: the location
    // itself, or its parent when it is missing. The callback keeps its own copy of reveal.
    auto* page = new LibrarySettingsTab(*model, [reveal](const std::filesystem::path& location) {
        reveal.showItems({LibrarySettingsTab::revealTarget(location)});
    });
    // Before the page is shown nothing has been counted: the dash stands for an unknown number,
    // and Analyse is enabled. Showing the page counts 0 tracks, and the button goes off because
    // nothing is pending.
    EXPECT_EQ(page->findChild<SettingsReadout*>("settings-library-tracks")->value(), "\u2013");
    EXPECT_TRUE(page->findChild<QPushButton*>("settings-library-analyse")->isEnabled());
    show(page);
    EXPECT_EQ(page->trackCount(), std::optional<std::int64_t>(0));
    EXPECT_EQ(page->findChild<SettingsReadout*>("settings-library-pending")->value(), "0");
    EXPECT_FALSE(page->findChild<QPushButton*>("settings-library-analyse")->isEnabled());

    const std::filesystem::path root = model->session().directories().root;
    // With its folder gone, the demo button has to reveal the data root. The database file still
    // exists and is revealed itself.
    std::filesystem::remove_all(root / "Demo Tracks");
    QTest::mouseClick(page->findChild<QPushButton*>("settings-library-reveal-demo"), Qt::LeftButton);
    QTest::mouseClick(page->findChild<QPushButton*>("settings-library-reveal-database"), Qt::LeftButton);
    // The calls arrive over the bus, so both are awaited before they are read by index.
    ASSERT_TRUE(test::waitUntil([&] { return fake.calls.size() == 2; }));
    EXPECT_EQ(fake.calls[0],
              QStringList{QUrl::fromLocalFile(QString::fromStdString(root.string())).toString()});
    EXPECT_EQ(
        fake.calls[1],
        QStringList{
            QUrl::fromLocalFile(QString::fromStdString((root / "Library.sqlite").string())).toString()});

    // A new track moves the library revision: the counts follow.
    test::writeTone(dir / "a.wav", 1.0);
    model->importURLs({dir / "a.wav"});
    ASSERT_TRUE(test::waitUntil([&] { return page->trackCount() == std::optional<std::int64_t>(1); }));
    // The imported track has not been analysed yet, so it counts as pending and Analyse comes back
    // on.
    EXPECT_EQ(page->findChild<SettingsReadout*>("settings-library-pending")->value(), "1");
    EXPECT_TRUE(page->findChild<QPushButton*>("settings-library-analyse")->isEnabled());
    ScreenFixture::grabBoth(*window, "library");
    // The fake is declared after the connection and so is destroyed first; its registration is
    // ended while it still exists.
    service.unregisterObject("/org/freedesktop/FileManager1");
}

// A path longer than its line (a data folder inside a long temporary folder, say) is shortened in
// the middle by design and kept whole in the accessible name: the picture check passes it, so no
// test's outcome depends on where the machine keeps its files.
TEST(SettingsPathTests, aLongPathShortenedInTheMiddleIsNoFaultOfThePicture) {
    // 145 characters, far more than a 260-pixel line can hold.
    const QString path = "/tmp/" + QString(120, QLatin1Char('x')) + "/data/Library.sqlite";
    QWidget host;
    host.resize(300, 40);
    auto* line = new PathText(path, 260, &host);
    // Placed to fit inside the 300-pixel host, so the shortened text is the only thing the check
    // could object to.
    line->setGeometry(10, 10, 260, line->sizeHint().height());
    host.show();
    EXPECT_EQ(line->accessibleName(), path);
    EXPECT_EQ(test::layoutFaults(host), std::vector<std::string>{});
}

TEST(SettingsPathTests, theHomeFolderShowsAsATilde) {
    EXPECT_EQ(LibrarySettingsTab::abbreviated("/home/dj/.local/share/KOVA DJ/Library.sqlite", "/home/dj"),
              "~/.local/share/KOVA DJ/Library.sqlite");
    // "/home/dj" is a prefix of this text but not a folder above it, so the path stays whole.
    EXPECT_EQ(LibrarySettingsTab::abbreviated("/home/djx/a", "/home/dj"), "/home/djx/a");
    // A slash at the end of the home folder makes no difference, and the home folder itself
    // becomes a bare tilde.
    EXPECT_EQ(LibrarySettingsTab::abbreviated("/home/dj", "/home/dj/"), "~");
    // With no home folder known, nothing is shortened.
    EXPECT_EQ(LibrarySettingsTab::abbreviated("/data/a", ""), "/data/a");
}

// Stands in for the desktop's settings portal: answers ReadOne (or only Read, as older portals
// do) with the colour scheme it holds, and announces changes.
class FakePortal : public QDBusVirtualObject {
public:
    // The tests use 1 for dark, 2 for light and 0 for no preference.
    quint32 scheme = 0;
    // Set to false, ReadOne falls through to the error reply, which leaves the client only Read to
    // get its value from.
    bool readOne = true;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != "org.freedesktop.portal.Settings") return false;
        if (message.member() == "ReadOne" && readOne) {
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(scheme))));
            return true;
        }
        if (message.member() == "Read") {
            // Read wraps the value in two variants where ReadOne uses one, so a client has to
            // unwrap one layer more.
            connection.send(message.createReply(
                QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(scheme))))));
            return true;
        }
        connection.send(message.createErrorReply("org.freedesktop.DBus.Error.UnknownMethod", "no"));
        return true;
    }
    QString introspect(const QString&) const override { return {}; }
    void announce(const QDBusConnection& connection, quint32 value) {
        // Updated before the signal goes out, so that a read made in response to it gets the
        // announced value.
        scheme = value;
        QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/portal/desktop",
                                                         "org.freedesktop.portal.Settings", "SettingChanged");
        signal << QString("org.freedesktop.appearance") << QString("color-scheme")
               << QVariant::fromValue(QDBusVariant(value));
        connection.send(signal);
    }
};

// Runs the whole application entry against a fake portal, first with no launch option and then
// with "dark". The portal's preference changes in both rounds, but the appearance in use follows
// it only in the first, and only while the setting is "system".
TEST(AppearancePortalTests, thePortalFlipsTheAppearanceUnlessTheSettingOrTheLaunchOptionFixesIt) {
    test::PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon did not start";
    QDBusConnection service = bus.connect("portal-service");
    FakePortal fake;
    fake.scheme = 1;
    // Makes the client fall back to the older call for its first value.
    fake.readOne = false;
    ASSERT_TRUE(service.registerService("org.freedesktop.portal.Desktop"));
    ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/portal/desktop", &fake));

    test::TempDir dir;
    for (const std::optional<std::string>& launch :
         {std::optional<std::string>(), std::optional<std::string>("dark")}) {
        AppEntry::Options options;
        options.launch = test::testOptions(dir / "data");
        options.launch.appearance = launch;
        options.makeModel = [](const LaunchOptions& o) {
            return std::make_unique<AppModel>(o, test::testServices());
        };
        // Connects the portal client to the private bus, where the fake answers, instead of the
        // session bus.
        options.makePortal = [&bus] {
            return std::make_unique<AppearancePortal>(bus.connect("portal-client"));
        };
        AppEntry entry(std::move(options));
        // Both rounds share one data folder, so the setting is put in place explicitly instead of
        // relying on what is stored.
        entry.model()->settings().setAppearance("system");
        // The older Read answers the first value: dark.
        EXPECT_TRUE(
            test::waitUntil([&] { return entry.appearancePortal().preference() == Appearance::dark; }));
        EXPECT_EQ(KOVA::systemAppearance(), Appearance::dark);
        EXPECT_EQ(KOVA::currentAppearance(), Appearance::dark);
        fake.announce(service, 2);
        // The desktop now says light. Without the launch option the appearance follows; with
        // "dark" given at launch it stays dark, although the portal object itself reports light.
        const Appearance expected = launch ? Appearance::dark : Appearance::light;
        EXPECT_TRUE(
            test::waitUntil([&] { return entry.appearancePortal().preference() == Appearance::light; }));
        EXPECT_EQ(KOVA::currentAppearance(), expected);
        // A stored "dark" wins over the desktop.
        entry.model()->settings().setAppearance("dark");
        EXPECT_EQ(KOVA::currentAppearance(), Appearance::dark);
        entry.model()->settings().setAppearance("system");
        // Back on "system", the appearance returns to what applied before: light in the first
        // round, dark in the second.
        EXPECT_EQ(KOVA::currentAppearance(), expected);
        fake.announce(service, 1);
        EXPECT_TRUE(
            test::waitUntil([&] { return entry.appearancePortal().preference() == Appearance::dark; }));
        EXPECT_EQ(KOVA::currentAppearance(), Appearance::dark);
        // "No preference" falls back to the palette.
        fake.announce(service, 0);
        EXPECT_TRUE(test::waitUntil([&] { return !entry.appearancePortal().preference(); }));
        entry.shutdown();
        // QtDBus keeps connections by name. Dropping this one lets the next round make a new
        // connection under the same name.
        QDBusConnection::disconnectFromBus("portal-client");
        // The round ended on "no preference", and the next one expects its first read to be dark
        // again.
        fake.scheme = 1;
    }
    service.unregisterObject("/org/freedesktop/portal/desktop");
    // The current appearance is shared by the whole process, so it is set to a fixed value for the
    // tests that follow.
    KOVA::setCurrentAppearance(Appearance::dark);
}

TEST(AppearancePortalTests, withoutAPortalThePaletteDecides) {
    test::PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty());
    // Taken before the portal object exists, to compare with afterwards.
    const Appearance palette = KOVA::systemAppearance();
    AppearancePortal portal(bus.connect("empty-client"));
    // No service owns the portal's name on this bus, so there is no preference, and the system
    // appearance stays as it was.
    EXPECT_FALSE(portal.preference());
    EXPECT_EQ(KOVA::systemAppearance(), palette);
    EXPECT_EQ(AppearancePortal::fromColorScheme(1), Appearance::dark);
    EXPECT_EQ(AppearancePortal::fromColorScheme(2), Appearance::light);
    // A scheme number outside the known ones counts as no preference rather than as light or dark.
    EXPECT_FALSE(AppearancePortal::fromColorScheme(7));
}

}  // namespace
}  // namespace kova
