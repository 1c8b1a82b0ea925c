/*
 * Tests the rules, live preview, saving and on-screen form of a smart crate being edited. The
 * draft lives in the library controller: tests change it there or by typing into widgets, start a
 * preview that answers later through a callback, and then read the controller's preview or the
 * store. Results arrive only while events are processed, so each step that depends on one pumps
 * the event loop until a condition holds. Widgets are found by object name, and a rule's names
 * carry its zero-based position.
 */
#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include "LibraryTestSupport.h"
#include "app/support/GrabPng.h"
#include "app/support/WarningSymbol.h"
#include "design/DesignTokens.h"
#include "design/SymbolNote.h"
#include "features/library/LibraryView.h"
#include "features/library/crates/LibrarySmartCrateEditor.h"
#include "features/library/crates/LibrarySmartCrates.h"
#include "support/HangLimit.h"

namespace kova {
namespace {

using F = SmartRule::Field;
using C = SmartRule::Comparison;

TEST(SmartRuleChangeTest, fieldComparisonAndFlagChanges) {
    // Each case applies one change to a copy of its start rule. The whole rule is compared
    // afterwards, so a member that should have stayed untouched is checked as well.
    struct Case {
        const char* name;
        SmartRule start;
        std::function<void(SmartRule&)> change;
        SmartRule want;
    };
    // Whether the value survives depends on the kinds of the two fields. Tempo to rating is number
    // to number, so 120 and 128 both stay. Tempo to genre crosses kinds, so the value is emptied,
    // and the comparison "between" then takes its upper value from the emptied one, giving two
    // empty strings. Turning a flag to no from "not equals true" must yield "equals false",
    // because changing the value alone would leave a double negative that means yes.
    const std::vector<Case> cases{
        {"same kind keeps all", SmartRule(F::bpm, C::between, "120", "128"),
         [](SmartRule& r) { SmartRuleChange::pickField(r, F::rating); }, SmartRule(F::rating, C::between, "120", "128")},
        {"text keeps between, copies the emptied value", SmartRule(F::bpm, C::between, "120", "128"),
         [](SmartRule& r) { SmartRuleChange::pickField(r, F::genre); }, SmartRule(F::genre, C::between, "", "")},
        {"flag from text", SmartRule(F::genre, C::contains, "house"),
         [](SmartRule& r) { SmartRuleChange::pickField(r, F::favorite); }, SmartRule(F::favorite, C::equals, "true")},
        {"flag to flag keeps the value", SmartRule(F::favorite, C::equals, "false"),
         [](SmartRule& r) { SmartRuleChange::pickField(r, F::analysed); }, SmartRule(F::analysed, C::equals, "false")},
        {"tag to text keeps equals, empties", SmartRule(F::tag, C::equals, "vocal"),
         [](SmartRule& r) { SmartRuleChange::pickField(r, F::genre); }, SmartRule(F::genre, C::equals, "")},
        {"number to text: contains stays out", SmartRule(F::bpm, C::greaterThan, "120"),
         [](SmartRule& r) { SmartRuleChange::pickField(r, F::tag); }, SmartRule(F::tag, C::equals, "")},
        {"between copies the value", SmartRule(F::bpm, C::equals, "124"),
         [](SmartRule& r) { SmartRuleChange::pickComparison(r, C::between); }, SmartRule(F::bpm, C::between, "124", "124")},
        {"between keeps an upper value", SmartRule(F::bpm, C::between, "120", "130"),
         [](SmartRule& r) { SmartRuleChange::pickComparison(r, C::between); }, SmartRule(F::bpm, C::between, "120", "130")},
        {"other comparison drops the upper value", SmartRule(F::bpm, C::between, "120", "130"),
         [](SmartRule& r) { SmartRuleChange::pickComparison(r, C::lessThan); }, SmartRule(F::bpm, C::lessThan, "120")},
        {"switch to no", SmartRule(F::favorite, C::notEquals, "true"),
         [](SmartRule& r) { SmartRuleChange::setFlag(r, false); }, SmartRule(F::favorite, C::equals, "false")},
    };
    for (const auto& c : cases) {
        SmartRule rule = c.start;
        c.change(rule);
        EXPECT_EQ(rule, c.want) << c.name;
    }
    // Flag words are matched without regard to case, but surrounding blanks are not trimmed, so "
    // yes" reads as no.
    EXPECT_TRUE(SmartRuleText::flagIsYes("YES"));
    EXPECT_TRUE(SmartRuleText::flagIsYes("On"));
    EXPECT_FALSE(SmartRuleText::flagIsYes(" yes"));
    // The same comparison is worded by the kind of value it applies to: text is ordered, numbers
    // are measured.
    EXPECT_EQ(SmartRuleText::title(C::greaterThan, SmartRuleText::ValueKind::text), "comes after");
    EXPECT_EQ(SmartRuleText::title(C::greaterThan, SmartRuleText::ValueKind::number), "is more than");
}

// The two references point into the rig, so the rig has to stay declared before them: members are
// initialised in declaration order. GoogleTest builds a new fixture for each test, so tracks,
// crates and drafts do not carry over from one test to the next.
struct SmartEditorTest : ::testing::Test {
    test::LibraryRig rig;
    LibraryController& c = *rig.controller;
    AppModel& model = *rig.model;

    // Starts one preview of the current draft and pumps events until its callback has run. True
    // means the result was taken over, false that it was dropped; a wait that times out fails the
    // expectation and returns false too.
    bool refresh() {
        std::optional<bool> applied;
        LibrarySmartEditor::refreshPreview(c, rig.shared(), [&](bool a) { applied = a; });
        EXPECT_TRUE(test::waitUntil([&] {
            QCoreApplication::processEvents();
            return applied.has_value();
        }));
        return applied.value_or(false);
    }
    // Needs an open draft, since it dereferences it. The rule gets a new id at each call, so
    // setting an equal rule again still makes a different draft, which the test of late results
    // relies on.
    void onlyRule(SmartRule rule) {
        auto draft = *c.smartDraft();
        draft.rules = {SmartRuleDraft{QUuid::createUuid(), rule}};
        c.setSmartDraft(draft);
    }
    void addTracks(int n, const std::string& genre) {
        // Read once ahead of the loop so the titles run on by one: starting at 5, two tracks are
        // named T5 and T6.
        const auto before = rig.nextTrack;
        for (int i = 0; i < n; ++i) {
            auto id = rig.addTrack("T" + std::to_string(before + i));
            // The track is read back and written again because the genre is set on the stored
            // record, not when the track is added.
            Track t = *rig.store().track(id);
            t.genre = genre;
            rig.store().upsertTrack(t);
        }
    }
};

TEST_F(SmartEditorTest, previewCountsAndSamplesAndDropsLateResults) {
    // One more than the sample holds, so the count (201) and the sample size (200) must differ. A
    // count taken from the sample would give 200.
    addTracks(201, "House");
    addTracks(1, "Dub");
    c.newSmartCrate();
    onlyRule(SmartRule(F::genre, C::equals, "House"));
    EXPECT_TRUE(refresh());
    EXPECT_EQ(c.smartPreview().count, 201);
    EXPECT_EQ(c.smartPreview().sample.size(), 200u);
    onlyRule(SmartRule(F::genre, C::equals, "Dub"));
    EXPECT_TRUE(refresh());
    EXPECT_EQ(c.smartPreview().count, 1);
    // No match is still a result that is applied, unlike a dropped one: refresh returns true and
    // the count goes to 0.
    onlyRule(SmartRule(F::genre, C::equals, "Jazz"));
    EXPECT_TRUE(refresh());
    EXPECT_EQ(c.smartPreview().count, 0);

    // A result for an older draft (the same rules under a new rule id) and one for a closed
    // editor are dropped.
    std::optional<bool> late;
    // No events are pumped between this request and the change of draft below it, so the answer is
    // handled only when the draft it was asked for is already replaced.
    LibrarySmartEditor::refreshPreview(c, rig.shared(), [&](bool a) { late = a; });
    onlyRule(SmartRule(F::genre, C::equals, "Jazz"));
    ASSERT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        return late.has_value();
    }));
    EXPECT_FALSE(*late);
    // Cleared so that the next wait ends on the second callback and not at once on the answer left
    // by the first.
    late.reset();
    LibrarySmartEditor::refreshPreview(c, rig.shared(), [&](bool a) { late = a; });
    // Clearing the draft closes the editor. The callback must still run, with false, or a caller
    // waiting for it would hang.
    c.setSmartDraft(std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        return late.has_value();
    }));
    EXPECT_FALSE(*late);
}

// The preview of 200 tracks reads as a table of the rows on screen, any row's cell reached by row
// and column, named by what it shows and described by its column's title.
TEST_F(SmartEditorTest, previewReadsAsATableOfTheRowsOnScreen) {
    // More than the 200 rows the preview holds, so the table's length is the sample's and not the
    // library's.
    addTracks(230, "House");
    c.newSmartCrate();
    onlyRule(SmartRule(F::genre, C::equals, "House"));
    // Built on the fixture's own controller, so the preview that refresh() brings in is the one
    // this editor's table shows.
    LibrarySmartCrateEditor editor(model, c);
    editor.resize(700, 500);
    editor.show();
    EXPECT_TRUE(refresh());
    auto* table = editor.findChild<QTableView*>("library-smart-preview");
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->model()->rowCount(), 200);
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(table);
    ASSERT_NE(element->tableInterface(), nullptr);
    EXPECT_EQ(element->tableInterface()->rowCount(), 200);
    EXPECT_EQ(element->tableInterface()->columnCount(), 6);
    // Whole rows that fit the viewport, plus one for a row cut off at the bottom: a height of 100
    // with rows of 30 gives 3 + 1 = 4.
    const int shownRows = table->viewport()->height() / table->verticalHeader()->defaultSectionSize() + 1;
    // Six column headers come first, then the visible rows. Exposing each cell of all 200 rows
    // would give 1200 children and break this bound.
    EXPECT_LE(element->childCount(), 6 + shownRows) << "the headers and the rows on screen";
    EXPECT_EQ(element->child(0)->text(QAccessible::Name), "Title");
    // Children 0 to 5 are the headers, so 6 is the first row.
    EXPECT_EQ(element->child(6)->role(), QAccessible::Row);
    // Row 199 is the last one and far below the viewport, so it is not among the children, yet the
    // table interface must still hand out its cell.
    QAccessibleInterface* last = element->tableInterface()->cellAt(199, 0);
    EXPECT_EQ(last->text(QAccessible::Name), table->model()->index(199, 0).data().toString());
    EXPECT_EQ(last->text(QAccessible::Description), "Title");
    EXPECT_EQ(element->tableInterface()->cellAt(199, 4)->text(QAccessible::Name), "House");
}

TEST_F(SmartEditorTest, numbersWithACommaAreValidAndLettersAreRefused) {
    addTracks(2, "House");
    c.newSmartCrate();
    onlyRule(SmartRule(F::bpm, C::greaterThan, "120,5"));
    // The return value is left unused here: what matters is whether the preview ends with an
    // error.
    refresh();
    EXPECT_FALSE(c.smartPreview().error);
    onlyRule(SmartRule(F::bpm, C::greaterThan, "fast"));
    refresh();
    // Asserted and not merely expected, because the next line dereferences the error.
    ASSERT_TRUE(c.smartPreview().error);
    EXPECT_NE(c.smartPreview().error->find("Invalid argument: "), std::string::npos);
}

// The preview's read failing (the store, closed, refuses it) shows the store's reason, no count
// of matching tracks, and Save stays off: a failed read is no empty smart crate.
TEST_F(SmartEditorTest, aPreviewWhoseReadFailsShowsTheReasonNotNoMatch) {
    addTracks(2, "House");
    c.newSmartCrate();
    onlyRule(SmartRule(F::genre, C::contains, "House"));
    // A preview with the store open comes first and counts 2, so the failure further down can only
    // come from closing it.
    refresh();
    EXPECT_EQ(c.smartPreview().count, 2);
    rig.store().close();
    // "Hous" would still match both tracks, so a working read would give 2 again. The error
    // therefore cannot be mistaken for rules that match nothing.
    onlyRule(SmartRule(F::genre, C::contains, "Hous"));
    refresh();
    EXPECT_EQ(c.smartPreview().error, "The library is closed.");
    // The rows of the earlier, successful preview must go as well, or they would stand beside the
    // error as if they belonged to it.
    EXPECT_TRUE(c.smartPreview().sample.empty());
}

TEST_F(SmartEditorTest, saveNewEditedDeletedAndBlank) {
    QSignalSpy notices(&model, &AppModel::noticeAnnounced);
    c.newSmartCrate();
    auto draft = *c.smartDraft();
    draft.name = " \t\u00A0\u3000";  // Unicode spaces are blanks too
    c.setSmartDraft(draft);
    LibrarySmartEditor::save(c, model);
    // The check has to stop the test here, since last() on an empty spy is not valid.
    ASSERT_FALSE(notices.isEmpty());
    EXPECT_EQ(notices.last().at(0).toString(), "Give the smart crate a name.");
    // A refused save leaves the draft open, so nothing entered is lost.
    EXPECT_TRUE(c.smartDraft());

    // Unicode blanks at both ends are trimmed on saving: an em space before and a no-break space
    // after leave "Warm".
    draft.name = "\u2003Warm\u00A0";
    c.setSmartDraft(draft);
    // Taken just before saving, so the check below proves that one save raises the revision by
    // exactly one.
    const auto revision = model.libraryRevision();
    LibrarySmartEditor::save(c, model);
    EXPECT_FALSE(c.smartDraft());
    EXPECT_EQ(model.libraryRevision(), revision + 1);
    const auto crates = rig.store().smartCrates();
    ASSERT_EQ(crates.size(), 1u);
    EXPECT_EQ(crates[0].name, "Warm");
    // Saving a new crate also moves the library to it, so the user sees its tracks.
    EXPECT_EQ(model.libraryScope(), TrackQuery::Scope(TrackQuery::SmartCrate{crates[0].id}));

    SmartCrate stored = crates[0];
    // The sort index is set in the store only and is not something the test edits in the draft.
    // Saving a new name must carry it through and not reset it to a default.
    stored.sortIndex = 7;
    rig.store().updateSmartCrate(stored);
    c.editSmartCrate(stored);
    draft = *c.smartDraft();
    draft.name = "Warmer";
    c.setSmartDraft(draft);
    LibrarySmartEditor::save(c, model);
    EXPECT_EQ(rig.store().smartCrate(stored.id)->sortIndex, 7);
    EXPECT_EQ(rig.store().smartCrate(stored.id)->name, "Warmer");

    c.editSmartCrate(*rig.store().smartCrate(stored.id));
    // The crate goes while its editor is open. Saving must then report it as missing and keep the
    // draft, not close as though it had been stored.
    rig.store().deleteSmartCrate(stored.id);
    LibrarySmartEditor::save(c, model);
    EXPECT_EQ(notices.last().at(0).toString(), "Not found: smart crate");
    EXPECT_TRUE(c.smartDraft());
}

// The library screen goes at every visit to another section: a smart crate being edited comes
// back in its editor with what was typed, on the library screen only (the Studio's compact
// library shows no editor and leaves it be).
TEST_F(SmartEditorTest, aSmartCrateBeingEditedComesBackOnTheNextVisit) {
    // Declared outside the block so that it outlives the first view and can be compared with what
    // the next one brings back.
    std::optional<SmartCrateDraft> left;
    {
        LibraryView view(model, false);
        view.resize(1180, 800);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, test::hangLimitMs()));
        view.controller().newSmartCrate();
        QCoreApplication::processEvents();
        auto* name = view.findChild<QLineEdit*>("library-smart-name");
        ASSERT_TRUE(name);
        name->setFocus();
        // Selecting everything makes the typed name replace the default one. The value field below
        // is not selected, so its digit is added to the default value.
        name->selectAll();
        QTest::keyClicks(name, "Warm-up");
        auto* value = view.findChild<QLineEdit*>("library-smart-rule-0-value");
        ASSERT_TRUE(value);
        value->setFocus();
        QTest::keyClicks(value, "5");
        left = view.controller().smartDraft();
        ASSERT_TRUE(left);
        ASSERT_EQ(left->name, "Warm-up");
    }
    {
        // Opened between the two visits on purpose: the compact library must neither show the
        // draft nor use it up before the full view returns.
        LibraryView studio(model, true);
        EXPECT_FALSE(studio.controller().smartDraft());
    }
    LibraryView view(model, false);
    view.resize(1180, 800);
    view.show();
    QCoreApplication::processEvents();
    // Compares the whole draft, not only the name.
    EXPECT_EQ(view.controller().smartDraft(), left);
    auto* name = view.findChild<QLineEdit*>("library-smart-name");
    ASSERT_TRUE(name);
    EXPECT_TRUE(name->isVisible());
    EXPECT_EQ(name->text(), "Warm-up");
    EXPECT_EQ(view.findChild<QLineEdit*>("library-smart-rule-0-value")->text(), QString::fromStdString(left->rules[0].rule.value));
}

// Return anywhere in the editor confirms, as its default button: typed in a rule's value field it
// saves the crate with what was typed; while the preview shows the rules refused, it does nothing.
TEST_F(SmartEditorTest, returnInTheEditorConfirmsUnlessThePreviewShowsAnError) {
    addTracks(3, "House");
    struct Case {
        const char* field;
        const char* typed;
        // Whether Return should save. The last case types letters into a number field, so the
        // preview refuses the rule and Return must leave everything as it was.
        bool saves;
    };
    for (const Case& k :
         {Case{"library-smart-rule-0-value", "118", true}, Case{"library-smart-rule-0-upper", "131", true},
          Case{"library-smart-name", "Warm-up", true}, Case{"library-smart-rule-0-value", "fast", false}}) {
        SCOPED_TRACE(std::string(k.field) + " " + k.typed);
        // The rig is shared by all four cases, so crates saved by an earlier one are removed
        // first. Otherwise the check for exactly one stored crate would count them too.
        for (const SmartCrate& crate : rig.store().smartCrates()) rig.store().deleteSmartCrate(crate.id);
        LibraryView view(model, false);
        view.resize(1180, 800);
        view.show();
        view.activateWindow();
        // Key events reach the focused field only in an active window, so activation is requested
        // and then waited for before any typing.
        QApplication::setActiveWindow(&view);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view, test::hangLimitMs()));
        view.controller().newSmartCrate();
        QCoreApplication::processEvents();
        // The upper field is looked up right after a new crate is started, so the rule a new crate
        // begins with has to be a "between" one.
        auto* field = view.findChild<QLineEdit*>(k.field);
        ASSERT_TRUE(field);
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, k.typed);
        // Pressed once the preview has caught up with the rule typed.
        ASSERT_TRUE(test::waitUntil([&] {
            QCoreApplication::processEvents();
            const SmartCratePreview& preview = view.controller().smartPreview();
            // For a case that saves, this waits for no error and an enabled button; for "fast" it
            // waits for an error and a disabled one. Pressing Return earlier would test the state
            // before the typed rule was checked.
            return preview.error.has_value() != k.saves &&
                   view.findChild<QPushButton*>("library-smart-save")->isEnabled() == k.saves;
        }));
        // Copied before Return is pressed, because a successful save clears the draft.
        const std::optional<SmartCrateDraft> typed = view.controller().smartDraft();
        ASSERT_TRUE(typed);
        // Sent to the window and not to the field, so that it travels the way a real key press
        // does, through the focused widget and on to the default button.
        QTest::keyClick(view.windowHandle(), Qt::Key_Return);
        QCoreApplication::processEvents();
        const std::vector<SmartCrate> stored = rig.store().smartCrates();
        if (!k.saves) {
            EXPECT_EQ(view.controller().smartDraft(), typed) << "the editor closed";
            EXPECT_TRUE(stored.empty());
            continue;
        }
        EXPECT_FALSE(view.controller().smartDraft()) << "the editor stayed open";
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].name, typed->name);
        ASSERT_EQ(stored[0].rules.size(), 1u);
        EXPECT_EQ(stored[0].rules[0], typed->rules[0].rule);
    }
}

TEST_F(SmartEditorTest, typingInARuleValueKeepsTheFieldAndItsFocus) {
    addTracks(3, "House");
    LibraryView view(model, false);
    view.resize(1180, 800);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, test::hangLimitMs()));
    auto& controller = view.controller();
    controller.newSmartCrate();
    QCoreApplication::processEvents();
    // The form opens at its natural height, not squeezed into a strip that scrolls.
    auto* scroll = view.findChild<QWidget*>("library-smart-editor")->findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
    // The form takes its natural height up to a limit of 330: a hint of 200 gives 200, one of 400
    // gives 330.
    EXPECT_EQ(scroll->height(), std::min(330, scroll->widget()->sizeHint().height()));
    auto* value = view.findChild<QLineEdit*>("library-smart-rule-0-value");
    ASSERT_TRUE(value);
    value->setFocus();
    QTest::keyClicks(value, "5");
    // The new rule starts with 120 and the typed 5 lands at its end, giving 1205.
    EXPECT_EQ(controller.smartDraft()->rules[0].rule.value, "1205");
    // The pointer must be the same: rebuilding the row on each edit of the draft would replace the
    // field under the user's hands and lose focus and cursor.
    EXPECT_EQ(view.findChild<QLineEdit*>("library-smart-rule-0-value"), value);
    EXPECT_TRUE(value->hasFocus());
    EXPECT_FALSE(view.findChild<QWidget*>("library-inspector")->isVisible());
    ASSERT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        // The wait also asks for no error, so an empty count from a failed read does not pass as
        // "no track this fast".
        return controller.smartPreview().count == 0 && !controller.smartPreview().error &&
               controller.smartDraft()->rules[0].rule.value == "1205";
    }));
    // Removing the first rule renumbers the next one.
    LibrarySmartEditor::addRule(controller);
    auto* second = view.findChild<QLineEdit*>("library-smart-rule-1-value");
    ASSERT_TRUE(second);
    QTest::mouseClick(view.findChild<QWidget*>("library-smart-rule-0-remove"), Qt::LeftButton);
    QCoreApplication::processEvents();
    // The surviving row's widget is kept and takes over the name of position 0; it is not made
    // anew.
    EXPECT_EQ(view.findChild<QLineEdit*>("library-smart-rule-0-value"), second);
    // Object names count from 0 but the spoken label counts from 1, so the rule at position 0
    // reads "Rule 1".
    EXPECT_EQ(second->accessibleName(), "Rule 1 value");
    auto draft = *controller.smartDraft();
    // A piece from the middle of "House", so the match must be by containment: equality or a
    // prefix test would find none of the three.
    draft.rules[0].rule = SmartRule(F::genre, C::contains, "ous");
    controller.setSmartDraft(draft);
    // The grab shows the preview of the new rule: the three houses.
    ASSERT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        return controller.smartPreview().count == 3 && !controller.smartPreview().error;
    }));
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        KOVA::setCurrentAppearance(appearance);
        QCoreApplication::processEvents();
        EXPECT_FALSE(test::grabPng(view, appearance == Appearance::light ? "smart-editor-light" : "smart-editor-dark").empty());
    }
    // The appearance is not tied to this view, so the loop's last value is set explicitly for what
    // follows.
    KOVA::setCurrentAppearance(Appearance::dark);

    // Space on the remove of the only rule left: the focus goes to "Add Rule", not on down the
    // window.
    const QPointer<QWidget> onlyRemove = view.findChild<QWidget*>("library-smart-rule-0-remove");
    ASSERT_TRUE(onlyRemove);
    // The tab reason makes this the focus of a keyboard user, for whom it matters where the focus
    // lands next.
    onlyRemove->setFocus(Qt::TabFocusReason);
    // The button can be deleted together with its rule. The guarded pointer becomes null then, so
    // it is tested before use.
    ASSERT_TRUE(QTest::qWaitFor([&] { return onlyRemove && onlyRemove->hasFocus(); }, test::hangLimitMs()));
    QTest::keyClick(onlyRemove, Qt::Key_Space);
    ASSERT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        return controller.smartDraft() && controller.smartDraft()->rules.empty();
    }));
    ASSERT_NE(QApplication::focusWidget(), nullptr) << "the focus went nowhere";
    // Deleting a focused widget would let Qt pass the focus along the tab order; it has to stay
    // within the editor instead.
    EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), "library-smart-add-rule");
}

// A value the store refuses is reported beside "Live preview" with the warning triangle, across
// the bar's whole width and in at most the two lines its 30 points hold: a longer reason ends in
// "…" and is whole in the tooltip and the accessible name. Typed into the Tempo rule, at the
// minimum and the default window, in both appearances.
TEST_F(SmartEditorTest, aRefusedValueShowsItsReasonWithTheTriangleInTwoLinesAtMost) {
    addTracks(3, "House");
    LibraryView view(model, false);
    view.resize(1180, 800);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, test::hangLimitMs()));
    auto& controller = view.controller();
    controller.newSmartCrate();
    QCoreApplication::processEvents();
    auto* editor = view.findChild<LibrarySmartCrateEditor*>("library-smart-editor");
    ASSERT_TRUE(editor);
    // With no delay the preview starts without waiting for a pause in typing, which keeps the many
    // typed characters quick to test.
    editor->setPreviewDelay(std::chrono::milliseconds(0));
    auto* value = view.findChild<QLineEdit*>("library-smart-rule-0-value");
    ASSERT_TRUE(value);
    // Pins the assumption behind the cases below: words are refused only because the first rule
    // holds a number.
    ASSERT_EQ(controller.smartDraft()->rules[0].rule.field, F::bpm);

    // The phrase is 70 characters long, so three copies give 210, enough to cut 150 from. The cut
    // falls after two copies and ten more characters.
    const QString words =
        QString("one hundred and twenty eight or so whichever feels right on the night ").repeated(3);
    // Whether the reason needs a third line at the minimum window, and so ends in "…" there.
    const struct {
        const char* name;
        QString typed;
        // Both long cases have 150 characters, but only the one without spaces overflows at this
        // width: words can wrap at spaces, an unbroken run cannot.
        bool shortenedAt1180;
    } cases[] = {
        {"short", "fast", false},
        {"150-words", words.left(150), false},
        {"150-unbroken", QString("x").repeated(150), true},
    };
    // The loop variable hides the fixture's controller of the same name, so the body goes through
    // the local controller reference.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        value->setFocus();
        // Selects the text of the previous case so that typing replaces it.
        QTest::keyClick(value, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(value, c.typed);
        ASSERT_TRUE(test::waitUntil([&] {
            QCoreApplication::processEvents();
            const auto& error = controller.smartPreview().error;
            // The error must quote the full typed text. An error for a shorter beginning, such as
            // "fas" on the way to "fast", does not end the wait.
            return controller.smartDraft()->rules[0].rule.value == c.typed.toStdString() && error &&
                   QString::fromStdString(*error).contains(c.typed);
        }));
        const QString reason = QString::fromStdString(*controller.smartPreview().error);
        auto* error = view.findChild<SymbolNote*>("library-smart-error");
        ASSERT_TRUE(error) << "the reason is a label with its symbol";
        EXPECT_EQ(error->symbol(), "exclamationmark.triangle.fill");
        // The same label is laid out again at each size, so the shortening has to be worked out
        // anew on resizing.
        for (const QSize size : {QSize(1180, 800), QSize(1440, 900)}) {
            view.resize(size);
            QCoreApplication::processEvents();
            const std::string name =
                std::string("smart-error-") + c.name + "-" + std::to_string(size.width());
            QWidget* bar = error->parentWidget();
            ASSERT_TRUE(error->isVisible());
            EXPECT_EQ(error->accessibleName(), reason);
            EXPECT_LE(error->lines(error->width()).size(), 2) << name;
            EXPECT_TRUE(bar->rect().contains(error->geometry())) << name;
            // The reason has the bar up to its right inset: no empty half beside it.
            EXPECT_GE(error->geometry().right(), bar->width() - 12 - 2) << name;
            // The tooltip is there only when something is cut off; a reason shown whole has none.
            // The accessible name holds the full reason in both cases.
            EXPECT_EQ(error->toolTip(), error->shortened() ? reason : QString()) << name;
            // Shortening is fixed only for the narrower window. At 1440 the outcome is left open
            // and only the two-line limit is checked.
            if (size.width() == 1180) {
                EXPECT_EQ(error->shortened(), c.shortenedAt1180) << name;
            }
            test::expectWarningTriangleDrawn(view, *error, name);
        }
        // Back to the smaller size, so each case starts from the same layout.
        view.resize(1180, 800);
        QCoreApplication::processEvents();
    }
    KOVA::setCurrentAppearance(Appearance::dark);
}

}  // namespace
}  // namespace kova
