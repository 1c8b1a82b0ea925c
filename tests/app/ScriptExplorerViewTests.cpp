/*
 * Drives the explorer through its widgets, found by object name, and checks rows, dialogs and
 * texts together with the library, tabs and mode behind them. The view's first read of the library
 * runs in the background, so show() waits for it; later reloads are answered at once, and events
 * are run where widgets or focus have to catch up. Row widgets exist only near the viewport, so a
 * null view->row(id) can mean a script that is gone, filtered out or scrolled away.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include "AccessibleSupport.h"
#include "ScriptExplorerTestSupport.h"
#include "design/Buttons.h"
#include "design/NameField.h"
#include "design/SegmentedPicker.h"
#include "support/FreezeGuard.h"
#include "support/HangLimit.h"
#include "support/NulNames.h"

namespace kova::test {
namespace {

struct ScriptExplorerViewTest : ExplorerFixture {
    std::unique_ptr<ScriptExplorerView> view;

    // Shows the explorer and lets its first read of the library come in.
    ScriptExplorerView& show() {
        view = std::make_unique<ScriptExplorerView>(*model, *studio);
        view->resize(280, 700);
        view->show();
        settle();
        return *view;
    }
    void TearDown() override {
        // The view was built over the model and the studio state, so it has to be destroyed before
        // the fixture lets them go.
        view.reset();
        ExplorerFixture::TearDown();
    }
    // A missing widget is recorded as a failure, but the test runs on and the caller receives
    // null. For a widget that should be absent, call findChild directly, since this helper would
    // fail.
    template <typename T = QWidget>
    T* named(const QString& name) {
        T* found = view->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    QString visibleText(const QString& name) {
        auto* label = named<QLabel>(name);
        // isVisibleTo leaves aside whether the view itself is on screen. A hidden label gives an
        // empty string, so comparing with "" checks that no text is shown.
        return label && label->isVisibleTo(view.get()) ? label->text() : QString();
    }
    QPushButton* dialogButton(QDialog* dialog, const char* suffix) {
        // A dialog's buttons are named after the dialog itself plus "-confirm" or "-cancel", so
        // one helper serves all the dialogs.
        return dialog->findChild<QPushButton*>(dialog->objectName() + suffix);
    }
};

// A name pasted into the rename field holding a NUL, its text before the NUL naming another
// script: refused at the field with the reason, so the rename neither numbers "Solo" for ever
// (the window froze) nor makes a script of that name; the script keeps its own.
TEST_F(ScriptExplorerViewTest, ANamePastedWithANulIsRefusedAtTheRenameField) {
    show();
    library().createScript("Solo", "// solo");
    const ScriptRecord other = library().createScript("Other", "// other");
    model->raiseLibraryRevision();
    QDialog* rename = view->openRename(other);
    auto* field = rename->findChild<QLineEdit*>("automation-explorer-rename-field");
    ASSERT_NE(field, nullptr);
    pasteOver(field, nulQName("Solo", "Name"));
    // The refused paste leaves the old text in place, so the confirm below applies the name the
    // script already has.
    EXPECT_EQ(field->text(), "Other");
    EXPECT_EQ(NameField::lastRefusal(field).toStdString(), nulPasteRefusal);
    const FreezeGuard guard("renaming a script to a name pasted with a NUL");
    QTest::mouseClick(dialogButton(rename, "-confirm"), Qt::LeftButton);
    settle();
    // The list comes back in name order, not in the order of creation. Two entries show that no
    // extra script was made and that neither name was numbered.
    EXPECT_EQ(names(library().scripts()), (std::vector<std::string>{"Other", "Solo"}));
}

TEST_F(ScriptExplorerViewTest, FiltersAndTheClearButton) {
    show();
    EXPECT_EQ(visibleText("automation-explorer-empty"),
              "No saved script yet. Save the editor's script with Ctrl+S, or open a preset below.");
    EXPECT_TRUE(named("automation-explorer-presets")->isVisibleTo(view.get()));

    auto* favourites = named<ToggleChip>("automation-explorer-favourites");
    EXPECT_EQ(favourites->symbol(), "star");
    // The library is still empty here, so the filter changes only the wording: with a filter on,
    // the text says that nothing matches.
    QTest::mouseClick(favourites, Qt::LeftButton);
    EXPECT_EQ(visibleText("automation-explorer-empty"), "No script matches.");
    EXPECT_EQ(favourites->symbol(), "star.fill");
    QTest::mouseClick(favourites, Qt::LeftButton);
    EXPECT_EQ(favourites->symbol(), "star");

    const ScriptRecord intro = library().createScript("Intro", "// i");
    const ScriptRecord outro = library().createScript("Outro", "// o");
    model->raiseLibraryRevision();
    // The row is there without settle(): once the first read is in, a raised revision reloads the
    // list before the call returns.
    EXPECT_NE(view->row(intro.id), nullptr);
    EXPECT_EQ(visibleText("automation-explorer-empty"), "");

    auto* clear = named<QToolButton>("automation-explorer-search-clear");
    EXPECT_FALSE(clear->isVisibleTo(view.get()));
    // "out" is part of "Outro" but not of "Intro", so just one row stays.
    QTest::keyClicks(named<QLineEdit>("automation-explorer-search"), "out");
    EXPECT_TRUE(clear->isVisibleTo(view.get()));
    EXPECT_EQ(view->row(intro.id), nullptr);
    // Kept to compare addresses later: a row that was rebuilt for the same script would be a
    // different widget.
    ScriptRowButton* kept = view->row(outro.id);
    ASSERT_NE(kept, nullptr);
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_EQ(named<QLineEdit>("automation-explorer-search")->text(), "");
    EXPECT_FALSE(clear->isVisibleTo(view.get()));
    EXPECT_NE(view->row(intro.id), nullptr);
    EXPECT_EQ(view->row(outro.id), kept);  // the row's widget survived the reloads

    QTest::mouseClick(named<PickerSegment>("automation-explorer-sort-date"), Qt::LeftButton);
    EXPECT_EQ(view->controller().sort(), ScriptExplorerController::Sort::date);
    // Outro was created last, so it leads in date order; by name Intro would come first.
    EXPECT_EQ(view->controller().records().front().id, outro.id);
}

// A focused row whose script goes (deleted, or left out by the search) gives the focus to the
// row after it, else the row before it; a row kept keeps it.
TEST_F(ScriptExplorerViewTest, AFocusedRowThatGoesHandsTheFocusToItsNeighbour) {
    const ScriptRecord a = library().createScript("A", "// a");
    const ScriptRecord b = library().createScript("B", "// b");
    const ScriptRecord c = library().createScript("C", "// c");
    show();
    // Qt reports a focus widget only while a window of the application is active, so the focus
    // checks below need this wait.
    QApplication::setActiveWindow(view.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get(), hangLimitMs()));
    // A row's object name ends in its record id, which lets the focus be checked without holding a
    // pointer to a row that may be destroyed.
    const auto rowName = [](std::int64_t id) { return "automation-script-" + std::to_string(id); };
    const auto focused = [] {
        return QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none";
    };
    ASSERT_NE(view->row(b.id), nullptr);
    view->row(b.id)->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(focused(), rowName(b.id));
    struct Step {
        std::int64_t gone;
        std::int64_t focus;
    };
    // From A, B, C with the focus on B, deleting B hands it on to C. C is then the last row with
    // none after it, so deleting C sends the focus back to A.
    for (const Step& step : {Step{b.id, c.id}, Step{c.id, a.id}}) {
        SCOPED_TRACE(step.gone);
        library().deleteScript(step.gone);
        model->raiseLibraryRevision();
        settle();
        EXPECT_EQ(view->row(step.gone), nullptr);
        EXPECT_EQ(focused(), rowName(step.focus));
    }
    // The search narrowed so that the focused row's script is left out: the row left takes it.
    const ScriptRecord d = library().createScript("D", "// d");
    model->raiseLibraryRevision();
    settle();
    // A row added by a reload must not draw the focus away from the one that has it.
    ASSERT_EQ(focused(), rowName(a.id));
    // The search leaves out A, the focused row, and keeps D, so the focus has to move though no
    // script was deleted.
    view->controller().setSearch("D");
    settle();
    EXPECT_EQ(focused(), rowName(d.id));
}

// The first read of the library runs on the task pool. A search typed before it comes in is
// answered at once, and the older answer is dropped when it arrives.
TEST_F(ScriptExplorerViewTest, AFirstReadOvertakenByTheSearchIsDropped) {
    const ScriptRecord intro = library().createScript("Intro", "// i");
    const ScriptRecord outro = library().createScript("Outro", "// o");
    // Built by hand, because show() would wait for the very read that has to be still under way
    // here.
    view = std::make_unique<ScriptExplorerView>(*model, *studio);
    view->resize(280, 700);
    view->show();
    EXPECT_TRUE(view->controller().isLoading());
    EXPECT_EQ(visibleText("automation-explorer-empty"), "") << "no empty-list text before the list is read";
    QTest::keyClicks(named<QLineEdit>("automation-explorer-search"), "out");
    // The typed search was answered with a load of its own, which ends the loading state while the
    // first read is still out.
    EXPECT_FALSE(view->controller().isLoading());
    // Now the first read comes in. It was asked for without a search, so an Intro row below would
    // mean that it had replaced the newer answer.
    settle();
    EXPECT_EQ(names(view->controller().records()), std::vector<std::string>{"Outro"});
    EXPECT_EQ(view->row(intro.id), nullptr);
    EXPECT_NE(view->row(outro.id), nullptr);
}

TEST_F(ScriptExplorerViewTest, RowsMenuAndDialogsActOnTheirRecord) {
    const ScriptRecord intro = library().createScript("Intro", "// i", {"drop", "live set"});
    // Made as a favourite, which is why its menu offers to remove it from the favourites.
    const ScriptRecord outro = library().createScript("Outro", "// o", {}, true, ScriptRecord::Origin::ai);
    show();
    // Each tag gets its own "#" and a space parts them; a tag with a space inside stays whole, as
    // in "#live set".
    EXPECT_EQ(ScriptExplorerController::tagLine(intro), "#drop #live set");

    // The caller owns the menu that menuFor returns, so it is held in a unique_ptr.
    std::unique_ptr<QMenu> menu(view->menuFor(outro));
    QStringList items;
    for (QAction* action : menu->actions())
        if (!action->isSeparator()) items << action->text();
    EXPECT_EQ(items,
              (QStringList{"Open", "Rename\u2026", "Duplicate", "Remove from Favourites", "Edit Tags\u2026",
                           "Version History\u2026", "Export\u2026", "Delete\u2026"}));

    // Active highlight follows the tab and the editor mode.
    QTest::mouseClick(view->row(intro.id), Qt::LeftButton);
    EXPECT_TRUE(view->row(intro.id)->isActive());
    // The tab stays the same through both switches, so the highlight goes and comes back through
    // the mode alone.
    studio->setMode(StudioMode::presets);
    EXPECT_FALSE(view->row(intro.id)->isActive());
    studio->setMode(StudioMode::editor);
    EXPECT_TRUE(view->row(intro.id)->isActive());

    // The rename dialog renames the record it was opened for, even after the list changed.
    QDialog* rename = view->openRename(intro);
    auto* field = rename->findChild<QLineEdit*>("automation-explorer-rename-field");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), "Intro");
    field->setText("Warm-up");
    QTest::mouseClick(dialogButton(rename, "-confirm"), Qt::LeftButton);
    QApplication::processEvents();
    // One confirm has to reach three places: the stored record, the open tab and the row's text.
    EXPECT_EQ(library().script(intro.id)->name, "Warm-up");
    EXPECT_EQ(model->activeDocument()->name, "Warm-up");
    EXPECT_EQ(view->row(intro.id)->text(), "Warm-up");

    QDialog* tags = view->openTags(*library().script(outro.id));
    // outro was created without tags, so the field starts empty.
    EXPECT_EQ(tags->findChild<QLineEdit*>("automation-explorer-tags-field")->text(), "");
    tags->findChild<QLineEdit*>("automation-explorer-tags-field")->setText("  a , , A,b");
    QTest::mouseClick(dialogButton(tags, "-confirm"), Qt::LeftButton);
    EXPECT_EQ(library().script(outro.id)->tags, (std::vector<std::string>{"a", "b"}));

    QDialog* cancelled = view->openDelete(intro);
    QTest::mouseClick(dialogButton(cancelled, "-cancel"), Qt::LeftButton);
    EXPECT_TRUE(library().script(intro.id).has_value());
    QDialog* remove = view->openDelete(intro);
    // intro is the copy from before the rename, so the button still says "Intro" while the library
    // holds "Warm-up". The deletion goes by the id and still finds the record.
    EXPECT_EQ(dialogButton(remove, "-confirm")->text(), "Delete \"Intro\"");
    QTest::mouseClick(dialogButton(remove, "-confirm"), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(library().script(intro.id).has_value());
    EXPECT_EQ(view->row(intro.id), nullptr);
    // The deleted script's tab is closed along with it.
    EXPECT_EQ(documentFor(intro.id), nullptr);
}

TEST_F(ScriptExplorerViewTest, HeaderCommandsAndPresets) {
    show();
    studio->setMode(StudioMode::builder);
    QTest::mouseClick(named<QAbstractButton>("automation-explorer-import"), Qt::LeftButton);  // cancelled
    // The stub answers with no files, so nothing is imported, yet the click alone has brought the
    // editor forward.
    EXPECT_EQ(studio->mode(), StudioMode::editor);
    // Counted after the import, so the difference below comes from the New button alone.
    const std::size_t tabs = model->documents().size();
    QTest::mouseClick(named<QAbstractButton>("automation-explorer-new"), Qt::LeftButton);
    EXPECT_EQ(model->documents().size(), tabs + 1);
    // A new script starts without unsaved changes, unlike a tab opened from a preset, which is
    // marked unsaved at once.
    EXPECT_FALSE(model->activeDocument()->hasUnsavedChanges());

    const ScriptPreset& first = *ScriptExplorerController::presets(PresetCategory::transitions).front();
    auto* preset =
        named<QAbstractButton>(QStringLiteral("automation-preset-") + QString::fromStdString(first.name));
    EXPECT_EQ(preset->toolTip().toStdString(), first.summary + " Opens an editable copy.");
    // A folded category has no widgets for its presets. findChild is called directly because
    // named() would report the missing widget as a failure.
    EXPECT_EQ(
        view->findChild<QWidget*>(
            QStringLiteral("automation-preset-") +
            QString::fromStdString(ScriptExplorerController::presets(PresetCategory::echo).front()->name)),
        nullptr);
    QTest::mouseClick(preset, Qt::LeftButton);
    EXPECT_EQ(model->activeDocument()->name, first.name);

    // A header is expandable and folds open in place: the same header, now expanded.
    auto* echo = named<QAbstractButton>("automation-explorer-category-Echo");
    EXPECT_EQ(test::accessibleValue(echo), "collapsed");
    EXPECT_TRUE(test::accessibleState(echo).expandable);
    EXPECT_FALSE(test::accessibleState(echo).expanded);
    QTest::mouseClick(echo, Qt::LeftButton);
    QApplication::processEvents();
    // Comparing the pointers shows that the header was not rebuilt; a rebuilt one would lose the
    // keyboard focus on it.
    EXPECT_EQ(named<QAbstractButton>("automation-explorer-category-Echo"), echo);
    EXPECT_EQ(test::accessibleValue(echo), "expanded");
    EXPECT_TRUE(test::accessibleState(echo).expanded);
}

// Rows are widgets only near the viewport: a long library opens with a screenful of them, and
// scrolling makes the rows that come into view.
TEST_F(ScriptExplorerViewTest, RowsAreMadeAsTheyScrollIntoView) {
    std::vector<ScriptRecord> records;
    library().write([&](SQLiteDatabase&) {
        for (int i = 0; i < 400; ++i) {
            // Padding to three digits makes text order follow number order: "Script 007" sorts
            // before "Script 010", while unpadded "Script 10" would come before "Script 7". That
            // way the first and last records made are also the first and last rows.
            const std::string name = "Script " +
                                     std::string(i < 10    ? "00"
                                                 : i < 100 ? "0"
                                                           : "") +
                                     std::to_string(i);
            // Odd numbers get a tag and even ones none, which gives 200 rows of each kind for the
            // height check below.
            records.push_back(library().createScript(
                name, "// " + name, i % 2 ? std::vector<std::string>{"drop"} : std::vector<std::string>{}));
        }
    });
    show();
    ASSERT_EQ(view->controller().records().size(), 400u);
    auto* list = named<QScrollArea>("automation-explorer-list");
    auto* rows = named<ScriptRowList>("automation-explorer-rows");
    ASSERT_TRUE(list && rows);
    const auto made = [&] {
        // Counts the row widgets that exist, whether or not they can be seen, so rows that were
        // made and merely hidden would show up here.
        return view->findChildren<ScriptRowButton*>(QString(), Qt::FindChildrenRecursively).size();
    };
    EXPECT_LT(made(), 80) << "only the rows near the viewport are widgets";
    EXPECT_NE(view->row(records.front().id), nullptr);
    EXPECT_EQ(view->row(records.back().id), nullptr);
    // The list is as tall as every row, so the scroll bar spans the whole library.
    EXPECT_EQ(rows->height(),
              200 * ScriptRowButton::heightFor(records[0]) + 200 * ScriptRowButton::heightFor(records[1]));

    // The scroll range is set only once the layout has run. Scrolling to the maximum before that
    // would stop short of the last row.
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->verticalScrollBar()->maximum() > rows->height() / 2; },
                                  test::hangLimitMs()));
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    // Gives the list a turn to make the rows for its new position before they are asked for.
    QApplication::processEvents();
    ScriptRowButton* last = view->row(records.back().id);
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(last->isVisible());
    EXPECT_EQ(last->text(), "Script 399");
    // isVisible() is true even for a widget scrolled out of sight, so the row's rectangle is
    // mapped to the viewport and must overlap it.
    EXPECT_TRUE(list->viewport()->rect().intersects(
        QRect(last->mapTo(list->viewport(), QPoint(0, 0)), last->size())));
    EXPECT_EQ(view->row(records.front().id), nullptr) << "rows far above the viewport are let go";
    EXPECT_LT(made(), 80);

    // The header is the studio's 30-point pane header; the search well is padded 8 on both sides.
    EXPECT_EQ(named("automation-explorer-header")->height(), 30);
    auto* well = named("automation-explorer-search-row");
    EXPECT_EQ(well->height(), 26);
    EXPECT_EQ(well->layout()->contentsMargins(), QMargins(8, 0, 8, 0));
}

// Checks nothing by itself: it renders the explorer with a mix of favourites, tags and origins,
// then once more with no match.
TEST_F(ScriptExplorerViewTest, Grab) {
    library().createScript("Big room intro", "// 1", {"drop", "live set"}, true);
    library().createScript("Filter sweep outro", "// 2", {}, false, ScriptRecord::Origin::preset);
    const ScriptRecord ai = library().createScript("Echo out on the last phrase", "// 3", {"echo"}, false,
                                                   ScriptRecord::Origin::ai);
    show();
    view->resize(280, 726);
    // Opening the script makes its row the active one, so the picture includes the highlight.
    view->controller().open(ai);
    QApplication::processEvents();
    grabBoth(*view, "script-explorer");

    view->controller().setSearch("nothing here");
    QApplication::processEvents();
    grabBoth(*view, "script-explorer-no-match");
}

}  // namespace
}  // namespace kova::test
