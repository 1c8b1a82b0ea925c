/*
 * Takes one studio view through a simulation, a debugging session, the console, the log, the
 * monitor and the presets, saving pictures on the way and measuring row heights, title widths and
 * warning pixels between them. The fixture puts the view in a window, and its settle step lets
 * background work and the debugger finish before a state is read or grabbed. The steps of a test
 * share one model and one studio, so their order matters: the trace measured after the resize
 * comes from the simulation and the debugger advances before it.
 */
#include <QAbstractButton>
#include <QListView>
#include <QScrollArea>

#include "app/support/SettleTasks.h"
#include "AutomationStudioTestSupport.h"
#include "design/SymbolText.h"
#include "features/automation/AutomationStudioView.h"
#include "features/automation/panels/PanelParts.h"
#include "features/automation/panels/TraceTable.h"
#include "script/tools/ScriptPresets.h"
#include "session/AutomationHost.h"
#include "session/DJSession.h"
#include "support/DangerPixels.h"

namespace kova::test {
namespace {

// The studio at its compact size after a real preset simulation, grabbed with each panel shown.
struct StudioPanelsGrab : CanvasWindowFixture {
    AutomationStudioView* view = nullptr;

    void SetUp() override {
        CanvasWindowFixture::SetUp();
        view = showInWindow({1180, 726}, [&](QWidget* parent) { return new AutomationStudioView(*model, parent); });
        settle();
    }
    // Drains the debugger as well as the model's tasks until the studio is no longer busy
    // debugging. A failed assertion leaves only this helper, so a test that must not go on needs a
    // check of its own, such as those on simulation() and debug().
    void settle() {
        ASSERT_TRUE(test::settleTasks(*model, [&] { view->studio().debugger().drain(); },
                                      [&] { return !view->studio().debugBusy(); }))
            << "the studio's work never ended";
    }
};

TEST_F(StudioPanelsGrab, eachTabTheInspectorAndThePresetsAfterAPresetSimulation) {
    const ScriptPreset& preset = PresetLibrary::all().front();
    model->newDocument(preset.name, preset.source, ScriptRecord::Origin::preset);
    settle();
    AutomationStudioState& studio = view->studio();
    studio.simulateActive(*model);
    settle();
    ASSERT_TRUE(studio.simulation());
    grabSizes(*window, "studio-panel-simulator");

    studio.setTab(StudioTab::problems);
    settle();
    grabBoth(*window, "studio-panel-problems");

    studio.debugActive(*model);
    settle();
    // The session is settled before each advance, because the debugger panel offers none while a
    // request is under way.
    studio.advanceDebugger(true);
    settle();
    studio.advanceDebugger(true);
    settle();
    ASSERT_TRUE(studio.debug());
    grabSizes(*window, "studio-panel-debugger");
    // Grown to a full-HD screen's room, every trace row is as tall as its event wraps there.
    const QSize base = window->size();
    // Grows by the difference, 740 by 280, instead of setting 1920 by 1080 outright, because the
    // window's own size need not equal the view's 1180 by 726.
    window->resize(base + QSize(1920 - 1180, 1080 - 800));
    QApplication::processEvents();
    for (TraceTable* table : window->findChildren<TraceTable*>()) {
        // A table on a tab that is not shown need not have been laid out at the new width, so its
        // rows would prove nothing.
        if (!table->isVisible()) continue;
        QListView& rows = table->view();
        QStyleOptionViewItem option;
        for (int row = 0; row < table->model().rowCount(); ++row) {
            const QModelIndex index = table->model().index(row);
            // The delegate is asked afresh for the height, so a list that kept the heights of the
            // narrow layout fails on the rows that now wrap into fewer lines.
            EXPECT_EQ(rows.visualRect(index).height(), rows.itemDelegate()->sizeHint(option, index).height()) << row;
        }
    }
    window->resize(base);
    QApplication::processEvents();

    // Lines longer than their column, which wrap there rather than being cut.
    model->runConsole("help");
    model->runConsole("deck.A.volume = " + std::string(40, '1') +
                      " + nonsense_that_never_resolves(\"a long argument\")");
    AutomationLogLine logged;
    logged.id = 1;
    logged.runID = 3;
    logged.automation = "An automation with a name far too long for its column";
    logged.beat = 16;
    logged.kind = TraceKind::print;
    logged.text =
        "the filter opens over eight beats while the crossfader eases towards deck B and the echo "
        "feedback follows the same curve until the drop, then everything returns to where it was";
    // The line goes straight into the model with made-up ids, so the log gets a long name and a
    // long text without a run that prints them.
    model->append(logged);
    settle();
    for (StudioTab tab : {StudioTab::console, StudioTab::log, StudioTab::monitor}) {
        studio.setTab(tab);
        settle();
        if (tab == StudioTab::log)
            grabSizes(*window, "studio-panel-log");
        else
            grabBoth(*window, "studio-panel-" + toString(tab));
    }

    studio.setMode(StudioMode::presets);
    settle();
    grabBoth(*window, "studio-panel-presets");

    // A card's Open switches the studio to its editor from the card's own click.
    const std::size_t documents = model->documents().size();
    // The count is taken just before the click because the preset already has a document from the
    // start of the test; Open is expected to add another, not to return to that one.
    auto* open = window->findChild<QAbstractButton*>(QString::fromStdString("automation-preset-open-" + preset.name));
    ASSERT_NE(open, nullptr);
    QTest::mouseClick(open, Qt::LeftButton);
    settle();
    EXPECT_EQ(studio.mode(), StudioMode::editor);
    EXPECT_EQ(model->documents().size(), documents + 1);
    // Widgets given to deleteLater go only when their deferred delete event is delivered, so it is
    // sent explicitly before looking for the page. The button pointer must not be used after this.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window->findChild<QWidget*>("automation-presets"), nullptr) << "gone once the click is handled";
}

// The monitor's fifteen statistics in their 320-point column, at the minimum and the default
// window: every title stands whole on its line (the label face's small capitals, the title's own
// case), and a statistic that needs attention carries the warning triangle.
TEST_F(StudioPanelsGrab, theMonitorsStatisticTitlesStandWholeAndAWarningCarriesItsTriangle) {
    // Deck A is empty: the run fails at its first tick, a runtime error to warn about.
    ASSERT_TRUE(model->run(script("Fails", "    deck.A.play()"), "editor").empty());
    // The script starts without complaint and fails only when it runs, so some audio has to be
    // rendered first; the statistics are then refreshed before they are read.
    model->session().host().renderOffline(4800);
    model->refreshSlow();
    ASSERT_GE(model->schedulerStats().runtimeErrors, 1);
    view->studio().setTab(StudioTab::monitor);
    settle();
    const QSize base = window->size();
    // The second size adds 260 by 100, which makes the picture names end in 1180 and 1440.
    for (const QSize grown : {QSize(0, 0), QSize(1440 - 1180, 900 - 800)}) {
        window->resize(base + grown);
        settle();
        const std::string name = "studio-monitor-" + std::to_string(1180 + grown.width());
        const QList<QWidget*> cells = window->findChildren<QWidget*>("automation-monitor-stat");
        ASSERT_EQ(cells.size(), 15);
        auto* column = window->findChild<QScrollArea*>("automation-monitor-stats");
        ASSERT_NE(column, nullptr);
        std::vector<SymbolText*> warning;
        for (QWidget* cell : cells) {
            ASSERT_TRUE(cell->isVisible());
            // Only direct children count, so a text nested deeper in the cell is not taken for the
            // title; value(0) gives null on an empty list, which the next check catches.
            auto* title = cell->findChildren<PanelText*>(QString(), Qt::FindDirectChildrenOnly).value(0);
            ASSERT_NE(title, nullptr);
            EXPECT_LE(QFontMetrics(title->font()).horizontalAdvance(title->text()),
                      title->contentsRect().width())
                << name << ": " << title->text().toStdString();
            // A title can fit its own rectangle and still run out of the column, so its place is
            // also measured in the coordinates of the scroll area's viewport.
            const QRect shown(title->mapTo(column->viewport(), QPoint()), title->size());
            EXPECT_LE(shown.right(), column->viewport()->width())
                << name << ": " << title->text().toStdString();
            EXPECT_TRUE(cell->accessibleName().startsWith(title->text()))
                << cell->accessibleName().toStdString();
            // A cell may hold a symbol that is hidden, so only the visible ones count as warnings.
            if (auto* symbol = cell->findChild<SymbolText*>(); symbol && symbol->isVisible())
                warning.push_back(symbol);
        }
        ASSERT_EQ(warning.size(), 1u) << name << ": only the runtime errors warn";
        SymbolText* symbol = warning.front();
        EXPECT_TRUE(symbol->parentWidget()->accessibleName().startsWith("Runtime errors"));
        EXPECT_EQ(symbol->symbol(), "exclamationmark.triangle.fill");
        for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
            KOVA::setCurrentAppearance(appearance);
            settle();
            const QRect square(symbol->mapTo(window.get(), QPoint()), symbol->size());
            // The expected colour is read after the appearance is set, so each pass looks for that
            // appearance's own warning colour. A tenth of the square is enough, since the triangle
            // does not fill it: a 20 by 20 symbol needs 40 matching pixels.
            const int drawn = pixelsOf(window->grab().toImage(), square, KOVA::Palette::warning.current());
            EXPECT_GE(drawn, square.width() * square.height() / 10)
                << name << (appearance == Appearance::light ? " light" : " dark");
        }
        grabBoth(*window, name);
    }
    window->resize(base);
    settle();
}

}  // namespace
}  // namespace kova::test
