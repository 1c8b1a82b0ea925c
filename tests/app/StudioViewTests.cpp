#include "ScreenTestSupport.h"
#include "ShellTestSupport.h"

#include "features/common/ToolbarButton.h"
#include "features/mixer/ChannelStrip.h"
#include "features/mixer/MixerView.h"
#include "features/decks/DeckView.h"
#include "features/waveforms/ScrollingWaveform.h"
#include "design/SegmentedPicker.h"
#include "features/studio/StudioView.h"
#include "features/library/LibraryView.h"
#include "design/BuildSteps.h"
#include "design/FocusChain.h"
#include "features/waveforms/WaveformRenderer.h"
#include "AppEntry.h"
#include "shell/MainWindow.h"
#include "support/HangLimit.h"
#include "support/ScreensBuilt.h"

#include <gtest/gtest.h>
#include <QPointer>
#include <QScrollArea>
#include <QSignalSpy>
#include <QVBoxLayout>

namespace kova {
namespace {

struct StudioFixture : test::CanvasWindowFixture {
    std::shared_ptr<test::ShellFilePanels> panels = std::make_shared<test::ShellFilePanels>();
    std::shared_ptr<test::MemoryProjectStore> store = std::make_shared<test::MemoryProjectStore>();
    std::unique_ptr<ProjectCommands> commands;
    StudioView* view = nullptr;

    void SetUp() override {
        ScreenFixture::SetUp();
        commands = std::make_unique<ProjectCommands>(*model, store, panels);
    }
    void build() {
        view = showInWindow(QSize(1440, 840), [this](QWidget* parent) {
            return new StudioView(
                *model, [this] { return commands.get(); }, parent);
        });
    }
    void TearDown() override {
        window.reset();
        commands.reset();
        CanvasWindowFixture::TearDown();
    }
    void autosaveNamingATrack() {
        ProjectDocument document;
        document.name = "Autosave";
        document.decks.resize(4);
        document.decks[0].trackPath = "/music/a.wav";
        store->packages[commands->autosavePackage()] = document;
    }
    static std::vector<int> decksOf(const std::vector<DeckView*>& panels) {
        std::vector<int> decks;
        for (DeckView* panel : panels) decks.push_back(panel->deck());
        return decks;
    }
    // The waveform height tells the layout and the compact flag a panel was built with.
    static bool builtAs(DeckView* panel, DeckMode mode, bool compact) {
        return panel->waveform()->height() == DeckView::rows(mode, compact).waveformHeight &&
               (panel->loopRow() != nullptr) == DeckView::rows(mode, compact).loopRow;
    }
};

TEST_F(StudioFixture, pickersWriteTheSettingsEvenWhenTheValueIsUnchanged) {
    model->settings().setDeckCount(4);
    model->settings().setDeckModeRaw("vinyl");
    build();
    QSignalSpy shown(model.get(), &AppModel::deckCountShownChanged);
    QTest::mouseClick(view->findChild<PickerSegment*>("studio-deck-count-2"), Qt::LeftButton);
    EXPECT_EQ(shown.count(), 0);
    EXPECT_EQ(model->settings().deckCount(), 2);
    QTest::mouseClick(view->findChild<PickerSegment*>("studio-deck-mode-standard"), Qt::LeftButton);
    EXPECT_EQ(model->settings().deckModeRaw(), "standard");

    QTest::mouseClick(view->findChild<PickerSegment*>("studio-deck-mode-performance"), Qt::LeftButton);
    EXPECT_EQ(model->deckMode(), DeckMode::performance);
    EXPECT_EQ(model->settings().deckModeRaw(), "performance");
    EXPECT_TRUE(builtAs(view->leftColumn()[0], DeckMode::performance, false));
    QTest::mouseClick(view->findChild<PickerSegment*>("studio-deck-mode-minimal"), Qt::LeftButton);
    EXPECT_EQ(model->settings().deckModeRaw(), "minimal");
    EXPECT_TRUE(builtAs(view->rightColumn()[0], DeckMode::minimal, false));
    QTest::mouseClick(view->findChild<PickerSegment*>("studio-deck-count-4"), Qt::LeftButton);
    EXPECT_EQ(model->deckCountShown(), 4);
    EXPECT_EQ(model->settings().deckCount(), 4);
}

TEST_F(StudioFixture, twoDecksUnlessFourAreShownAndTheFourDeckOrder) {
    model->setDeckCountShown(3);
    build();
    EXPECT_EQ(decksOf(view->leftColumn()), std::vector<int>{0});
    EXPECT_EQ(decksOf(view->rightColumn()), std::vector<int>{1});
    EXPECT_EQ(view->mixer()->decks(), (std::vector<int>{0, 1}));
    EXPECT_EQ(view->mixer()->width(), 232);
    EXPECT_TRUE(builtAs(view->leftColumn()[0], DeckMode::standard, false));
    grabBoth(*window, "studio-two-decks");

    model->setDeckCountShown(4);
    QApplication::processEvents();
    EXPECT_EQ(decksOf(view->leftColumn()), (std::vector<int>{0, 2}));
    EXPECT_EQ(decksOf(view->rightColumn()), (std::vector<int>{1, 3}));
    std::vector<int> strips;
    for (ui::ChannelStrip* strip : view->mixer()->strips()) strips.push_back(strip->deck());
    EXPECT_EQ(strips, (std::vector<int>{2, 0, 1, 3}));
    EXPECT_EQ(view->mixer()->width(), 300);
    EXPECT_TRUE(builtAs(view->leftColumn()[1], DeckMode::standard, true));
    // The rebuilt row keeps its place between the bar and the library.
    EXPECT_LT(view->deckCountPicker()->mapTo(view, QPoint(0, view->deckCountPicker()->height())).y(),
              view->deckRow()->mapTo(view, QPoint(0, 0)).y());
    EXPECT_LT(view->deckRow()->mapTo(view, QPoint(0, view->deckRow()->height())).y(),
              view->findChild<QWidget*>("studio-library")->mapTo(view, QPoint(0, 0)).y());
    grabSizes(*window, "studio-four-decks");
}

// The deck row made anew (four decks, another layout, two decks again) while a deck's control has
// the focus: the focus stays on that control of the panel made anew, or, its deck gone, on the
// nearest control left, and never leaves the studio.
TEST_F(StudioFixture, theDeckRowMadeAnewKeepsTheFocusOnTheSameDecksControl) {
    model->settings().setDeckCount(4);
    build();
    // The private X server runs no window manager to activate the window: Qt is told.
    QApplication::setActiveWindow(window.get());
    // The last control of a deck's panel that takes the focus by Tab (an empty deck's transport
    // is off).
    const auto controlOf = [&](int deck) -> QWidget* {
        for (const std::vector<DeckView*>* column : {&view->leftColumn(), &view->rightColumn()})
            for (DeckView* panel : *column)
                if (panel->deck() == deck) {
                    QWidget* last = nullptr;
                    for (QWidget* w : panel->findChildren<QWidget*>())
                        if (isTabStop(*w) && !w->objectName().isEmpty()) last = w;
                    return last;
                }
        return nullptr;
    };
    struct Step {
        const char* what;
        int deck;
        std::function<void()> change;
        bool deckStays;
    };
    const Step steps[] = {
        {"four decks", 0, [&] { model->setDeckCountShown(4); }, true},
        {"the performance layout", 2, [&] { model->setDeckMode(DeckMode::performance); }, true},
        {"the standard layout", 1, [&] { model->setDeckMode(DeckMode::standard); }, true},
        {"two decks", 2, [&] { model->setDeckCountShown(2); }, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(test::waitUntil([&] {
            QCoreApplication::processEvents();
            return controlOf(step.deck) != nullptr && controlOf(step.deck)->isVisible();
        }));
        QWidget* before = controlOf(step.deck);
        const std::string name = before->objectName().toStdString();
        before->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), before) << name;
        step.change();
        QWidget* now = QApplication::focusWidget();
        ASSERT_NE(now, nullptr) << name;
        EXPECT_TRUE(view->isAncestorOf(now)) << name << " -> " << now->objectName().toStdString();
        if (step.deckStays)
            EXPECT_EQ(now->objectName().toStdString(), name);
        else
            EXPECT_NE(now->objectName().toStdString(), name);
    }
}

TEST_F(StudioFixture, restoreButtonOnlyForARecoverableSessionWhileNoDeckHoldsATrack) {
    build();
    EXPECT_FALSE(view->restoreShown());  // no autosave
    ProjectDocument noTrack;
    noTrack.decks.resize(4);
    store->packages[commands->autosavePackage()] = noTrack;
    view->hide();
    view->show();
    EXPECT_FALSE(view->restoreShown());  // an autosave naming no track

    autosaveNamingATrack();
    const int reads = view->recoverableReads();
    for (int i = 0; i < 5; ++i) refresh();
    EXPECT_EQ(view->recoverableReads(), reads);  // never per tick
    view->hide();
    view->show();
    EXPECT_TRUE(view->restoreShown());
    EXPECT_TRUE(view->restoreButton()->isVisibleTo(view));
    EXPECT_EQ(view->restoreButton()->text(), "Restore Previous Session");
    grabBoth(*window, "studio-restore");

    ASSERT_TRUE(loadTone(1, 2.0));
    QApplication::processEvents();
    EXPECT_FALSE(view->restoreShown());
    EXPECT_FALSE(view->restoreButton()->isVisibleTo(view));
}

TEST_F(StudioFixture, aRestoreLeavesTheProjectUrlNone) {
    autosaveNamingATrack();
    store->completeAtOnce = false;
    build();
    ASSERT_TRUE(view->restoreShown());
    QTest::mouseClick(view->restoreButton(), Qt::LeftButton);
    ASSERT_TRUE(store->waitForApplies(1));
    ASSERT_EQ(store->applied.size(), 1u);
    ASSERT_EQ(store->pendingApplies.size(), 1u);
    store->pendingApplies[0](ProjectStoreAccess::RestoreReport{});
    ASSERT_TRUE(test::waitUntil([&] { return model->notice().has_value(); }));
    QApplication::processEvents();
    EXPECT_FALSE(model->projectURL().has_value());
}

TEST_F(StudioFixture, shortcutButtonsShowTheirSections) {
    build();
    QTest::mouseClick(view->findChild<ToolbarButton*>("studio-effects"), Qt::LeftButton);
    EXPECT_EQ(model->section(), AppSection::effects);
    QTest::mouseClick(view->findChild<ToolbarButton*>("studio-perform"), Qt::LeftButton);
    EXPECT_EQ(model->section(), AppSection::performance);
}

// Started on another screen, the window has the waveforms' context (the graphics driver loaded
// and the program built off the interface thread) before the studio is first visited: the visit
// makes none, and its waveforms draw on that one. Made by the first waveform view instead, the
// driver's load held the visit's click for a third of a second and more.
// A studio made for a window already on screen (a visit from another section) makes its bar at
// once and its deck columns, mixer and library in later passes of the event loop; made before its window is shown (the screen the application starts on) it is whole at
// once. A row rebuilt before the pending step runs (the deck count changed) keeps its own panels.
TEST_F(StudioFixture, aVisitMakesTheDecksMixerAndLibraryLaterAndAFirstShowAtOnce) {
    const struct {
        const char* what;
        bool shownFirst;
        int rebuildTo;  // deck count shown before the steps run; 0 leaves it
        std::vector<int> left, right;
    } cases[] = {
        {"visit", true, 0, {0}, {1}},
        {"visit, four decks chosen before the steps ran", true, 4, {0, 2}, {1, 3}},
        {"first show", false, 0, {0}, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        model->setDeckCountShown(2);
        window = std::make_unique<test::CanvasWindow>(QSize(1440, 840));
        auto* layout = new QVBoxLayout(window.get());
        if (c.shownFirst) {
            window->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), test::hangLimitMs()));
        }
        view = new StudioView(*model, [this] { return commands.get(); }, window.get());
        layout->addWidget(view);
        EXPECT_NE(view->findChild<PickerSegment*>("studio-deck-count-2"), nullptr);
        EXPECT_EQ(view->leftColumn().empty(), c.shownFirst);
        EXPECT_EQ(view->mixer() == nullptr, c.shownFirst);
        EXPECT_EQ(view->rightColumn().empty(), c.shownFirst);
        EXPECT_EQ(view->findChild<LibraryView*>() == nullptr, c.shownFirst);
        EXPECT_EQ(BuildSteps::pendingUnder(window.get()), c.shownFirst);
        if (c.rebuildTo != 0) model->setDeckCountShown(c.rebuildTo);
        window->show();
        ASSERT_TRUE(test::waitForScreensBuilt(window.get()));
        EXPECT_EQ(decksOf(view->leftColumn()), c.left);
        EXPECT_EQ(decksOf(view->rightColumn()), c.right);
        ASSERT_NE(view->mixer(), nullptr);
        EXPECT_EQ(view->mixer()->decks(), StudioView::mixerDecks(c.rebuildTo == 0 ? 2 : c.rebuildTo));
        EXPECT_EQ(view->findChildren<MixerView*>().size(), 1u);
        EXPECT_EQ(view->deckRow()->layout()->itemAt(1)->widget(), view->mixer());
        EXPECT_EQ(view->findChildren<DeckView*>().size(), 2 * c.right.size());
        EXPECT_EQ(view->findChildren<LibraryView*>().size(), 1u);
        // The panels made late sit in their column above its stretch, in deck order.
        for (const auto& [scroll, panels] : {std::pair{view->leftScroll(), view->leftColumn()},
                                             std::pair{view->rightScroll(), view->rightColumn()}})
            for (std::size_t i = 0; i < panels.size(); ++i)
                EXPECT_EQ(scroll->widget()->layout()->itemAt(static_cast<int>(i))->widget(), panels[i]);
    }
}

// Steps run in the order added, none before the event loop runs, and a step of a screen destroyed
// before its turn never runs.
TEST(BuildStepsRule, stepsRunInOrderAfterTheirPassAndNotAfterTheirScreenIsGone) {
    test::CanvasWindow window(QSize(200, 200));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, test::hangLimitMs()));
    ASSERT_TRUE(BuildSteps::visitUnder(&window));
    auto* gone = new QWidget(&window);
    bool goneRan = false;
    (new BuildSteps(gone, BuildSteps::visitUnder(&window)))->add([&] { goneRan = true; });
    auto* screen = new QWidget(&window);
    auto* steps = new BuildSteps(screen, BuildSteps::visitUnder(&window));
    std::vector<int> order;
    steps->add([&] { order.push_back(1); });
    steps->add([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty());
    delete gone;
    ASSERT_TRUE(test::waitForScreensBuilt(&window));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_FALSE(goneRan);
}

TEST(StudioFirstVisit, aWindowStartedElsewhereHasTheWaveformsContextBeforeTheStudioIsVisited) {
    test::TempDir dir;
    AppEntry::Options options;
    options.launch = test::testOptions(dir / "data");
    options.launch.section = AppSection::library;
    options.projectStore = std::make_shared<test::MemoryProjectStore>();
    options.makeModel = [](const LaunchOptions& launch) {
        return std::make_unique<AppModel>(launch, test::testServices());
    };
    const int before = WaveformRenderer::sharedContextsMade();
    AppEntry entry(std::move(options));
    entry.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&entry.mainWindow(), test::hangLimitMs()));
    ASSERT_TRUE(WaveformRenderer::openGLAvailable());
    ASSERT_TRUE(QTest::qWaitFor([&] { return WaveformRenderer::sharedContextsMade() == before + 1; },
                                static_cast<int>(test::hangLimit().count())));
    QTest::mouseClick(entry.mainWindow().findChild<QWidget*>("section-studio"), Qt::LeftButton);
    ASSERT_EQ(entry.model()->section(), AppSection::studio);
    ASSERT_TRUE(test::waitForScreensBuilt(&entry.mainWindow()));
    auto* waveform = entry.mainWindow().findChild<ScrollingWaveform*>();
    ASSERT_NE(waveform, nullptr);
    auto* renderer = waveform->findChild<WaveformRenderer*>();
    ASSERT_NE(renderer, nullptr);
    renderer->grabFramebuffer();
    EXPECT_TRUE(renderer->lastFrameFromGPU());
    EXPECT_EQ(WaveformRenderer::sharedContextsMade(), before + 1);
    entry.mainWindow().close();
    entry.shutdown();
}

}  // namespace
}  // namespace kova
