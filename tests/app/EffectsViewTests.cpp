/*
 * Drives the whole effects screen in a window, by clicks, keys, menu actions and direct calls, and
 * checks both what it shows and what the engine and the chain library hold afterwards. A test
 * usually fills the racks through engine(), calls build(), acts, and then compares. Three delays
 * shape the order of steps: engine changes made behind the view need refresh(), menus are filled
 * by their rebuild calls before they are read, and saves and deletes finish only after
 * settleStore(). Removed cards are also deleted late, which the tests on card buttons rely on.
 */
#include <QAccessible>
#include "ScreenTestSupport.h"

#include "design/EmptyState.h"
#include "design/Knob.h"
#include "design/NameField.h"
#include "features/common/ToolbarButton.h"
#include "features/common/TokenLabel.h"
#include "features/effects/EffectChainDocument.h"
#include "features/effects/EffectModule.h"
#include "features/effects/EffectsController.h"
#include "features/effects/EffectsView.h"
#include "features/effects/FlowDecorations.h"
#include "library/LibraryStore.h"
#include "support/DirectionNames.h"
#include "support/HangLimit.h"
#include "support/NulNames.h"

#include <gtest/gtest.h>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QToolButton>

namespace kova {
namespace {

struct EffectsViewFixture : test::CanvasWindowFixture {
    // Null until build() runs; settleStore() reads through it, so it needs build() first too.
    EffectsView* view = nullptr;

    // Opens the view on the current state of the model, so a rack filled or chosen beforehand
    // shows without a refresh().
    void build() {
        view =
            showInWindow(QSize(1180, 560), [&](QWidget* parent) { return new EffectsView(*model, parent); });
    }
    DJEngine& engine() const { return model->session().engine(); }
    // The chain store calls run on the model's task pool: waits for their answers.
    void settleStore() const { EXPECT_TRUE(test::waitUntil([&] { return !view->controller().storeBusy(); })); }
    // The library the chains are saved in, for checking what was really written and for planting a
    // chain without going through save().
    LibraryStore& library() const { return model->session().library(); }
    // Gives the item texts in menu order. Separators are left out because in the add menu they
    // carry the section titles as their text.
    QStringList actionTexts(QMenu* menu, bool enabledOnly = false) const {
        QStringList texts;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator() || (enabledOnly && !action->isEnabled())) continue;
            texts << action->text();
        }
        return texts;
    }
    // Finds the first item with this text. A chain's name stands in the chains menu twice, once to
    // load and once to delete, so there the object name tells the two apart. The result is null
    // when nothing matches, and callers that use it directly rely on the item being there.
    QAction* action(QMenu* menu, const QString& text, const QString& name = {}) const {
        for (QAction* a : menu->actions())
            if (a->text() == text && (name.isEmpty() || a->objectName() == name)) return a;
        return nullptr;
    }
};

TEST_F(EffectsViewFixture, rackButtonsSelectAndTheSelectedOneChangesNothing) {
    build();
    // Button 0 is Master and the decks follow, so a button's index is one more than its rack
    // number: button 2 selects rack 1, and button 4 is Deck D, rack 3.
    EXPECT_EQ(view->rackButtons()[0]->text(), "Master");
    EXPECT_EQ(view->rackButtons()[4]->text(), "Deck D");
    EXPECT_TRUE(view->rackButtons()[0]->selected());
    // Created after build(), so that only the clicks below are counted.
    QSignalSpy changes(model.get(), &AppModel::selectedRackChanged);
    QTest::mouseClick(view->rackButtons()[0], Qt::LeftButton);
    EXPECT_EQ(changes.count(), 0);
    QTest::mouseClick(view->rackButtons()[2], Qt::LeftButton);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(model->selectedRack(), std::optional<int>(1));
    EXPECT_TRUE(view->rackButtons()[2]->selected());
    EXPECT_FALSE(view->rackButtons()[0]->selected());
    // Assistive technology hears which rack is shown.
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(view->rackButtons()[2])->state().checked);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(view->rackButtons()[0])->state().checked);
    EXPECT_EQ(view->descriptionLabel()->text(),
              "Channel rack: after the EQ and filter, before the fader and the headphone cue.");
}

TEST_F(EffectsViewFixture, emptyMasterRackShowsTheEmptyStateAndDisablesSaving) {
    build();
    EXPECT_TRUE(view->emptyState()->isVisible());
    EXPECT_EQ(view->emptyState()->title(), "This rack is empty");
    EXPECT_EQ(view->descriptionLabel()->text(),
              "Master rack: after the crossfader, before the master level and limiter.");
    view->rebuildChainsMenu();
    // With no saved chains the menu holds the save item alone, and that one is disabled because an
    // empty rack gives nothing to save.
    EXPECT_EQ(actionTexts(view->chainsMenu()), QStringList{QString::fromUtf8("Save Chain\u2026")});
    EXPECT_FALSE(view->chainsMenu()->actions()[0]->isEnabled());
    grabBoth(*window, "effects-empty-master");
}

TEST_F(EffectsViewFixture, addingAppendsSwitchedOffAndTheMenuFollowsTheRack) {
    build();
    view->rebuildAddMenu();
    QStringList sections;
    // The section titles are the texts of the separators, read here in menu order.
    for (QAction* a : view->addMenu()->actions())
        if (a->isSeparator()) sections << a->text();
    EXPECT_EQ(sections, (QStringList{"Space", "Modulation", "Filter", "Dynamics", "Distortion", "Rhythm", "Generator"}));
    // Listens for what is announced to assistive technology; the third add below is refused, so
    // two announcements are expected from three calls.
    QSignalSpy heard(model.get(), &AppModel::announced);
    action(view->addMenu(), "Echo")->trigger();
    action(view->addMenu(), "Reverb")->trigger();
    view->add(EffectKind::echo);  // already in the rack: nothing added, nothing heard
    ASSERT_EQ(heard.count(), 2);
    EXPECT_EQ(heard.at(0).at(0).toString(), "Echo added to the Master rack");
    std::vector<EffectSlotStatus> slots = engine().rackStatus(std::nullopt);
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_EQ(slots[1].kind, EffectKind::reverb);
    EXPECT_FALSE(slots[1].enabled);
    // Both effects were added switched off, so the Master button counts none as active.
    EXPECT_EQ(view->rackButtons()[0]->activeCount(), 0);
    EXPECT_EQ(view->terminalTexts(), (QStringList{"Mix", "Master"}));
    ASSERT_EQ(view->modules().size(), 2u);
    EXPECT_EQ(view->modules()[1]->kind(), EffectKind::reverb);

    // Seven effects: Add stays enabled with the seven present kinds disabled; eight disable it.
    for (EffectKind kind : {EffectKind::delay, EffectKind::flanger, EffectKind::phaser, EffectKind::chorus,
                            EffectKind::gate})
        view->add(kind);
    ASSERT_EQ(engine().rackStatus(std::nullopt).size(), 7u);
    EXPECT_TRUE(view->addButton()->isEnabled());
    view->rebuildAddMenu();
    int disabled = 0;
    // Separators are skipped, so this counts only effects; it must equal the seven kinds in the
    // rack, which shows that no absent kind is blocked.
    for (QAction* a : view->addMenu()->actions()) disabled += (!a->isSeparator() && !a->isEnabled()) ? 1 : 0;
    EXPECT_EQ(disabled, 7);
    EXPECT_FALSE(action(view->addMenu(), "Echo")->isEnabled());
    // This is the eighth effect, which fills the rack. The next add goes past the disabled button
    // by a direct call and must still be refused, with a notice.
    view->add(EffectKind::noise);
    EXPECT_FALSE(view->addButton()->isEnabled());
    view->add(EffectKind::lowpass);
    EXPECT_EQ(model->notice(), std::optional<std::string>("The rack is full (8 effects)."));
    // The limit is per rack: Deck C is empty, so Add is enabled again, and the delay can go in
    // although Master already has one.
    model->setSelectedRack(2);
    EXPECT_EQ(view->terminalTexts(), (QStringList{"Deck C", "Fader"}));
    EXPECT_TRUE(view->addButton()->isEnabled());
    view->add(EffectKind::delay);
    EXPECT_EQ(heard.last().at(0).toString(), "Delay added to the Deck C rack");
}

// An effect's knobs step from any value: a threshold at -60 dB rises off its floor, a beat length
// goes on to the next musical one, where a key used to land on the same value again.
TEST_F(EffectsViewFixture, effectKnobsStepOffAValueTheirScaleHolds) {
    build();
    view->add(EffectKind::compressor);
    view->add(EffectKind::autopan);
    // One knob and one press: the parameter is set to the value in from, Up is pressed once, and
    // shown is the text expected after it. From -60 dB the threshold must reach -55.9 dB, and from
    // 1/4 beat the rate must reach 3/8.
    struct Case {
        const char* knob;
        ParamAddress address;
        Value from;
        const char* shown;
    };
    const Case cases[] = {
        {"effect-param-compressor-threshold", ParamAddress::fx(EffectKind::compressor, std::nullopt, "threshold"),
         Value::gain(-60), "-55.9 dB"},
        {"effect-param-autopan-rate", ParamAddress::fx(EffectKind::autopan, std::nullopt, "rate"), Value::beats(0.25),
         "3/8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.knob);
        model->set(c.address, c.from);
        // Brings the value just set through the model to the knob, so that the key steps from it
        // and not from the value shown before.
        refresh();
        auto* knob = window->findChild<Knob*>(c.knob);
        ASSERT_NE(knob, nullptr);
        knob->setFocus();
        QTest::keyClick(knob, Qt::Key_Up);
        refresh();
        EXPECT_EQ(knob->display(), c.shown);
    }
}

TEST_F(EffectsViewFixture, countsShowOnlyWhileOnAndBypassAllClearsThem) {
    // Filled before build(), so the counts must be right from the first showing. Rack 3 is Deck D,
    // which has button 4.
    engine().insertEffect(EffectKind::echo, std::nullopt);
    engine().insertEffect(EffectKind::reverb, 3);
    engine().setEffectEnabled(std::nullopt, 0, true);
    engine().setEffectEnabled(3, 0, true);
    build();
    EXPECT_EQ(view->rackButtons()[0]->countText(), "1 on");
    EXPECT_EQ(view->rackButtons()[4]->countText(), "1 on");
    EXPECT_EQ(view->rackButtons()[1]->countText(), "");
    grabSizes(*window, "effects-master-rack");
    // Master is the rack on show, yet Deck D must be bypassed as well, so the loop below checks
    // all the buttons.
    QTest::mouseClick(view->findChild<QAbstractButton*>("effects-bypass-all"), Qt::LeftButton);
    for (RackButton* button : view->rackButtons()) EXPECT_EQ(button->activeCount(), 0);
    EXPECT_EQ(model->notice(), std::optional<std::string>("Every effect bypassed"));
}

TEST_F(EffectsViewFixture, cardsAreKeptByKindAcrossPulsesAndReorders) {
    engine().insertEffect(EffectKind::echo, std::nullopt);
    engine().insertEffect(EffectKind::delay, std::nullopt);
    build();
    // Kept as a plain pointer to compare identity: a refresh with no change, and a reorder, must
    // reuse this very card and not build a new one for the same kind. After the reorder the echo
    // card is second and its own index has followed to 1.
    EffectModule* echo = view->modules()[0];
    refresh();
    refresh();
    EXPECT_EQ(view->modules()[0], echo);
    engine().moveEffect(std::nullopt, 0, 1);
    refresh();
    ASSERT_EQ(view->modules().size(), 2u);
    EXPECT_EQ(view->modules()[1], echo);
    EXPECT_EQ(echo->index(), 1);
}

// A card's own buttons rebuild the row inside the card's click handler: the clicked card is
// moved or retired after the event, never deleted under it, and the row shows the change at once.
TEST_F(EffectsViewFixture, aCardsMoveAndRemoveButtonsRebuildTheRowUnderTheirOwnClick) {
    engine().insertEffect(EffectKind::echo, std::nullopt);
    engine().insertEffect(EffectKind::delay, std::nullopt);
    engine().insertEffect(EffectKind::reverb, std::nullopt);
    build();
    ASSERT_EQ(view->modules().size(), 3u);
    // A QPointer turns null when its widget is deleted, so the test can tell a card that is only
    // hidden from one that is gone.
    QPointer<EffectModule> echo = view->modules()[0];
    QPointer<EffectModule> delay = view->modules()[1];

    // The row goes from echo, delay, reverb to delay, echo, reverb. The same card must now be
    // second, with its earlier button enabled because it is no longer first.
    QTest::mouseClick(echo->laterButton(), Qt::LeftButton);
    ASSERT_EQ(view->modules().size(), 3u);
    EXPECT_EQ(view->modules()[1], echo.data());
    EXPECT_EQ(engine().rackStatus(std::nullopt)[1].kind, EffectKind::echo);
    EXPECT_TRUE(echo->earlierButton()->isEnabled());
    QTest::mouseClick(echo->earlierButton(), Qt::LeftButton);
    EXPECT_EQ(view->modules()[0], echo.data());
    EXPECT_FALSE(echo->earlierButton()->isEnabled());

    // No refresh() comes between this click and the checks, so the view must update itself as part
    // of the action.
    QTest::mouseClick(echo->powerButton(), Qt::LeftButton);
    EXPECT_TRUE(engine().rackStatus(std::nullopt)[0].enabled);
    EXPECT_EQ(echo->statusLabel()->text(), "On");  // shown at once, not at the next pulse
    EXPECT_EQ(view->rackButtons()[0]->countText(), "1 on");
    grabBoth(*window, "effects-card-actions");

    QTest::mouseClick(echo->removeButton(), Qt::LeftButton);
    ASSERT_EQ(view->modules().size(), 2u);
    EXPECT_EQ(view->modules()[0], delay.data());
    EXPECT_EQ(engine().rackStatus(std::nullopt).size(), 2u);
    ASSERT_FALSE(echo.isNull());  // retired after the event, not during it
    EXPECT_FALSE(echo->isVisible());
    // Pressed while the echo card still waits for its deletion, so two retired cards are pending
    // at once and the row must hold neither.
    QTest::mouseClick(delay->removeButton(), Qt::LeftButton);
    // Deferred deletions wait for an event loop, which this test does not run, so they are
    // delivered by hand here. Without this both pointers would still be set.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(echo.isNull());
    EXPECT_TRUE(delay.isNull());
    ASSERT_EQ(view->modules().size(), 1u);
    EXPECT_EQ(view->modules()[0]->kind(), EffectKind::reverb);
    EXPECT_EQ(view->terminalTexts(), (QStringList{"Mix", "Master"}));
    refresh();
    // Removing the last card must leave no modules and bring back the empty state, again without a
    // refresh() after the click.
    QTest::mouseClick(view->modules()[0]->removeButton(), Qt::LeftButton);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(view->modules().empty());
    EXPECT_TRUE(view->emptyState()->isVisible());
}

// A card's move buttons pressed by keys: the focus stays on the button while the card moves,
// and goes to the other move button once the card reaches the end, never on to "Remove the
// effect", which the next press would then press.
TEST_F(EffectsViewFixture, aMoveButtonPressedToTheEndHandsTheFocusToTheOtherMoveButton) {
    engine().insertEffect(EffectKind::echo, std::nullopt);
    engine().insertEffect(EffectKind::delay, std::nullopt);
    engine().insertEffect(EffectKind::reverb, std::nullopt);
    build();
    // A widget has the application's focus only in an active window, so the window is activated
    // and waited for; otherwise focusWidget() could be null all through the loop.
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), test::hangLimitMs()));
    QPointer<EffectModule> echo = view->modules()[0];
    // One press of the space key in a chain of presses, where each starts from the place and the
    // focus left by the one before.
    struct Press {
        bool later;
        int index;            // the echo card's place after the press
        bool onTheSameButton;  // else on the other move button
    };
    echo->laterButton()->setFocus(Qt::TabFocusReason);
    // The echo starts at index 0 of three. Later to 1 keeps the focus; later to 2 is the end, so
    // the focus passes to the earlier button. Earlier to 1 keeps it there; earlier to 0 is the
    // other end, so it passes back to the later button.
    for (const Press& p : {Press{true, 1, true}, Press{true, 2, false}, Press{false, 1, true}, Press{false, 0, false}}) {
        SCOPED_TRACE(std::string(p.later ? "later to " : "earlier to ") + std::to_string(p.index));
        QWidget* pressed = p.later ? echo->laterButton() : echo->earlierButton();
        // The press only means something if the button has the focus, so a wrong handover in the
        // round before stops the test here.
        ASSERT_EQ(QApplication::focusWidget(), pressed);
        // Sent to the window and not to the button, so that Qt delivers it to whatever has the
        // focus, as a real key would be.
        QTest::keyClick(window->windowHandle(), Qt::Key_Space);
        ASSERT_FALSE(echo.isNull());
        EXPECT_EQ(echo->index(), p.index);
        QWidget* other = p.later ? echo->earlierButton() : echo->laterButton();
        EXPECT_EQ(QApplication::focusWidget(), p.onTheSameButton ? pressed : other);
    }
}

// Chains saved under names with a direction override, closed or left open: each Load and Delete
// item reads its name in its logical order.
TEST_F(EffectsViewFixture, chainNamesWithDirectionControlsReadInTheirLogicalOrder) {
    engine().insertEffect(EffectKind::echo, std::nullopt);
    build();
    for (const std::string& name : test::directionNames) {
        view->save(QString::fromStdString(name));
        // Each write is waited for before the next one starts.
        settleStore();
    }
    view->rebuildChainsMenu();
    std::vector<test::Shown> seen;
    for (QAction* item : view->chainsMenu()->actions())
        if (item->text().contains("evil"))
            seen.push_back(test::given("the chains menu's " + item->objectName().toStdString(), item->text()));
    // Each name gives two items, one to load and one to delete. The count also guards the check
    // after it, which would prove little if the filter on "evil" had found nothing.
    EXPECT_EQ(seen.size(), 2 * test::directionNames.size());
    EXPECT_TRUE(test::readInOrder(seen));
}

TEST_F(EffectsViewFixture, savingTrimsBlanksReplacesByNameAndLoadsIntoTheSelectedRack) {
    engine().insertEffect(EffectKind::echo, std::nullopt);
    engine().insertEffect(EffectKind::reverb, std::nullopt);
    engine().setEffectEnabled(std::nullopt, 1, true);
    engine().setEffectMix(std::nullopt, 0, 0.6f);
    build();

    // A name of blanks alone trims to nothing, so there is neither a document nor a notice.
    view->save(" \t ");
    settleStore();
    EXPECT_TRUE(library().documents(DocumentKind::effectChainPreset).empty());
    EXPECT_FALSE(model->notice().has_value());

    // The blanks around the name go, tabs included, while the one between the words stays.
    view->save("\t Big Room \t");
    settleStore();
    ASSERT_EQ(view->chains().size(), 1u);
    EXPECT_EQ(view->chains()[0].name, "Big Room");
    EXPECT_EQ(view->chains()[0].json.find('\n'), std::string::npos);
    EXPECT_EQ(model->notice(), std::optional<std::string>("Chain \"Big Room\" saved"));
    // The mix is changed from 0.6 to 0.9 before saving under the same name. One chain must remain,
    // and the 0.9 found after loading it below shows that the new contents replaced the old.
    engine().setEffectMix(std::nullopt, 0, 0.9f);
    view->save("Big Room");
    settleStore();
    ASSERT_EQ(view->chains().size(), 1u);
    // Only the ends are trimmed: the trailing space goes, the line break inside the name stays.
    view->save("Line\nBreak ");
    settleStore();
    ASSERT_EQ(view->chains().size(), 2u);
    EXPECT_EQ(view->chains()[1].name, "Line\nBreak");

    view->rebuildChainsMenu();
    // The order is the save item, then the names to load, then the same names to delete.
    EXPECT_EQ(actionTexts(view->chainsMenu()),
              (QStringList{QString::fromUtf8("Save Chain\u2026"), "Big Room", "Line\nBreak", "Big Room", "Line\nBreak"}));

    // The chain was saved from Master and is loaded with Deck B selected: it must land there, with
    // its mix and on/off states, and leave Master's two effects in place.
    model->setSelectedRack(1);
    action(view->chainsMenu(), "Big Room", "load")->trigger();
    const std::vector<EffectSlotStatus> deckB = engine().rackStatus(1);
    ASSERT_EQ(deckB.size(), 2u);
    EXPECT_EQ(deckB[0].kind, EffectKind::echo);
    EXPECT_FLOAT_EQ(deckB[0].mix, 0.9f);
    EXPECT_TRUE(deckB[1].enabled);
    EXPECT_EQ(engine().rackStatus(std::nullopt).size(), 2u);

    action(view->chainsMenu(), "Line\nBreak", "delete")->trigger();
    settleStore();
    ASSERT_EQ(view->chains().size(), 1u);
}

TEST_F(EffectsViewFixture, theSaveDialogSavesWhatIsTyped) {
    engine().insertEffect(EffectKind::echo, std::nullopt);
    build();
    // Returns while the dialog is still open, which lets the test find it as a child of the view
    // and fill it in.
    view->requestSave();
    auto* dialog = view->findChild<QDialog*>("effects-save-dialog");
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QLineEdit*>("effects-chain-name")->setText("Warm Up");
    QTest::mouseClick(dialog->findChild<QPushButton*>("effects-chain-save"), Qt::LeftButton);
    settleStore();
    ASSERT_EQ(view->chains().size(), 1u);
    EXPECT_EQ(view->chains()[0].name, "Warm Up");
}

// A name pasted holding a NUL is refused at the field with the reason, so the chain "Warm" that
// the text before the NUL names is never saved over, and no second chain of that name appears.
TEST_F(EffectsViewFixture, aChainNamePastedWithANulIsRefusedAndNoChainIsSavedOver) {
    engine().insertEffect(EffectKind::echo, std::nullopt);
    build();
    // Holds the echo alone. The rack gains a reverb before the save below, so a save over this
    // chain would give different text and fail the last comparison.
    const std::string own = *EffectChainDocument::encode(EffectChain{"Warm", engine().rackStatus(std::nullopt)});
    // Written straight to the library, so the chain exists without the view having saved it.
    library().saveDocument(DocumentKind::effectChainPreset, "Warm", own);
    engine().insertEffect(EffectKind::reverb, std::nullopt);
    view->requestSave();
    auto* dialog = view->findChild<QDialog*>("effects-save-dialog");
    ASSERT_NE(dialog, nullptr);
    auto* field = dialog->findChild<QLineEdit*>("effects-chain-name");
    test::pasteOver(field, test::nulQName("Warm", " night"));
    // The refused paste leaves the field empty, not cut at the NUL, so the press on Save below has
    // no name to save under.
    EXPECT_EQ(field->text(), QString());
    EXPECT_EQ(NameField::lastRefusal(field).toStdString(), test::nulPasteRefusal);
    QTest::mouseClick(dialog->findChild<QPushButton*>("effects-chain-save"), Qt::LeftButton);
    settleStore();
    const std::vector<LibraryDocument> chains = library().documents(DocumentKind::effectChainPreset);
    ASSERT_EQ(chains.size(), 1u);
    EXPECT_EQ(chains[0].name, "Warm");
    EXPECT_EQ(chains[0].json, own);
}

// A name from the user is a menu item's text verbatim: its ampersand is no mnemonic.
TEST_F(EffectsViewFixture, aChainNamedWithAnAmpersandShowsItInTheMenu) {
    build();
    view->save("Drum & Bass");
    settleStore();
    view->rebuildChainsMenu();
    QStringList shown;
    // The icon text is read because Qt derives it from the item's text with mnemonic marks
    // removed: a single ampersand would vanish, while a doubled one comes out as the one the user
    // typed. Two matches are expected, the load item and the delete item.
    for (QAction* a : view->chainsMenu()->actions()) shown << a->iconText();
    EXPECT_EQ(shown.count("Drum & Bass"), 2) << shown.join(", ").toStdString();
}

TEST_F(EffectsViewFixture, aDocumentThatIsNotExactlyAChainLeavesTheRackAlone) {
    engine().insertEffect(EffectKind::echo, std::nullopt);
    build();
    // Proves first that a proper document decodes, so that the refusals below come from the faults
    // in the texts and not from a decoder that refuses everything.
    const std::string good = *EffectChainDocument::encode(EffectChain{"x", engine().rackStatus(std::nullopt)});
    ASSERT_TRUE(EffectChainDocument::decode(good).has_value());
    // In order: no name, a slot without values, a number for enabled, a string for mix, an unknown
    // kind, too few values for the echo, a number for the name, and text that is not JSON.
    const std::string bad[] = {
        R"({"slots":[]})",
        R"({"name":"x","slots":[{"kind":"echo","enabled":true,"mix":0.5}]})",
        R"({"name":"x","slots":[{"kind":"echo","enabled":1,"mix":0.5,"values":[1,0.5,4000]}]})",
        R"({"name":"x","slots":[{"kind":"echo","enabled":true,"mix":"0.5","values":[1,0.5,4000]}]})",
        R"({"name":"x","slots":[{"kind":"wobble","enabled":true,"mix":0.5,"values":[]}]})",
        R"({"name":"x","slots":[{"kind":"echo","enabled":true,"mix":0.5,"values":[1]}]})",
        R"({"name":7,"slots":[]})",
        "not json",
    };
    for (const std::string& json : bad) {
        EXPECT_FALSE(EffectChainDocument::decode(json).has_value()) << json;
        // The same message is expected in each round, so the old one is cleared first; otherwise a
        // round that showed nothing would still pass.
        model->showNotice("");
        view->load(LibraryDocument{1, DocumentKind::effectChainPreset, "x", json, {}});
        EXPECT_EQ(model->notice(), std::optional<std::string>("This chain could not be read.")) << json;
        EXPECT_EQ(engine().rackStatus(std::nullopt).size(), 1u) << json;
    }
    EffectChain infinite{"x", engine().rackStatus(std::nullopt)};
    // JSON has no way to write infinity, so encode() must give nothing back instead of a document
    // that could not be read again.
    infinite.slots[0].mix = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(EffectChainDocument::encode(infinite).has_value());
}

TEST_F(EffectsViewFixture, grabsOfADeckRackWithCardsOnAndOff) {
    for (EffectKind kind : {EffectKind::echo, EffectKind::delay, EffectKind::flanger, EffectKind::reverb})
        engine().insertEffect(kind, 0);
    engine().setEffectEnabled(0, 0, true);
    engine().setEffectEnabled(0, 1, true);
    // Selected before build(), so the view opens on Deck A with two cards on and two off.
    model->setSelectedRack(0);
    build();
    grabBoth(*window, "effects-deck-a-rack");
}

// The chain scrolls sideways only when it is wider than the screen: one effect shows no scroll
// bar at the minimum, the default or a full-HD window; eight at the minimum window show one.
TEST_F(EffectsViewFixture, theChainShowsAScrollBarOnlyWhenThereIsMoreToSee) {
    // A case gives the effects in the chain, how much the window grows from its first size, and
    // whether a bar is expected. The differences are from a width of 1180: 1440 - 1180 makes the
    // window 260 wider.
    const struct {
        std::vector<EffectKind> kinds;
        QSize grown;
        bool bar;
    } cases[] = {
        {{EffectKind::echo}, {0, 0}, false},
        {{EffectKind::echo}, {1440 - 1180, 900 - 800}, false},
        {{EffectKind::echo}, {1920 - 1180, 1080 - 800}, false},
        {{EffectKind::reverb, EffectKind::delay, EffectKind::echo, EffectKind::flanger, EffectKind::phaser,
          EffectKind::chorus, EffectKind::distortion, EffectKind::bitcrusher},
         {0, 0},
         true},
    };
    build();
    // Read once before the loop, so each case grows from the first size and not from the size the
    // case before left.
    const QSize base = window->size();
    for (const auto& c : cases) {
        const std::string name =
            std::to_string(c.kinds.size()) + " at " + std::to_string(1180 + c.grown.width());
        // An empty chain clears the rack, so a case does not inherit the effects of the one
        // before.
        engine().applyChain(EffectChain{}, std::nullopt);
        for (const EffectKind kind : c.kinds) engine().insertEffect(kind, std::nullopt);
        view->refresh();
        window->resize(base + c.grown);
        // Lets the resize and the new cards be laid out, since the widths and the bar are measured
        // right after.
        QApplication::processEvents();
        auto* chain = view->findChild<QScrollArea*>("effects-chain");
        ASSERT_NE(chain, nullptr);
        ASSERT_EQ(view->modules().size(), c.kinds.size()) << name;
        // Checks the cause beside the effect: the content must be wider than its viewport exactly
        // when the bar is expected to show.
        EXPECT_EQ(chain->widget()->width() > chain->viewport()->width(), c.bar) << name;
        EXPECT_EQ(chain->horizontalScrollBar()->isVisible(), c.bar) << name;
        // A visible bar takes height from the viewport, so this makes sure that it does not cut
        // off the bottom of the cards.
        EXPECT_GE(chain->viewport()->height(), chain->widget()->height())
            << name << ": the cards stand whole";
        grabBoth(*window, "effects-chain-" + std::to_string(c.kinds.size()) + "-" +
                              std::to_string(1180 + c.grown.width()));
    }
}

}  // namespace
}  // namespace kova
