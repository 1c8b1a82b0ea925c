/*
 * Drives the script list's controller without showing any widget: a test builds it over the
 * fixture's model and studio state, calls it, then reads back the library, the open tabs, the mode
 * and the notices. Records are loaded when the controller is constructed and again when the
 * library revision, the sort or a filter changes. Scripts written straight through library()
 * therefore need raiseLibraryRevision() before the list shows them, while the controller's own
 * changes bring the reload with them. The last test checks the time format alone and needs no
 * fixture.
 */
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include "ScriptExplorerTestSupport.h"
#include "features/automation/explorer/ScriptExplorerController.h"
#include "features/library/shared/LibraryFormat.h"

namespace kova::test {
namespace {

using Sort = ScriptExplorerController::Sort;

struct ScriptExplorerControllerTest : ExplorerFixture {};

TEST_F(ScriptExplorerControllerTest, EmptyTextsFollowSearchAndFavourites) {
    ScriptExplorerController explorer(*model, *studio);
    EXPECT_EQ(explorer.emptyText(),
              "No saved script yet. Save the editor's script with Ctrl+S, or open a preset below.");
    library().createScript("Intro", "// a");
    // createScript writes to the library without telling the model, so the revision is raised by
    // hand. The reload happens within this call: the next line reads the records with no event
    // loop run between.
    model->raiseLibraryRevision();
    ASSERT_EQ(explorer.records().size(), 1U);
    EXPECT_EQ(explorer.emptyText(), "");

    // The only script is no favourite, so no row is left. With a filter on, the text speaks of no
    // match and not of an empty library.
    explorer.setFavouritesOnly(true);
    EXPECT_TRUE(explorer.records().empty());
    EXPECT_EQ(explorer.emptyText(), "No script matches.");
    explorer.setFavouritesOnly(false);
    explorer.setSearch("zzz");
    EXPECT_EQ(explorer.emptyText(), "No script matches.");
    explorer.setSearch("");
    EXPECT_EQ(explorer.records().size(), 1U);
    // The key joins revision, search, sort and favourites flag with bars; the empty search leaves
    // two bars side by side, so revision 5 would give "5||name|false".
    EXPECT_EQ(explorer.reloadKey(), std::to_string(model->libraryRevision()) + "||name|false");
}

TEST_F(ScriptExplorerControllerTest, DateOrderIsNewestFirstAndStableOnEqualTimes) {
    // Only the id, the name and the time differ between these records; the other fields keep their
    // defaults.
    auto record = [](std::int64_t id, const char* name, double at) {
        ScriptRecord r;
        r.id = id;
        r.name = name;
        r.updatedAt.secondsSinceReference = at;
        return r;
    };
    const std::vector<ScriptRecord> byName = {record(1, "A", 10), record(2, "B", 30), record(3, "C", 10),
                                              record(4, "D", 20)};
    // Time 30 comes first, then 20. A and C share 10 and keep their order from the input, which a
    // sort that isn't stable could swap.
    EXPECT_EQ(names(ScriptExplorerController::ordered(byName, Sort::date)),
              (std::vector<std::string>{"B", "D", "A", "C"}));
    EXPECT_EQ(names(ScriptExplorerController::ordered(byName, Sort::name)),
              (std::vector<std::string>{"A", "B", "C", "D"}));
}

// Reloads reorder, insert and remove rows by record id; nothing resets the model, and an index
// held on a row follows its record through a new order.
TEST_F(ScriptExplorerControllerTest, RowsUpdateInPlaceByID) {
    const ScriptRecord a = library().createScript("Alpha", "// 1");
    library().createScript("Beta", "// 2");
    ScriptExplorerController explorer(*model, *studio);
    ASSERT_EQ(explorer.records().size(), 2U);
    // In Fatal mode the tester aborts as soon as the model breaks a rule of Qt's model contract,
    // so it is attached before the first reorder, insert or removal.
    QAbstractItemModelTester tester(explorer.rows(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(explorer.rows(), &QAbstractItemModel::modelReset);
    QSignalSpy layouts(explorer.rows(), &QAbstractItemModel::layoutChanged);
    QSignalSpy changes(explorer.rows(), &QAbstractItemModel::dataChanged);
    // The spies start after the constructor's load, so the three loads counted at the end are the
    // sort, the raised revision and the search.
    QSignalSpy loads(&explorer, &ScriptExplorerController::recordsChanged);
    // A persistent index is moved along by the model when rows change; a plain QModelIndex would
    // go on meaning row 0.
    const QPersistentModelIndex alpha = explorer.rows()->index(0);

    explorer.setSort(Sort::date);
    EXPECT_EQ(names(explorer.records()), (std::vector<std::string>{"Beta", "Alpha"}));
    EXPECT_EQ(layouts.count(), 1);
    EXPECT_EQ(alpha.row(), 1);
    EXPECT_EQ(alpha.data(ScriptRowsModel::IDRole).toLongLong(), a.id);
    library().createScript("Gamma", "// 3");
    // A rename also renews the record's time, so the oldest script leads the date order as
    // "Omega". The one reload below thus covers an inserted row, a moved row and a changed name.
    library().renameScript(a.id, "Omega");
    model->raiseLibraryRevision();
    EXPECT_EQ(names(explorer.records()), (std::vector<std::string>{"Omega", "Gamma", "Beta"}));
    EXPECT_EQ(alpha.row(), 0);
    EXPECT_GE(changes.count(), 1);
    // The search ignores case, so "gam" finds "Gamma". The other two rows are removed one by one
    // and not by a reset, which is what makes the index held on Omega invalid.
    explorer.setSearch("gam");
    EXPECT_EQ(names(explorer.records()), (std::vector<std::string>{"Gamma"}));
    EXPECT_FALSE(alpha.isValid());
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(explorer.rows()->rowCount(), 1);
    EXPECT_EQ(loads.count(), 3) << "one signal per load, however many rows changed";
}

TEST_F(ScriptExplorerControllerTest, RenameAndTagsFollowTheLibraryAndTheOpenTab) {
    // This name is taken from the start, so a blank rename can't simply fall back to it.
    const ScriptRecord taken = library().createScript("Untitled", "// u");
    const ScriptRecord intro = library().createScript("Intro", "// intro");
    library().createScript("Outro", "// outro");
    ScriptExplorerController explorer(*model, *studio);
    model->open(intro);
    // The tab is copied, changed and set back, since the model hands its documents out as const.
    // The unsaved text must outlive every rename below.
    ScriptDocument edited = *documentFor(intro.id);
    edited.source = "// edited";
    model->setActiveDocument(edited);

    struct Case {
        std::string to;
        std::string stored;
    };
    // Blank text is trimmed to nothing and falls back to "Untitled", which is taken, so it becomes
    // "Untitled 2". "Outro" is taken too and becomes "Outro 2", while "  Build  " only loses its
    // spaces.
    for (const Case& c : {Case{"   ", "Untitled 2"}, Case{"Outro", "Outro 2"}, Case{"  Build  ", "Build"}}) {
        const std::int64_t revision = model->libraryRevision();
        // The record is read anew in each round, because the copy in intro still carries its first
        // name.
        explorer.rename(*library().script(intro.id), c.to);
        EXPECT_EQ(library().script(intro.id)->name, c.stored) << c.to;
        // One raise for each rename, so those who follow the revision reload once.
        EXPECT_EQ(model->libraryRevision(), revision + 1);
        // The pointer leads into the model's own list, so it is looked up again after the rename
        // and not kept across it.
        const ScriptDocument* tab = documentFor(intro.id);
        ASSERT_NE(tab, nullptr);
        EXPECT_EQ(tab->name, c.stored);
        EXPECT_EQ(tab->source, "// edited");
        EXPECT_TRUE(tab->hasUnsavedChanges());
    }
    EXPECT_EQ(library().script(taken.id)->name, "Untitled");

    // The split at commas gives "a", an empty part, "A" and "b" once trimmed. The empty part is
    // dropped, and "A" repeats "a" without regard to case, so the first spelling stays.
    explorer.setTags(*library().script(intro.id), "  a , , A,b");
    EXPECT_EQ(library().script(intro.id)->tags, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ScriptExplorerController::tagsText(*library().script(intro.id)), "a, b");
    explorer.setTags(*library().script(intro.id), "");
    EXPECT_TRUE(library().script(intro.id)->tags.empty());

    // The tab followed every change of the record's time: its save meets no conflict.
    model->setActiveDocumentID(documentFor(intro.id)->id);
    EXPECT_TRUE(model->saveActiveDocument());
    EXPECT_EQ(library().script(intro.id)->source, "// edited");
}

TEST_F(ScriptExplorerControllerTest, AFailedChangeShowsOneNoticeAndNothingElse) {
    const ScriptRecord gone = library().createScript("Gone", "// g");
    ScriptExplorerController explorer(*model, *studio);
    model->open(gone);
    library().deleteScript(gone.id);  // deleted elsewhere; the list still shows it
    const std::int64_t revision = model->libraryRevision();
    // Copies by value, so every step is compared with the state before the first call.
    const std::vector<ScriptDocument> documents = model->documents();
    const std::vector<ScriptRecord> rows = explorer.records();
    QSignalSpy notices(model.get(), &AppModel::noticeAnnounced);

    // The notice count must grow by exactly one at each step: a failed change is neither silent
    // nor reported twice.
    for (int step = 0; step < 4; ++step) {
        if (step == 0) explorer.rename(gone, "New");
        if (step == 1) explorer.setTags(gone, "x");
        if (step == 2) explorer.duplicate(gone);
        if (step == 3) explorer.toggleFavourite(gone);
        EXPECT_EQ(notices.count(), step + 1) << step;
        // rfind with position 0 can match only at the start, so this tests for a prefix and leaves
        // the rest of the text free.
        EXPECT_EQ(notice().rfind("Not found", 0), 0U) << notice();
        EXPECT_EQ(model->libraryRevision(), revision) << step;
        EXPECT_EQ(model->documents(), documents) << step;
        EXPECT_EQ(explorer.records(), rows) << step;
    }
}

TEST_F(ScriptExplorerControllerTest, DeleteClosesTheOpenTabAndLeavesUntitled) {
    const ScriptRecord only = library().createScript("Only", "// o");
    ScriptExplorerController explorer(*model, *studio);
    // The loop runs over a copy, because close() changes the model's list under it.
    for (const ScriptDocument& d : std::vector<ScriptDocument>(model->documents())) model->close(d.id);
    model->open(only);
    // Closing the last tab leaves an untitled one behind, as the end of this test shows, so a
    // second pass clears it. A tab without a record compares unequal to any id and is closed too.
    for (const ScriptDocument& d : std::vector<ScriptDocument>(model->documents()))
        if (d.recordID != only.id) model->close(d.id);
    ASSERT_EQ(model->documents().size(), 1U);

    explorer.remove(only);
    EXPECT_FALSE(library().script(only.id).has_value());
    ASSERT_EQ(model->documents().size(), 1U);
    EXPECT_EQ(model->documents().front().name, "Untitled");
    EXPECT_FALSE(model->documents().front().recordID.has_value());
    EXPECT_TRUE(explorer.records().empty());
}

TEST_F(ScriptExplorerControllerTest, DuplicateNumbersTheCopyAndKeepsTheMode) {
    const ScriptRecord intro = library().createScript("Intro", "// i", {"live"});
    // Taken names are compared without regard to case: "intro 2" blocks "Intro 2", and the copy
    // becomes "Intro 3".
    library().createScript("intro 2", "// i2");
    ScriptExplorerController explorer(*model, *studio);
    studio->setMode(StudioMode::builder);
    explorer.duplicate(intro);
    const std::optional<ScriptDocument> active = model->activeDocument();
    ASSERT_TRUE(active && active->recordID);
    EXPECT_EQ(active->name, "Intro 3");
    // The copy becomes the active tab, yet the mode stays, unlike open(), which goes to the
    // editor.
    EXPECT_EQ(studio->mode(), StudioMode::builder);
    EXPECT_EQ(explorer.records().size(), 3U);
}

TEST_F(ScriptExplorerControllerTest, FavouriteOnAnEditedTabKeepsItsTextAndSavesWithoutConflict) {
    const ScriptRecord intro = library().createScript("Intro", "// i");
    ScriptExplorerController explorer(*model, *studio);
    model->open(intro);
    ScriptDocument edited = *model->activeDocument();
    edited.source = "// changed";
    model->setActiveDocument(edited);

    // The flag is written to the library while the tab holds unsaved text. Neither that text nor
    // its unsaved mark may be lost, and the save below must still go through.
    explorer.toggleFavourite(intro);
    EXPECT_TRUE(library().script(intro.id)->favorite);
    EXPECT_EQ(model->activeDocument()->source, "// changed");
    EXPECT_TRUE(model->activeDocument()->hasUnsavedChanges());
    EXPECT_TRUE(model->saveActiveDocument());
    EXPECT_EQ(library().script(intro.id)->source, "// changed");
}

TEST_F(ScriptExplorerControllerTest, ActiveRowFollowsTheTabAndTheEditorMode) {
    const ScriptRecord intro = library().createScript("Intro", "// i");
    ScriptExplorerController explorer(*model, *studio);
    studio->setMode(StudioMode::presets);
    explorer.open(intro);
    EXPECT_EQ(studio->mode(), StudioMode::editor);
    EXPECT_TRUE(explorer.isActive(intro));
    const std::size_t tabs = model->documents().size();
    explorer.open(intro);
    EXPECT_EQ(model->documents().size(), tabs);
    // A row is active only when its script's tab is the active one and the studio is in editor
    // mode; here the tab is right and the mode is not.
    studio->setMode(StudioMode::builder);
    EXPECT_FALSE(explorer.isActive(intro));
    studio->setMode(StudioMode::editor);
    // Now the mode is right, but the new tab has become the active one.
    model->newDocument("Other", "// x", ScriptRecord::Origin::user);
    EXPECT_FALSE(explorer.isActive(intro));
}

TEST_F(ScriptExplorerControllerTest, NewScriptAndPresetsOpenUnsavedTabsInTheEditor) {
    ScriptExplorerController explorer(*model, *studio);
    studio->setMode(StudioMode::builder);
    explorer.newScript();
    EXPECT_EQ(studio->mode(), StudioMode::editor);
    EXPECT_EQ(model->activeDocument()->source, newScriptTemplate);

    const ScriptPreset& preset = *ScriptExplorerController::presets(PresetCategory::transitions).front();
    studio->setMode(StudioMode::presets);
    // The focus stays on the preset: a reader hears each new tab's name.
    QSignalSpy heard(model.get(), &AppModel::announced);
    explorer.openPreset(preset);
    explorer.openPreset(preset);
    EXPECT_EQ(studio->mode(), StudioMode::editor);
    ASSERT_EQ(heard.count(), 2);
    EXPECT_EQ(heard.at(1).at(0).toString().toStdString(), "Opened " + preset.name + " 2 in a new tab");
    const std::vector<ScriptDocument>& docs = model->documents();
    // Stops the test here if there are fewer than two tabs, as the unsigned size() - 2 below would
    // wrap round to a huge index.
    ASSERT_GE(docs.size(), 2U);
    EXPECT_EQ(docs[docs.size() - 2].name, preset.name);
    EXPECT_EQ(docs.back().name, preset.name + " 2");
    for (std::size_t i = docs.size() - 2; i < docs.size(); ++i) {
        EXPECT_TRUE(docs[i].hasUnsavedChanges());
        EXPECT_FALSE(docs[i].recordID.has_value());
        EXPECT_EQ(docs[i].origin, ScriptRecord::Origin::preset);
    }

    EXPECT_TRUE(explorer.isExpanded(PresetCategory::transitions));
    EXPECT_FALSE(explorer.isExpanded(PresetCategory::echo));
    explorer.toggleExpanded(PresetCategory::echo);
    explorer.toggleExpanded(PresetCategory::echo);
    EXPECT_FALSE(explorer.isExpanded(PresetCategory::echo));
    std::size_t total = 0;
    for (PresetCategory c : allPresetCategories) total += ScriptExplorerController::presets(c).size();
    // A preset left out of every category would make the sum fall short.
    EXPECT_EQ(total, PresetLibrary::all().size());
}

// The row and history times carry the year; each locale keeps its own clock.
TEST(ScriptTimeFormatTests, yearAndSecondsFollowTheLocale) {
    using S = LibraryFormat::Style;
    // LibraryDate counts from its own reference date, so that date's Unix time is taken off the
    // Unix seconds.
    const LibraryDate march5{1709674867.0 - LibraryDate::unixSecondsAtReference};  // 2024-03-05 21:41:07 UTC
    const std::string row = LibraryFormat::format(S::yearDayTime, march5, "en_US", "UTC");
    EXPECT_EQ(row.rfind("Mar 5, 2024", 0), 0U) << row;
    // The parts are looked for one by one, which leaves the spacing and punctuation between them
    // to the locale data.
    EXPECT_NE(row.find("9:41"), std::string::npos) << row;
    EXPECT_EQ(row.find("9:41:07"), std::string::npos) << row;
    EXPECT_NE(row.find("PM"), std::string::npos) << row;
    const std::string history = LibraryFormat::format(S::yearDayTimeSeconds, march5, "de_DE", "UTC");
    EXPECT_NE(history.find("2024"), std::string::npos) << history;
    EXPECT_NE(history.find("21:41:07"), std::string::npos) << history;
    // Without a locale and zone the text depends on defaults not set here, so only its presence is
    // checked.
    EXPECT_FALSE(LibraryFormat::format(S::yearDayTime, march5).empty());
}

}  // namespace
}  // namespace kova::test
