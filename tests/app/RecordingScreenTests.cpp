#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QMenu>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <set>
#include <filesystem>

#include "AccessibleSupport.h"
#include "RecordingTestSupport.h"
#include "ScreenTestSupport.h"
#include "ShellTestSupport.h"
#include "app/support/LocaleText.h"
#include "support/DangerPixels.h"
#include "support/DirectionNames.h"
#include "support/GrabPng.h"
#include "support/HangLimit.h"
#include "support/HostileNames.h"
#include "support/NulNames.h"
#include "design/EmptyState.h"
#include "design/LevelMeter.h"
#include "design/NameField.h"
#include "design/SymbolText.h"
#include "engine/AudioExporter.h"
#include "engine/Recorder.h"
#include "session/AutomationHost.h"
#include "session/DJSession.h"
#include "features/common/TokenLabel.h"
#include "features/recording/RecordingController.h"
#include "features/recording/RecordingExportPanel.h"
#include "features/recording/RecordingParts.h"
#include "features/recording/RecordingTakesPanel.h"
#include "features/recording/RecordingText.h"
#include "features/recording/RecordingTransportPanel.h"
#include "features/recording/RecordingTrimWaveform.h"
#include "features/recording/RecordingView.h"
#include "AppEntry.h"
#include "shell/MainWindow.h"
#include "shell/RootView.h"
#include "support/HangLimit.h"

namespace kova {
namespace {

using test::waitUntil;

// The screen in a 1180 × 800 window over a real model whose save chooser answers from the test.
struct RecordingScreenTest : test::CanvasWindowFixture {
    std::shared_ptr<test::StubFilePanels> panels = std::make_shared<test::StubFilePanels>();
    RecordingView* view = nullptr;

    void SetUp() override {
        model = std::make_unique<AppModel>(test::testOptions(dir / "data"), test::testServices(panels));
    }
    void show(QSize size = QSize(1180, 800)) {
        view = showInWindow(size, [&](QWidget* parent) { return new RecordingView(*model, parent); });
        view->refreshTimer()->setInterval(std::chrono::hours(1));
        // The screen's shortcuts work in the active window.
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), test::hangLimitMs()));
        settle();
    }
    RecordingController& controller() const { return view->controller(); }
    // Waits until every scan started so far has been applied.
    void settle() {
        ASSERT_TRUE(waitUntil([&] { return controller().finishedScans() == controller().scanGeneration(); }));
        QApplication::processEvents();
    }
    std::filesystem::path folder() const { return model->session().directories().recordings(); }
    std::filesystem::path take(const std::string& name) const { return folder() / "In Progress" / (name + ".caf"); }
    template <typename T>
    T* find(const QString& name) const {
        return view->findChild<T*>(name);
    }
    void selectTake(const std::string& name) {
        controller().refresh();
        settle();
        RecordingTakeRow* row = view->takesPanel()->takeRow(take(name));
        ASSERT_NE(row, nullptr);
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(60, 20));
        ASSERT_TRUE(waitUntil([&] { return controller().overview().has_value(); }));
        QApplication::processEvents();
    }
    void type(QLineEdit* field, const QString& text) {
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
        QApplication::processEvents();
    }
};

TEST_F(RecordingScreenTest, emptyScreenSaysWhatToDo) {
    show();
    EXPECT_EQ(view->objectName(), "recording-root");
    EXPECT_EQ(view->transportPanel()->width(), RecordingView::leftColumnWidth);
    EXPECT_EQ(find<TokenLabel>("recording-take-count")->text(), "0");
    EXPECT_EQ(find<SymbolText>("recording-state")->text(), "READY");
    EXPECT_EQ(find<TokenLabel>("recording-elapsed")->text(), "0:00.0");
    EXPECT_EQ(find<TokenLabel>("recording-size")->text(), RecordingText::dash);
    EXPECT_EQ(find<TokenLabel>("recording-meter-left")->text(), QStringLiteral("-\u221e dB"));
    EXPECT_NE(find<TokenLabel>("recording-free")->text(), RecordingText::dash);
    EXPECT_TRUE(view->findChild<QScrollArea*>("recording-takes")->isHidden());
    // Ctrl+E without a selected take: nothing.
    EXPECT_FALSE(view->exportAction()->isEnabled());
    QTest::keyClick(window.get(), Qt::Key_E, Qt::ControlModifier);
    EXPECT_TRUE(panels->saveRequests.empty());
    test::ScreenFixture::grabBoth(*window, "recording-empty");

    // The periodic rescan (5 s in the window; shortened here) keeps the list current.
    view->refreshTimer()->start(std::chrono::milliseconds(20));
    test::writeTake(take("late"), 4800);
    ASSERT_TRUE(waitUntil([&] { return controller().takes().size() == 1; }));
    EXPECT_EQ(find<TokenLabel>("recording-take-count")->text(), "1");
    EXPECT_EQ(RecordingView::refreshPeriod, std::chrono::milliseconds(5000));
}

TEST_F(RecordingScreenTest, textsFollowTheirValues) {
    EXPECT_EQ(RecordingText::meterValue(0.001f), QStringLiteral("-\u221e dB"));
    EXPECT_EQ(RecordingText::meterValue(1.0f), "0.0 dB");
    EXPECT_EQ(RecordingText::meterValue(0.5f), "-6.0 dB");
    EXPECT_EQ(RecordingText::takePeak(1.0f), "0.0 dBFS");
    EXPECT_EQ(RecordingText::takePeak(0.5f), "-6.0 dBFS");
    EXPECT_EQ(RecordingText::takePeak(0.0f), "silent");
    EXPECT_EQ(RecordingText::gain(0), "+0.0 dB");
    EXPECT_EQ(RecordingText::gain(-24), "-24.0 dB");
    EXPECT_EQ(RecordingText::percentage(0.5), "50 %");
    EXPECT_EQ(RecordingText::bytes(524'288'000), test::localDecimal("524.3") + " MB");
    EXPECT_EQ(RecordingText::gapsWarning(3), "3 gaps in this take: the disk could not keep up.");
    ExportReport report;
    report.frames = 48000;
    report.sampleRate = 48000;
    report.duration = 1;
    report.peakDB = -120;
    report.appliedGainDB = -1.5;
    report.url = "/x/take.flac";
    EXPECT_EQ(RecordingText::reportDuration(report), "0:01.0  (48000 frames)");
    EXPECT_EQ(RecordingText::reportSampleRate(report), "48000 Hz");
    EXPECT_EQ(RecordingText::reportPeak(report), "-120.00 dBFS");
    EXPECT_EQ(RecordingText::reportGain(report), "-1.50 dB");
    report.appliedGainDB = 0;
    EXPECT_EQ(RecordingText::reportGain(report), "+0.00 dB");
    EXPECT_EQ(RecordingText::reportFormat(report, std::nullopt), "FLAC");
    EXPECT_EQ(RecordingText::reportFormat(report, AudioFileFormat::m4aALAC), "Apple Lossless (M4A)");
    EXPECT_EQ(RecordingText::clipWarning(1).left(2), "1 ");
    for (const auto& [free, recording, shown] : std::vector<std::tuple<std::int64_t, bool, bool>>{
             {Recorder::minimumFreeBytes - 1, false, true},
             {Recorder::minimumFreeBytes, false, false},
             {0, false, false},
             {1, true, false}})
        EXPECT_EQ(RecordingTransportPanel::lowSpace(recording, free), shown) << free;
    EXPECT_EQ(SecondsField::parse("nan"), std::nullopt);
    EXPECT_EQ(SecondsField::parse("inf"), std::nullopt);
    EXPECT_EQ(SecondsField::parse("abc"), std::nullopt);
    EXPECT_EQ(SecondsField::parse(test::localDecimal("12.5")), std::optional(12.5));
}

TEST_F(RecordingScreenTest, shortcutStartsAndStopsARecording) {
    show();
    auto* button = find<RecordButton>("recording-toggle");
    EXPECT_EQ(test::accessibleValue(button), "not recording");
    QSignalSpy heard(model.get(), &AppModel::announced);
    QTest::keyClick(window.get(), Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(model->recording().isRecording) << model->notice().value_or("");
    // Heard wherever the focus is, but on the button, which tells its new name itself.
    ASSERT_EQ(heard.count(), 1);
    EXPECT_EQ(heard.at(0).at(0).toString(), "Recording");
    EXPECT_EQ(heard.at(0).at(1).toStringList(), QStringList{"recording-toggle"});
    EXPECT_EQ(find<SymbolText>("recording-state")->text(), "RECORDING");
    EXPECT_EQ(button->toolTip(), "Stop recording (Ctrl+Shift+R)");
    // A tenth of a second of the master output goes into the take.
    model->session().host().renderOffline(4800);
    // What assistive technology reads: the state and the time as the value, not a description.
    ASSERT_TRUE(waitUntil([&] { return test::accessibleValue(button) == "recording, 0:00"; }))
        << test::accessibleValue(button).toStdString();
    EXPECT_EQ(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name), "Stop recording");
    EXPECT_EQ(button->accessibleDescription(), "");
    QTest::keyClick(window.get(), Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(model->recording().isRecording);
    ASSERT_EQ(heard.count(), 2);
    EXPECT_EQ(heard.at(1).at(0).toString(), "Recording stopped");
    // The stop rescans the folder and selects the take just made.
    settle();
    ASSERT_EQ(controller().takes().size(), 1u);
    EXPECT_EQ(controller().selection(), controller().takes().front().url);
    EXPECT_FALSE(controller().selectNewestAfterScan);
}

// The take rows and Whole Take leave the keyboard focus where it is: a trim field that has it
// shows the newly chosen take's own value and never hands the old take's text to it.
TEST_F(RecordingScreenTest, aFocusedTrimFieldFollowsTheChosenTakeAndWholeTake) {
    test::writeTake(take("short"), 4 * 48000);
    test::writeTake(take("long"), 10 * 48000);
    show();
    selectTake("short");
    auto* end = find<QLineEdit>("recording-trim-end");
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->text(), QLocale().toString(4.0, 'f', 2));
    QTest::mouseClick(end, Qt::LeftButton);
    ASSERT_TRUE(end->hasFocus());

    // The other take chosen without the field losing the focus, as when a take that just ended is
    // selected once the folder is scanned again.
    const auto takes = controller().takes();
    const auto other = std::find_if(takes.begin(), takes.end(), [&](const RecordingTake& t) { return t.url == take("long"); });
    ASSERT_NE(other, takes.end());
    controller().select(*other, controller().format());
    ASSERT_TRUE(waitUntil([&] { return controller().overview().has_value(); }));
    QApplication::processEvents();
    ASSERT_TRUE(end->hasFocus());
    EXPECT_EQ(end->text(), QLocale().toString(10.0, 'f', 2));
    QTest::keyClick(end, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_DOUBLE_EQ(controller().trimEnd(), 10);

    // Typed but not committed, then Whole Take: the take's whole length, not the typed text.
    end->selectAll();
    QTest::keyClicks(end, QLocale().toString(3.0, 'f', 2));
    QTest::mouseClick(find<QAbstractButton>("recording-trim-reset"), Qt::LeftButton);
    EXPECT_EQ(end->text(), QLocale().toString(10.0, 'f', 2));
    QTest::keyClick(end, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_DOUBLE_EQ(controller().trimEnd(), 10);
}

// An export name pasted holding a NUL is refused at the field with the reason: the name proposed
// for the file stays the take's, never one the file system would read as the text before the
// NUL ("Mix", a file the export would then write over).
TEST_F(RecordingScreenTest, anExportNamePastedWithANulIsRefusedAtTheField) {
    test::writeTake(take("KOVA DJ take"), 48000);
    show();
    selectTake("KOVA DJ take");
    auto* field = find<QLineEdit>("recording-file-name");
    ASSERT_NE(field, nullptr);
    test::pasteOver(field, test::nulQName("Mix", " late"));
    EXPECT_EQ(field->text(), "KOVA DJ take");
    EXPECT_EQ(controller().fileName(), "KOVA DJ take");
    EXPECT_EQ(NameField::lastRefusal(field).toStdString(), test::nulPasteRefusal);
    controller().chooseDestinationAndExport();
    ASSERT_EQ(panels->saveRequests.size(), 1u);
    EXPECT_EQ(panels->saveRequests[0].suggestedName, "KOVA DJ take.wav");
}

TEST_F(RecordingScreenTest, exportPanelFieldsAndWaveformDriveTheTrim) {
    test::writeTake(take("KOVA DJ trim"), 10 * 48000);
    show();
    selectTake("KOVA DJ trim");
    EXPECT_TRUE(view->exportAction()->isEnabled());
    auto* start = find<QLineEdit>("recording-trim-start");
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->text(), QLocale().toString(0.0, 'f', 2));
    type(start, QLocale().toString(12.0, 'f', 2));
    EXPECT_DOUBLE_EQ(controller().trimStart(), 9.95);
    EXPECT_EQ(start->text(), QLocale().toString(9.95, 'f', 2));
    type(start, "abc");
    type(start, "nan");
    EXPECT_DOUBLE_EQ(controller().trimStart(), 9.95);
    EXPECT_EQ(start->text(), QLocale().toString(9.95, 'f', 2));

    auto* normalize = find<QCheckBox>("recording-normalize");
    auto* gain = find<QSlider>("recording-gain");
    EXPECT_TRUE(gain->isEnabled());
    // The slider moves in half decibels; assistive technology reads decibels.
    EXPECT_EQ(test::accessibleValue(gain), "+0.0 decibels");
    controller().setGainDB(-24);
    QApplication::processEvents();
    EXPECT_EQ(gain->value(), -48);
    EXPECT_EQ(test::accessibleValue(gain), "-24.0 decibels");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(gain)->role(), QAccessible::Slider);
    EXPECT_EQ(gain->accessibleDescription(), "");
    QAccessibleInterface* slider = QAccessible::queryAccessibleInterface(gain);
    ASSERT_NE(slider->actionInterface(), nullptr);
    slider->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_EQ(test::accessibleValue(gain), "-23.5 decibels");
    normalize->click();
    EXPECT_TRUE(controller().normalize());
    EXPECT_FALSE(gain->isEnabled());

    // The waveform: a click moves the nearer handle, a tie the start; a drag keeps its handle.
    controller().setTrimStart(0);
    controller().setTrimEnd(10);
    RecordingTrimWaveform* strip = view->exportPanel()->waveform();
    const int w = strip->width();
    QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(w / 2, 70));
    EXPECT_NEAR(controller().trimStart(), 10.0 * (w / 2) / w, 1e-9);
    EXPECT_DOUBLE_EQ(controller().trimEnd(), 10);
    QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(w / 4, 70));
    EXPECT_NEAR(controller().trimStart(), 10.0 * (w / 4) / w, 1e-9);
    controller().setTrimEnd(6);
    QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(w * 9 / 10, 70));
    EXPECT_NEAR(controller().trimEnd(), 10.0 * (w * 9 / 10) / w, 1e-9);
    // Drag the start past the end: it stops 0.05 s short; the end stays.
    const double end = controller().trimEnd();
    QTest::mousePress(strip, Qt::LeftButton, {}, QPoint(int(strip->startX()), 70));
    QTest::mouseMove(strip, QPoint(w - 1, 70));
    QMouseEvent move(QEvent::MouseMove, QPointF(w + 40, 70), strip->mapToGlobal(QPointF(w + 40, 70)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(strip, &move);
    QTest::mouseRelease(strip, Qt::LeftButton, {}, QPoint(w - 1, 70));
    EXPECT_NEAR(controller().trimStart(), end - 0.05, 1e-9);
    EXPECT_DOUBLE_EQ(controller().trimEnd(), end);
    EXPECT_FALSE(strip->dragging());

    controller().setTrimStart(2);
    controller().setTrimEnd(8);
    controller().setFadeIn(1.5);
    controller().setFadeOut(2);
    QApplication::processEvents();
    test::ScreenFixture::grabSizes(*window, "recording-waveform-fades");
}

// The take rows and the trim handles from the keyboard alone, and what assistive technology
// reads of them: rows are buttons with the selected state, handles adjust in steps of
// max(duration / 200, 0.05) s.
TEST_F(RecordingScreenTest, takesAndTrimHandlesFromTheKeyboardAndAssistiveTechnology) {
    test::writeTake(take("A first"), 20 * 48000);
    test::writeTake(take("B second"), 5 * 48000);
    show();
    selectTake("A first");
    RecordingTakeRow* first = view->takesPanel()->takeRow(take("A first"));
    RecordingTakeRow* second = view->takesPanel()->takeRow(take("B second"));
    ASSERT_TRUE(first && second);
    const bool firstOnTop = first->y() < second->y();
    RecordingTakeRow* top = firstOnTop ? first : second;
    RecordingTakeRow* bottom = firstOnTop ? second : first;
    EXPECT_EQ(test::accessibleValue(first), "0:20 long");
    EXPECT_TRUE(test::accessibleState(first).selected);
    EXPECT_FALSE(test::accessibleState(second).selected);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(first)->role(), QAccessible::Button);

    // A click gives the row the focus, as well as the selection.
    QTest::mouseClick(top, Qt::LeftButton, {}, QPoint(60, 20));
    ASSERT_TRUE(top->hasFocus());
    QTest::keyClick(top, Qt::Key_Down);
    ASSERT_TRUE(waitUntil([&] { return controller().selection() == std::optional(bottom->take().url); }));
    QApplication::processEvents();
    EXPECT_TRUE(bottom->hasFocus());
    EXPECT_TRUE(test::accessibleState(bottom).selected);
    EXPECT_FALSE(test::accessibleState(top).selected);
    const auto overviewRead = [&] {
        return waitUntil([&] {
            QApplication::processEvents();
            return controller().overview().has_value();
        });
    };
    ASSERT_TRUE(overviewRead());
    QTest::keyClick(bottom, Qt::Key_Up);
    ASSERT_TRUE(waitUntil([&] { return controller().selection() == std::optional(top->take().url); }));
    ASSERT_TRUE(overviewRead());
    QTest::keyClick(top, Qt::Key_Up);  // the first row stays
    EXPECT_TRUE(top->hasFocus());
    // Back on a take whose overview was read before: it shows at once.
    QTest::keyClick(top, Qt::Key_Down);
    EXPECT_EQ(controller().selection(), std::optional(bottom->take().url));
    EXPECT_TRUE(controller().overview().has_value());
    QTest::keyClick(bottom, Qt::Key_Up);
    EXPECT_TRUE(controller().overview().has_value());

    // The 20 s take: steps of 0.1 s; the keys move the keyboard's handle, Tab the other one.
    selectTake("A first");
    RecordingTrimWaveform* strip = view->exportPanel()->waveform();
    ASSERT_DOUBLE_EQ(strip->step(), 0.1);
    strip->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(strip->keyHandle(), RecordingTrimWaveform::Handle::start);
    QTest::keyClick(strip, Qt::Key_Right);
    QTest::keyClick(strip, Qt::Key_Right);
    EXPECT_NEAR(controller().trimStart(), 0.2, 1e-9);
    QTest::keyClick(strip, Qt::Key_Left);
    EXPECT_NEAR(controller().trimStart(), 0.1, 1e-9);
    QTest::keyClick(strip, Qt::Key_Tab);
    EXPECT_TRUE(strip->hasFocus());
    EXPECT_EQ(strip->keyHandle(), RecordingTrimWaveform::Handle::end);
    QTest::keyClick(strip, Qt::Key_Left);
    EXPECT_NEAR(controller().trimEnd(), 19.9, 1e-9);

    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(strip);
    ASSERT_EQ(element->childCount(), 2);
    QAccessibleInterface* start = element->child(0);
    QAccessibleInterface* end = element->child(1);
    EXPECT_EQ(start->text(QAccessible::Name), "Trim start");
    EXPECT_EQ(start->text(QAccessible::Value), "0:00.1");
    EXPECT_EQ(end->text(QAccessible::Name), "Trim end");
    EXPECT_EQ(end->text(QAccessible::Value), "0:19.9");
    EXPECT_TRUE(end->state().focused);
    start->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_NEAR(controller().trimStart(), 0.2, 1e-9);
    end->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
    EXPECT_NEAR(controller().trimEnd(), 19.8, 1e-9);
    test::ScreenFixture::grabBoth(*window, "recording-trim-keys");

    // The 5 s take: the smallest step, 0.05 s.
    selectTake("B second");
    EXPECT_DOUBLE_EQ(strip->step(), 0.05);
    element->child(0)->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_NEAR(controller().trimStart(), 0.05, 1e-9);
}

// Eighteen takes at the default window size: the list shows some eleven of them. The keys walk
// the selection past the rows shown, and the row with the focus is always in view; Tab leaves
// the list.
TEST_F(RecordingScreenTest, theFocusedTakeRowScrollsIntoViewFromTheKeyboard) {
    for (int i = 1; i <= 18; ++i) test::writeTake(take("Take " + std::to_string(100 + i)), 4800);
    show(QSize(1440, 900));
    auto* scroll = find<QScrollArea>("recording-takes");
    ASSERT_NE(scroll, nullptr);
    const auto focused = [] { return qobject_cast<RecordingTakeRow*>(QApplication::focusWidget()); };
    const auto inView = [&](QWidget* row) {
        return scroll->viewport()->rect().contains(QRect(row->mapTo(scroll->viewport(), QPoint(0, 0)), row->size()));
    };
    const auto press = [&](Qt::Key key) {
        QTest::keyClick(window->windowHandle(), key);
        QApplication::processEvents();
    };
    for (int i = 0; i < 60 && focused() == nullptr; ++i) press(Qt::Key_Tab);
    RecordingTakeRow* first = focused();
    ASSERT_NE(first, nullptr) << "Tab reaches the takes";
    int shown = 0;
    for (auto* row : scroll->widget()->findChildren<RecordingTakeRow*>()) shown += inView(row) ? 1 : 0;
    ASSERT_LT(shown, 15) << "the list must be longer than it shows";

    for (int i = 1; i <= 14; ++i) {
        press(Qt::Key_Down);
        RecordingTakeRow* row = focused();
        ASSERT_NE(row, nullptr) << i;
        EXPECT_TRUE(inView(row)) << "after " << i << " presses: " << row->objectName().toStdString();
        EXPECT_EQ(controller().selection(), std::optional(row->take().url)) << i;
    }
    press(Qt::Key_End);
    ASSERT_NE(focused(), nullptr);
    EXPECT_TRUE(inView(focused()));
    EXPECT_EQ(controller().selection(), std::optional(controller().takes().back().url));
    press(Qt::Key_Home);
    EXPECT_EQ(focused(), first);
    EXPECT_TRUE(inView(first));
    EXPECT_EQ(controller().selection(), std::optional(first->take().url));
    // The takes are one stop of Tab: it leaves them for the next control, and Shift+Tab comes
    // back to the take selected.
    press(Qt::Key_Down);
    RecordingTakeRow* chosen = focused();
    press(Qt::Key_Tab);
    EXPECT_EQ(focused(), nullptr) << "Tab went on to another take";
    press(Qt::Key_Backtab);
    EXPECT_EQ(focused(), chosen);
}

TEST_F(RecordingScreenTest, recoveredTakeWithReportAndClippingWarning) {
    // A loud take, left unclosed as a crash leaves it.
    test::writeTake(take("KOVA DJ 2026-03-05 21.41.07"), 6 * 48000, [](int channel, std::int64_t f) {
        return float((channel == 0 ? 1.2 : 0.9) * std::sin(2 * 3.14159265 * 220.0 * double(f) / 48000.0));
    });
    test::setDataSize(take("KOVA DJ 2026-03-05 21.41.07"), -1);
    test::writeTake(take("KOVA DJ 2026-03-04 20.00.00"), 3 * 48000);
    AudioExporter::exportFile(take("KOVA DJ 2026-03-04 20.00.00"), folder() / "Warm-up set.flac", ExportOptions{});
    show();
    selectTake("KOVA DJ 2026-03-05 21.41.07");
    EXPECT_FALSE(find<RecordingNote>("recording-recovered-banner")->isHidden());
    EXPECT_EQ(find<TokenLabel>("recording-take-count")->text(), "2");
    panels->saveAnswer = folder() / "Peak time";
    QTest::keyClick(window.get(), Qt::Key_E, Qt::ControlModifier);
    ASSERT_EQ(panels->saveRequests.size(), 1u);
    ASSERT_TRUE(waitUntil([&] { return controller().report().has_value(); }))
        << controller().exportError().value_or("");
    settle();
    EXPECT_GT(controller().report()->clippedSamples, 0);
    EXPECT_FALSE(find<RecordingNote>("recording-report-clip-warning")->isHidden());
    EXPECT_EQ(find<SymbolText>("recording-report-format")->text(), "WAV 24-bit");
    EXPECT_NE(view->takesPanel()->exportRow(folder() / "Peak time.wav"), nullptr);
    test::ScreenFixture::grabBoth(*window, "recording-recovered-report");
}

// Normalise on a take of zeros and denormal samples: the export applies no gain, writes no
// full-scale file and the report says why.
TEST_F(RecordingScreenTest, normalisingATakeTooQuietToRaiseExportsItWithoutGainAndSaysWhy) {
    test::writeTake(take("KOVA DJ 2026-03-06 22.00.00"), 48000,
                    [](int channel, std::int64_t f) { return f % 5 == 0 ? (channel ? -1e-40f : 1e-40f) : 0.0f; });
    show();
    selectTake("KOVA DJ 2026-03-06 22.00.00");
    auto* normalize = find<QCheckBox>("recording-normalize");
    QTest::mouseClick(normalize, Qt::LeftButton, {}, QPoint(8, normalize->height() / 2));
    ASSERT_TRUE(controller().normalize());
    panels->saveAnswer = folder() / "Quiet";
    QTest::keyClick(window.get(), Qt::Key_E, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return controller().report().has_value(); }))
        << controller().exportError().value_or("");
    settle();
    EXPECT_EQ(controller().report()->appliedGainDB, 0);
    EXPECT_EQ(AudioExporter::peak(folder() / "Quiet.wav"), 0.0f);
    auto* note = find<RecordingNote>("recording-report-gain-note");
    EXPECT_FALSE(note->isHidden());
    EXPECT_TRUE(note->text().startsWith("Not normalised: the take's peak is at or below")) << note->text().toStdString();
    EXPECT_EQ(find<SymbolText>("recording-report-gain")->text(), "+0.00 dB");
    EXPECT_TRUE(find<SymbolText>("recording-report-validated")->text().startsWith("Validated"));
    test::ScreenFixture::grabBoth(*window, "recording-quiet-report");
}

// The report of a real export, in the export panel at the window's three sizes: the seven facts
// share one row wherever the box is wide enough for them, wrap where it is not, and never leave it.
TEST_F(RecordingScreenTest, theReportsSevenFactsShareOneRowUntilTheBoxIsTooNarrow) {
    test::writeTake(take("Peak time"), 48000);
    show();
    selectTake("Peak time");
    panels->saveAnswer = folder() / "Peak time export";
    QTest::keyClick(window.get(), Qt::Key_E, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return controller().report().has_value(); }))
        << controller().exportError().value_or("");
    settle();
    auto* report = find<RecordingReportView>("recording-report");
    ASSERT_NE(report, nullptr);
    auto* facts = report->findChild<QWidget*>("recording-report-facts");
    ASSERT_NE(facts, nullptr);
    const std::vector<QString> ids = {"format", "duration", "sample-rate", "peak", "clipped", "gain", "size"};
    int oneRow = 0;
    for (const QSize size : {QSize(1180, 800), QSize(1440, 900), QSize(1920, 1080)}) {
        SCOPED_TRACE(size.width());
        window->resize(size);
        QApplication::processEvents();
        ASSERT_TRUE(report->isVisible());
        std::set<int> tops;
        int needed = 24 * (int(ids.size()) - 1);
        for (const QString& id : ids) {
            auto* value = facts->findChild<SymbolText*>("recording-report-" + id);
            ASSERT_NE(value, nullptr) << id.toStdString();
            QWidget* item = value->parentWidget();
            tops.insert(item->y());
            needed += item->sizeHint().width();
            EXPECT_GE(item->x(), 0) << id.toStdString();
            EXPECT_LE(item->x() + item->width(), facts->width()) << id.toStdString();
            EXPECT_LE(item->y() + item->height(), facts->height()) << id.toStdString();
        }
        EXPECT_LE(report->mapTo(view->exportPanel(), QPoint(report->width(), 0)).x(), view->exportPanel()->width());
        if (needed <= facts->width()) {
            EXPECT_EQ(tops.size(), 1u) << "room for " << needed << " in " << facts->width();
            ++oneRow;
        } else {
            EXPECT_GT(tops.size(), 1u);
        }
    }
    EXPECT_GE(oneRow, 1) << "the widest window has room for one row";
}

// Each fact of the export report is one element a screen reader reads as its title, then its
// value; neither text is an element of its own.
TEST_F(RecordingScreenTest, eachReportFactIsOneElementOfItsTitleAndItsValue) {
    test::writeTake(take("Peak time"), 48000);
    show();
    selectTake("Peak time");
    panels->saveAnswer = folder() / "Peak time export";
    QTest::keyClick(window.get(), Qt::Key_E, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return controller().report().has_value(); }, test::hangLimit()))
        << controller().exportError().value_or("");
    settle();
    const std::vector<std::pair<QString, QString>> facts{
        {"format", "Format"},        {"duration", "Duration"},     {"sample-rate", "Sample rate"}, {"peak", "Peak"},
        {"clipped", "Clipped samples"}, {"gain", "Applied gain"}, {"size", "File size"}};
    for (const auto& [id, title] : facts) {
        SCOPED_TRACE(title.toStdString());
        auto* value = find<SymbolText>("recording-report-" + id);
        ASSERT_NE(value, nullptr);
        QAccessibleInterface* element = QAccessible::queryAccessibleInterface(value->parentWidget());
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(element->role(), QAccessible::StaticText);
        EXPECT_EQ(element->text(QAccessible::Name).toStdString(), title.toStdString());
        EXPECT_FALSE(value->text().isEmpty());
        EXPECT_EQ(element->text(QAccessible::Value).toStdString(), value->text().toStdString());
        EXPECT_EQ(element->childCount(), 0);
    }
}

TEST_F(RecordingScreenTest, anUnchangedRescanTouchesNoRowAndTheTrashAsksFirst) {
    test::writeTake(take("one"), 48000);
    test::writeTake(take("two"), 48000);
    show();
    RecordingTakeRow* row = view->takesPanel()->takeRow(take("one"));
    ASSERT_NE(row, nullptr);
    selectTake("one");
    controller().refresh();
    settle();
    EXPECT_EQ(view->takesPanel()->takeRow(take("one")), row);
    EXPECT_TRUE(row->selected());

    controller().setDeleteRequest(controller().selectedTake());
    QMessageBox* box = view->trashConfirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_NE(box->informativeText().indexOf("\"one\" is the raw recording."), -1);
    box->findChild<QPushButton*>("recording-trash-cancel")->click();
    QApplication::processEvents();
    EXPECT_FALSE(controller().deleteRequest());
    EXPECT_TRUE(std::filesystem::exists(take("one")));

    controller().setDeleteRequest(controller().selectedTake());
    ASSERT_NE(view->trashConfirmation(), nullptr);
    view->trashConfirmation()->findChild<QPushButton*>("recording-trash-confirm")->click();
    QApplication::processEvents();
    settle();
    EXPECT_FALSE(std::filesystem::exists(take("one")));
    EXPECT_EQ(view->takesPanel()->takeRow(take("one")), nullptr);
    EXPECT_FALSE(controller().selection());
}

// A take whose file is named as hostile markup: the screen, the take's menu and the trash
// question show the name literally, and "Move to Trash…" is drawn as destructive.
TEST_F(RecordingScreenTest, aHostileTakeNameShowsLiterallyAndTrashIsDrawnAsDestructive) {
    test::writeTake(take(test::hostileFileName), 48000);
    show();
    selectTake(test::hostileFileName);
    grabBoth(*window, "recording-hostile-name");
    RecordingTakeRow* row = view->takesPanel()->takeRow(take(test::hostileFileName));
    ASSERT_NE(row, nullptr);
    std::vector<std::string> faults{"menu not opened"};
    std::vector<std::string> danger;
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) return;
        faults = test::userTextFaults(*menu);
        danger = test::itemsDrawnInDanger(*menu);
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 10), row->mapToGlobal(QPoint(20, 10)));
    QApplication::sendEvent(row, &event);
    // The menu runs in no loop of its own: the check above reads it on the next pass.
    QApplication::processEvents();
    EXPECT_EQ(faults, std::vector<std::string>());
    EXPECT_EQ(danger, (std::vector<std::string>{"light: Move to Trash\u2026", "dark: Move to Trash\u2026"}));

    controller().setDeleteRequest(controller().selectedTake());
    QMessageBox* box = view->trashConfirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(test::userTextFaults(*box), std::vector<std::string>());
    grabBoth(*box, "recording-trash-hostile-name");
    box->findChild<QPushButton*>("recording-trash-cancel")->click();
    QApplication::processEvents();
}

// Takes whose files are named with a direction override, closed inside the name or left open:
// the take's row, the export panel's title and the trash question each read the name in its
// logical order, set apart from the sentence around it.
TEST_F(RecordingScreenTest, takeNamesWithDirectionControlsReadInTheirLogicalOrder) {
    for (const std::string& name : test::directionNames) test::writeTake(take(name), 48000);
    show();
    std::vector<test::Shown> seen;
    for (std::size_t i = 0; i < test::directionNames.size(); ++i) {
        const std::string& name = test::directionNames[i];
        const std::string which = " of take " + std::to_string(i + 1);
        selectTake(name);
        RecordingTakeRow* row = view->takesPanel()->takeRow(take(name));
        ASSERT_NE(row, nullptr);
        for (test::Shown& run : test::painted("the take's row" + which, *row)) seen.push_back(run);
        seen.push_back(
            test::given("the export panel's title" + which, find<TokenLabel>("recording-take-name")->text()));
        controller().setDeleteRequest(controller().selectedTake());
        QMessageBox* box = view->trashConfirmation();
        ASSERT_NE(box, nullptr);
        seen.push_back(test::given("the trash question" + which, box->informativeText()));
        box->findChild<QPushButton*>("recording-trash-cancel")->click();
        QApplication::processEvents();
    }
    EXPECT_TRUE(test::readInOrder(seen));
}

// The whole window: the recorder ends a take by itself (the disk fills up) while the Recording
// screen is shown, and again while another section is shown. Each time the take is closed once
// and listed as a finished take.
struct RecordingWindowTest : ::testing::Test {
    test::TempDir dir;
    std::shared_ptr<std::atomic<std::int64_t>> free =
        std::make_shared<std::atomic<std::int64_t>>(std::int64_t(20) << 30);
    std::unique_ptr<AppEntry> entry;

    void SetUp() override {
        AppEntry::Options options;
        options.launch = test::testOptions(dir / "data");
        options.filePanels = std::make_shared<test::StubFilePanels>();
        auto space = free;
        options.makeModel = [space](const LaunchOptions& launch) {
            AppModel::Services services = test::testServices();
            services.recorderFreeSpace = [space](const std::filesystem::path&) { return space->load(); };
            return std::make_unique<AppModel>(launch, std::move(services));
        };
        entry = std::make_unique<AppEntry>(std::move(options));
    }
    void TearDown() override {
        entry->mainWindow().close();
        entry.reset();
    }
    AppModel& model() const { return *entry->model(); }
    // Records, lets the disk fill up and waits for the model's slow refresh to see the end.
    void recordUntilTheDiskIsFull() {
        *free = std::int64_t(20) << 30;
        model().startRecording();
        ASSERT_TRUE(model().recording().isRecording) << model().notice().value_or("");
        ASSERT_TRUE(waitUntil([&] { return model().recording().bytesWritten > 8192; }));
        *free = Recorder::stopFreeBytes;
        ASSERT_TRUE(waitUntil([&] { return !model().recording().isRecording; }));
    }
};

TEST_F(RecordingWindowTest, aTakeTheRecorderEndsIsClosedOnceWhicheverSectionIsShown) {
    entry->mainWindow().resize(1180, 800);
    entry->show();
    for (const AppSection section : {AppSection::recording, AppSection::library}) {
        model().setSection(section);
        QApplication::processEvents();
        const std::int64_t revision = model().libraryRevision();
        recordUntilTheDiskIsFull();
        EXPECT_EQ(model().recording().stoppedReason, std::optional<std::string>("Recording stopped: the disk is almost full."));
        EXPECT_EQ(model().libraryRevision(), revision + 1);  // closed exactly once
        model().refreshSlow();
        EXPECT_EQ(model().libraryRevision(), revision + 1);
    }
    model().setSection(AppSection::recording);
    QApplication::processEvents();
    auto* view = entry->mainWindow().findChild<RecordingView*>("recording-root");
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(waitUntil([&] { return view->controller().takes().size() == 2; }));
    for (const RecordingTake& take : view->controller().takes()) EXPECT_FALSE(take.recovered) << take.url;
    auto* reason = view->findChild<RecordingNote*>("recording-stopped-reason");
    EXPECT_FALSE(reason->isHidden());
    EXPECT_EQ(reason->text(), "Recording stopped: the disk is almost full.");
}

TEST_F(RecordingWindowTest, theScreensShortcutsCollideWithNoneOfTheWindowsAndLeaveWithIt) {
    model().setSection(AppSection::recording);
    QApplication::processEvents();
    auto* view = entry->mainWindow().findChild<RecordingView*>("recording-root");
    ASSERT_NE(view, nullptr);
    std::vector<QKeySequence> window;
    for (QAction* action : entry->mainWindow().findChildren<QAction*>()) {
        if (view->isAncestorOf(qobject_cast<QWidget*>(action->parent())) || action->parent() == view) continue;
        for (const QKeySequence& key : action->shortcuts()) window.push_back(key);
    }
    ASSERT_FALSE(window.empty());
    for (QAction* own : {view->recordAction(), view->exportAction()}) {
        EXPECT_EQ(own->shortcutContext(), Qt::WindowShortcut);
        for (const QKeySequence& key : window) EXPECT_NE(own->shortcut(), key) << key.toString().toStdString();
    }
    QPointer<QAction> record = view->recordAction();
    model().setSection(AppSection::library);
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(record.isNull());
}

// The destination keeps both ends of a path and never takes a third line, at any width; what
// is selected can be copied, and copying everything gives the whole path back.
TEST(RecordingPathTextTest, atMostTwoLinesShortenedInTheMiddleAndSelectable) {
    const QString deep = QStringLiteral("/home/someone/a rather long folder name/KOVA DJ/data root/") +
                         QString(60, QLatin1Char('x')) + QStringLiteral("/Recordings");
    struct Case {
        QString path;
        int width;
        bool shortened;
    };
    for (const Case& c : {Case{QStringLiteral("/data/Recordings"), 300, false},
                          Case{deep, 300, true}, Case{deep, 120, true}, Case{deep, 2000, false},
                          Case{QString(400, QLatin1Char('y')), 200, true}}) {
        RecordingPathText text;
        text.setPath(c.path);
        text.resize(c.width, text.sizeHint().height());
        text.show();
        const QStringList lines = text.lines(c.width);
        SCOPED_TRACE(c.width);
        ASSERT_LE(lines.size(), 2);
        const QFontMetricsF metrics(text.font());
        for (const QString& line : lines) EXPECT_LE(metrics.horizontalAdvance(line), c.width + 0.5) << line.toStdString();
        const QString shown = lines.join(QString());
        EXPECT_EQ(shown.contains(QChar(0x2026)), c.shortened);
        if (c.shortened) {
            EXPECT_TRUE(shown.startsWith(c.path.left(4)));
            EXPECT_TRUE(shown.endsWith(c.path.right(4)));
        } else {
            EXPECT_EQ(shown, c.path);
        }
        EXPECT_EQ(text.text(), lines.join(QLatin1Char('\n')));
        EXPECT_TRUE(text.textInteractionFlags() & Qt::TextSelectableByMouse);
        text.setSelection(0, static_cast<int>(text.text().size()));
        EXPECT_EQ(text.copiedText(), c.path);
    }
    // A part of two lines is copied without the line break, which is not in the path.
    RecordingPathText text;
    text.setPath(deep);
    text.resize(300, text.sizeHint().height());
    text.show();
    const QStringList lines = text.lines(300);
    ASSERT_EQ(lines.size(), 2);
    text.setSelection(static_cast<int>(lines[0].size()) - 3, 7);
    EXPECT_EQ(text.copiedText(), lines[0].right(3) + lines[1].left(3));
}

}  // namespace
}  // namespace kova
