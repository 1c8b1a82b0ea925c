#include <QAbstractButton>
#include <QListView>

#include "AutomationStudioTestSupport.h"
#include "features/automation/AutomationStudioView.h"
#include "features/automation/panels/TraceTable.h"
#include "script/tools/ScriptPresets.h"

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
    void settle() {
        for (int round = 0; round < 6; ++round) {
            model->drainTasks();
            view->studio().debugger().drain();
            QCoreApplication::sendPostedEvents();
            QApplication::processEvents();
        }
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
    studio.advanceDebugger(true);
    settle();
    studio.advanceDebugger(true);
    settle();
    ASSERT_TRUE(studio.debug());
    grabSizes(*window, "studio-panel-debugger");
    // Grown to a full-HD screen's room, every trace row is as tall as its event wraps there.
    const QSize base = window->size();
    window->resize(base + QSize(1920 - 1180, 1080 - 800));
    QApplication::processEvents();
    for (TraceTable* table : window->findChildren<TraceTable*>()) {
        if (!table->isVisible()) continue;
        QListView& rows = table->view();
        QStyleOptionViewItem option;
        for (int row = 0; row < table->model().rowCount(); ++row) {
            const QModelIndex index = table->model().index(row);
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
    auto* open = window->findChild<QAbstractButton*>(QString::fromStdString("automation-preset-open-" + preset.name));
    ASSERT_NE(open, nullptr);
    QTest::mouseClick(open, Qt::LeftButton);
    settle();
    EXPECT_EQ(studio.mode(), StudioMode::editor);
    EXPECT_EQ(model->documents().size(), documents + 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window->findChild<QWidget*>("automation-presets"), nullptr) << "gone once the click is handled";
}

}  // namespace
}  // namespace kova::test
