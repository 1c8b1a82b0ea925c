// The visual builder's screen over a real model (silent engine, library in a temporary folder)
// and the real studio state: driven through its widgets, found by identifier and accessible name.
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QSplitter>
#include <QTest>

#include "AutomationStudioTestSupport.h"
#include "automation/VisualBuilderTestGraphs.h"
#include "design/HighlightedSource.h"
#include "design/NumberField.h"
#include "design/SegmentedPicker.h"
#include "design/Symbols.h"
#include "features/automation/AutomationStudioView.h"
#include "features/automation/StudioControls.h"
#include "features/automation/builder/VBBlockList.h"
#include "features/automation/builder/VBCodegen.h"
#include "features/automation/builder/VBHeaderEditors.h"
#include "features/automation/builder/VBKindEditors.h"
#include "features/automation/builder/VBValueEditor.h"
#include "features/automation/builder/VisualBuilderState.h"
#include "features/automation/builder/VisualBuilderView.h"
#include "features/common/TokenLabel.h"
#include "library/LibraryStore.h"
#include "session/DJSession.h"

namespace kova::test {
namespace {

// A builder screen in a window of its own over a studio state of the fixture's model.
struct BuilderScreen : CanvasWindowFixture {
    std::unique_ptr<AutomationStudioState> studio;
    VisualBuilderView* view = nullptr;

    void SetUp() override {
        CanvasWindowFixture::SetUp();
        studio = std::make_unique<AutomationStudioState>(*model);
    }
    void TearDown() override {
        window.reset();
        studio.reset();
        CanvasWindowFixture::TearDown();
    }
    VisualBuilderState& builder() { return studio->builder(); }
    void build(QSize size = {1000, 760}) {
        view = showInWindow(size, [&](QWidget* parent) { return new VisualBuilderView(*model, *studio, parent); });
        settle();
    }
    void settle() {
        for (int round = 0; round < 3; ++round) {
            model->drainTasks();
            QCoreApplication::sendPostedEvents();
            QApplication::processEvents();
        }
    }
    template <typename T = QWidget>
    T* get(const QString& name) const {
        T* found = window->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    void click(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }
    // The action of a menu with this text, at its top level or in a submenu.
    static QAction* item(QMenu* menu, const QString& text) {
        for (QAction* action : menu->actions()) {
            if (action->text() == text) return action;
            if (action->menu() != nullptr)
                if (QAction* inner = item(action->menu(), text)) return inner;
        }
        return nullptr;
    }
    void add(VBBlockList* list, const QString& title) {
        QAction* action = item(list->addMenu(), title);
        ASSERT_NE(action, nullptr) << title.toStdString();
        action->trigger();
        settle();
    }
    VBBlockView* card(const UUID& id) const { return find(view->blocks(), id); }
    static VBBlockView* find(VBBlockList* list, const UUID& id) {
        if (VBBlockView* found = list->card(id)) return found;
        for (VBBlockView* view : list->cards())
            for (VBBlockList* nested : view->findChildren<VBBlockList*>())
                if (VBBlockView* found = nested->card(id)) return found;
        return nullptr;
    }
    template <typename Editor>
    Editor* editorOf(const UUID& id) const {
        VBBlockView* shown = card(id);
        EXPECT_NE(shown, nullptr);
        return shown == nullptr ? nullptr : dynamic_cast<Editor*>(shown->editor());
    }
    const VBBlock& top(std::size_t i) { return builder().graph().blocks.at(i); }
    std::string source() { return builder().source(); }
};

// The studio in builder mode holding the imported worked example and one set-parameter block, at
// the default and the minimum window.
TEST_F(BuilderScreen, theStudioInBuilderModeHoldingTheWorkedExample) {
    for (QSize size : {QSize(1440, 826), QSize(1180, 726)}) {
        const QUuid doc = model->newDocument("Example", VBCodegen::source(exampleGraph()), ScriptRecord::Origin::user);
        auto* studioView = showInWindow(size, [&](QWidget* parent) { return new AutomationStudioView(*model, parent); });
        settle();
        studioView->studio().setMode(StudioMode::builder);
        settle();
        auto* builderView = qobject_cast<VisualBuilderView*>(studioView->centre());
        ASSERT_NE(builderView, nullptr);
        model->setActiveDocumentID(doc);
        click(builderView->importButton());
        EXPECT_EQ(VBTree::count(studioView->studio().builder().graph().blocks), 10);
        QAction* setParam = item(builderView->blocks()->addMenu(), "Mixer Action (Set Parameter)");
        ASSERT_NE(setParam, nullptr);
        setParam->trigger();
        settle();
        grabBoth(*window, "studio-builder-" + std::to_string(size.width()));
        window.reset();
        settle();
    }
}

}  // namespace
}  // namespace kova::test
