/*
 * Drives the automation studio's widgets through simulated clicks, keys and wheel turns, then
 * checks them against the model behind them. One group of tests puts the studio view in a bare
 * test window over a model the fixture owns; another starts the whole application window, so that
 * keys and section changes travel the route a user's do. Validation, runs and dialogs come about
 * asynchronously, so a test acts, lets the pending work settle or polls for a condition, and only
 * then reads labels, tabs and model state. Documents and the builder belong to the model and
 * outlive the studio view, which is why several tests destroy the view or its state and make
 * another over the same model.
 */
#include <QAction>
#include <QInputDialog>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QWheelEvent>
#include <QSplitter>
#include <QToolButton>

#include <fstream>
#include <set>

#include "app/support/SettleTasks.h"
#include "AccessibleSupport.h"
#include "AppEntry.h"
#include "AutomationStudioTestSupport.h"
#include "ScriptExplorerTestSupport.h"
#include "design/Buttons.h"
#include "design/NameField.h"
#include "design/SegmentedPicker.h"
#include "design/SymbolText.h"
#include "design/Symbols.h"
#include "engine/DJEngine.h"
#include "features/automation/AutomationStudioView.h"
#include "features/automation/StudioBottomPanel.h"
#include "features/automation/StudioControls.h"
#include "features/automation/StudioEditorPane.h"
#include "features/automation/StudioToolbar.h"
#include "features/automation/builder/VisualBuilderState.h"
#include "features/automation/editor/CodeEditor.h"
#include "features/automation/editor/CodeTextView.h"
#include "features/automation/editor/ScriptEditorView.h"
#include "features/common/TokenLabel.h"
#include "files/OutsideFile.h"
#include "files/ScriptTextCap.h"
#include "script/tools/ScriptPresets.h"
#include "session/AutomationHost.h"
#include "session/DJSession.h"
#include "shell/MainWindow.h"
#include "support/FreezeGuard.h"
#include "support/HangLimit.h"
#include "support/HostileFiles.h"
#include "support/NulNames.h"

namespace kova::test {
namespace {

using namespace std::chrono_literals;

// The 64 beat wait keeps the run alive long enough for a test to count it, stop it or start a
// second one beside it.
const std::string longRun = script("Long", "    wait 64beats");
// The two counts the studio shows differ for this text: the status line reads "2 errors", while
// the problems badge adds the warning and reads "3". Tests wait for one and compare the other.
const std::string twoErrorsOneWarning =
    script("Wrong", "    deck.A.volume = \n    deck.A.nothing = 1\n    max(1, 2)");
// The assignment lacks its right-hand side, which validates to exactly "1 error". The text can
// still be saved to the library, and the status tests rely on that.
const std::string oneError = script("One", "    deck.A.volume = ");
const std::string valid = script("Fine", "    deck.A.volume = -6dB");

// The bare-window fixture. The view is a plain pointer to a widget that goes with the window, so
// it is valid from build() until leave(). Documents a test wants present from the start are added
// to the model before build().
struct StudioScreen : CanvasWindowFixture {
    AutomationStudioView* view = nullptr;

    void TearDown() override {
        // The delays are reached through a static function and so outlive the test. Without this
        // reset, the 20 ms values one test sets would carry over into the tests that run after it.
        AutomationStudioView::launchDelays() = {};
        CanvasWindowFixture::TearDown();
    }
    void build(QSize size = {1440, 826}) {
        // The studio reads whatever the model already holds while it is constructed, and the
        // settling that follows lets the work this starts finish before the first check.
        view = showInWindow(size, [&](QWidget* parent) { return new AutomationStudioView(*model, parent); });
        settle();
    }
    void leave() {
        // The window goes first and takes the view with it; the pointer is cleared so that nothing
        // reaches the destroyed widget. The model stays, which lets a test call build() again for
        // a second visit.
        window.reset();
        view = nullptr;
        settle();
    }
    // A new document "Fresh" of the valid script, saved with Ctrl+S in the shown studio's editor:
    // never stored, it asks for a name in the Save As dialog.
    QInputDialog* saveFreshAs() {
        model->newDocument("Fresh", valid, ScriptRecord::Origin::user);
        build();
        QTest::keyClick(pane()->findChild<QPlainTextEdit*>("automation-editor"), Qt::Key_S, Qt::ControlModifier);
        settle();
        return window->findChild<QInputDialog*>("automation-save-as-dialog");
    }
    // A fatal assertion returns from the function it stands in, here this helper, so a test whose
    // work did not settle is marked as failed but carries on to its next line.
    void settle() { ASSERT_TRUE(test::settleTasks(*model)) << "the studio's work never ended"; }
    template <typename T = QWidget>
    T* get(const QString& name) const {
        // EXPECT is used since ASSERT can return only from a void function. A missing widget is
        // therefore reported by name here and the null pointer still goes back to the caller.
        T* found = window->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    void click(const QString& name) {
        // A real mouse event is sent instead of calling click(), so position, visibility and
        // enabled state count as they do for a user. The settling afterwards lets work queued by
        // the click finish before the caller looks.
        if (auto* button = get<QAbstractButton>(name)) QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }
    // The centre widget changes with the studio's mode. The cast yields null when it is not the
    // editor pane, so tests that use tabs call this in editor mode.
    StudioEditorPane* pane() const { return qobject_cast<StudioEditorPane*>(view->centre()); }
    QString status(const char* item) const {
        // A missing item gives an empty text, so a comparison fails with a message where a direct
        // dereference would end the whole test program.
        return get<QAbstractButton>(item) ? get<QAbstractButton>(item)->text() : QString();
    }
    bool waitForStatus(const QString& text) {
        // Validation finishes at no fixed moment, so the text is polled, with the pending work
        // settled in each round before the label is read. A false result means that the text did
        // not appear in time.
        return waitUntil([&] {
            settle();
            return status("automation-status-validation") == text;
        });
    }
    // Replaces the model with one launched with these studio options.
    void relaunch(std::map<std::string, std::string> pairs) {
        // The replacement model is constructed before the assignment destroys the old one, so the
        // old one is shut down first and the two do not work at the same time. All calls within
        // one test use the same "relaunched" folder. Any studio state that refers to the old model
        // must be gone before this is called.
        model->shutdown();
        LaunchOptions options = testOptions(dir / "relaunched");
        options.pairs = std::move(pairs);
        model = std::make_unique<AppModel>(options, testServices());
    }
    std::size_t runningCount() {
        // The list of runs is a copy brought up to date by the slow refresh. Counting without it
        // would give the number as of some earlier refresh, and a polling loop around this helper
        // could wait in vain.
        model->refreshSlow();
        return model->runs().size();
    }
};

// Ten open documents at the minimum window size: more tabs than the strip shows. The active one
// is always in view, the wheel reaches every tab and so do the keys, from the editor.
TEST_F(StudioScreen, tabsPastTheStripsWidthAreReachedByWheelAndByKeys) {
    for (int i = 1; i <= 10; ++i)
        model->newDocument("Script number " + std::to_string(i), valid, ScriptRecord::Origin::user);
    // The documents exist before the studio does, so this also covers the first layout: the strip
    // has to scroll to the active last tab without any tab having been clicked.
    build(QSize(1180, 726));
    window->activateWindow();
    // The key events further down go to the window and from there to the widget with the focus,
    // which needs an active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), test::hangLimitMs()));
    auto* scroll = get<QScrollArea>("automation-tabs");
    // A tab far from the part of the strip shown is not made.
    const auto inView = [&](const ScriptDocument& document) {
        // A null tab means one the strip has not made, which counts as out of view just like a
        // made tab that is scrolled away.
        QWidget* tab = pane()->tab(document.id);
        if (tab == nullptr) return false;
        // The tab's rectangle is mapped into the viewport and must lie wholly inside it, so a tab
        // cut off at an edge does not count as shown.
        const QRect shown(tab->mapTo(scroll->viewport(), QPoint(0, 0)), tab->size());
        return scroll->viewport()->rect().contains(shown);
    };
    const std::vector<ScriptDocument> documents = model->documents();
    // Indexes into this copy serve as expected positions for the rest of the test, so the count is
    // fixed before any of them is used.
    ASSERT_EQ(documents.size(), 10u);
    EXPECT_FALSE(inView(documents.front())) << "the strip is narrower than its tabs";
    EXPECT_TRUE(inView(documents.back())) << "the active tab";
    EXPECT_TRUE(get("automation-tabs-back")->isVisible());
    EXPECT_TRUE(get("automation-tabs-forward")->isVisible());
    grabBoth(*window, "studio-ten-tabs");

    // The wheel, from either end: every tab comes into view on the way.
    const auto wheel = [&](int angle) {
        // The point lies halfway across the strip and 15 pixels down, so the event falls on the
        // tabs. The global position is derived from the same point to keep both consistent.
        const QPointF at(scroll->viewport()->width() / 2.0, 15);
        // The pixel delta is left empty and the angle is vertical, as an ordinary mouse wheel
        // reports it. The strip therefore has to turn vertical wheel movement into horizontal
        // scrolling for this test to pass.
        QWheelEvent event(at, scroll->viewport()->mapToGlobal(at), {}, QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(scroll->viewport(), &event);
    };
    std::set<int> seen;
    // Sixty turns are a generous upper bound, not a measured number. The look comes before the
    // turn in each round, so the tabs shown at the starting end are counted too. An angle of 120
    // is one notch of a usual wheel.
    for (int turn = 0; turn < 60; ++turn) {
        for (std::size_t i = 0; i < documents.size(); ++i)
            if (inView(documents[i])) seen.insert(static_cast<int>(i));
        wheel(120);  // towards the start
    }
    EXPECT_EQ(seen.size(), 10u);
    EXPECT_TRUE(inView(documents.front()));
    EXPECT_TRUE(inView(documents.back()) == false);

    // The keys, with the focus in the editor: each step activates the next tab and shows it.
    auto* text = model->activeDocument() ? view->studio().editor(*model->activeDocument(), *model).textView() : nullptr;
    ASSERT_NE(text, nullptr);
    text->setFocus();
    // One full circle: as many steps as there are documents, so the walk includes the wrap from
    // the last tab to the first and ends where it began.
    for (std::size_t step = 1; step <= documents.size(); ++step) {
        QTest::keyClick(text->window()->windowHandle(), Qt::Key_PageDown, Qt::ControlModifier);
        settle();
        // The last document, index 9, is active at the start. Step 1 gives (10 - 1 + 1) % 10 = 0,
        // the wrap to the first tab; step 2 gives 1; step 10 gives 19 % 10 = 9, the starting tab
        // again.
        const ScriptDocument& active = documents[(documents.size() - 1 + step) % documents.size()];
        EXPECT_EQ(model->activeDocumentID(), std::optional<QUuid>(active.id)) << step;
        EXPECT_TRUE(inView(active)) << step;
        // Each document has an editor of its own, so after a step the former text view is no
        // longer the one in the window. The next key is sent through the window of the view
        // fetched here.
        text = view->studio().editor(*model->activeDocument(), *model).textView();
    }
    QTest::keyClick(window->windowHandle(), Qt::Key_PageUp, Qt::ControlModifier);
    settle();
    // The circle ended on index 9, so one step back must land on index 8.
    EXPECT_EQ(model->activeDocumentID(), std::optional<QUuid>(documents[8].id));
    EXPECT_TRUE(inView(documents[8]));
    // The arrow buttons scroll too.
    click("automation-tabs-back");
    click("automation-tabs-back");
    // The active tab is still index 8 and the arrows do not change that; they move the strip, and
    // two clicks are enough to push the last tab out of view.
    EXPECT_FALSE(inView(documents.back()));
}

TEST_F(StudioScreen, theDefaultStudioAndWhatEachModeLeavesEnabled) {
    model->newDocument("First", valid, ScriptRecord::Origin::user);
    build();
    EXPECT_EQ(view->objectName(), "automation-studio");
    ASSERT_NE(pane(), nullptr);
    EXPECT_FALSE(view->toolbar()->compact());
    EXPECT_TRUE(view->explorer()->isVisible());
    EXPECT_TRUE(view->inspector()->isVisible());
    // These are lower bounds on the layout, not exact sizes: the side panels may be wider, but the
    // centre keeps at least 480 pixels. The same bound is checked again once both side panels are
    // hidden.
    EXPECT_GE(view->explorer()->width(), 200);
    EXPECT_GE(view->inspector()->width(), 220);
    EXPECT_GE(view->centre()->width(), 480);
    EXPECT_TRUE(get<StudioPanelTab>("automation-tab-console")->selected());
    EXPECT_NE(get("automation-console"), nullptr);
    EXPECT_EQ(status("automation-status-caret"), "Ln 1, Col 1");
    EXPECT_EQ(status("automation-status-language"), "KOVA Script 1.0");
    EXPECT_EQ(accessibleValue(get("automation-open")), "shown");
    EXPECT_EQ(accessibleValue(get("automation-toggle-inspector")), "shown");
    // Assistive technology gets the toggles' state in two forms, the value text and the expandable
    // and expanded flags. Both are checked here and again after hiding, since one could be updated
    // without the other.
    for (const char* toggle : {"automation-open", "automation-toggle-inspector"}) {
        EXPECT_TRUE(accessibleState(get(toggle)).expandable) << toggle;
        EXPECT_TRUE(accessibleState(get(toggle)).expanded) << toggle;
    }
    // The bottom panel's tabs carry the selected state, the selected one alone.
    EXPECT_TRUE(accessibleState(get("automation-tab-console")).selected);
    EXPECT_FALSE(accessibleState(get("automation-tab-log")).selected);
    EXPECT_TRUE(get<StudioIconButton>("automation-run")->showsTitle());
    // The Stop menu carries the stop symbol itself, not just any icon.
    auto* stop = get<QToolButton>("automation-stop");
    // Both pictures must be drawn at the same device pixel ratio. On a screen with scaling they
    // would otherwise differ in size and the comparison would say nothing about the symbol.
    const qreal ratio = stop->devicePixelRatioF();
    // QImage compares equal only for equal content in equal formats, so both sides are brought to
    // ARGB32 first.
    const auto image = [](const QPixmap& pixmap) { return pixmap.toImage().convertToFormat(QImage::Format_ARGB32); };
    const QImage shown = image(stop->icon().pixmap(QSize(11, 11), ratio));
    EXPECT_FALSE(shown.isNull());
    EXPECT_EQ(shown, image(Symbols::pixmap("stop.fill", 11, KOVA::Palette::textPrimary.current(), ratio)));
    // The counter-check: comparing with a different symbol shows that the equality above can tell
    // two icons apart.
    EXPECT_NE(shown, image(Symbols::pixmap("play.fill", 11, KOVA::Palette::textPrimary.current(), ratio)));

    // These actions work on the document in the editor and so must be disabled while the centre
    // shows presets or the builder. The same list is checked at the end for being enabled again
    // after the return to the editor.
    const QStringList editorOnly = {"automation-save",     "automation-save-as",  "automation-duplicate",
                                    "automation-validate", "automation-format",   "automation-run",
                                    "automation-debug",    "automation-simulate", "automation-export"};
    // These stay usable in every mode the loop visits: they switch the mode, show or hide panels,
    // bring in a document or stop what runs, and none of that needs an editor in the centre.
    const QStringList always = {"automation-mode-editor",
                                "automation-new",
                                "automation-open",
                                "automation-stop",
                                "automation-import",
                                "automation-emergency-stop",
                                "automation-toggle-inspector"};
    for (const char* mode : {"presets", "builder"}) {
        click(QString("automation-mode-") + mode);
        EXPECT_EQ(view->centre()->objectName(), QString("automation-") + mode);
        for (const QString& id : editorOnly)
            EXPECT_FALSE(get(id)->isEnabled()) << mode << " " << id.toStdString();
        for (const QString& id : always) EXPECT_TRUE(get(id)->isEnabled()) << mode << " " << id.toStdString();
        grabSizes(*window, std::string("studio-") + mode);
    }
    click("automation-open");
    EXPECT_FALSE(view->explorer()->isVisible());
    EXPECT_EQ(accessibleValue(get("automation-open")), "hidden");
    click("automation-toggle-inspector");
    EXPECT_FALSE(view->inspector()->isVisible());
    EXPECT_EQ(accessibleValue(get("automation-toggle-inspector")), "hidden");
    EXPECT_FALSE(accessibleState(get("automation-open")).expanded);
    EXPECT_FALSE(accessibleState(get("automation-toggle-inspector")).expanded);
    click("automation-tab-log");
    EXPECT_FALSE(accessibleState(get("automation-tab-console")).selected);
    EXPECT_TRUE(accessibleState(get("automation-tab-log")).selected);
    EXPECT_GE(view->centre()->width(), 480);
    click("automation-import");
    // The loop above ended in builder mode, so this shows that importing brings the editor back by
    // itself.
    EXPECT_EQ(view->studio().mode(), StudioMode::editor);
    click("automation-mode-builder");
    // Counted just before the click, so that exactly one new document is demanded whatever earlier
    // steps opened.
    const std::size_t open = model->documents().size();
    click("automation-new");
    EXPECT_EQ(view->studio().mode(), StudioMode::editor);
    EXPECT_EQ(model->documents().size(), open + 1);
    EXPECT_EQ(model->activeDocument()->name, "Untitled");
    for (const QString& id : editorOnly) EXPECT_TRUE(get(id)->isEnabled()) << id.toStdString();
}

TEST_F(StudioScreen, aNarrowWindowDropsOnlyTheFourTitles) {
    build({1180, 726});
    // The width the toolbar needs with all titles is asked from the toolbar and not written down,
    // as it depends on fonts. If it were 1300, the window would go to 1260, where the titles drop,
    // and then to 1340, where they return. The margin of 40 on either side keeps the check off the
    // exact threshold.
    const int full = view->toolbar()->fullWidth();
    window->resize(full - 40, 726);
    settle();
    EXPECT_TRUE(view->toolbar()->compact());
    // The buttons themselves stay; what goes is the text beside their icons. The second list makes
    // sure that the narrow toolbar still shows the other controls.
    for (const char* id :
         {"automation-validate", "automation-run", "automation-debug", "automation-simulate"})
        EXPECT_FALSE(get<StudioIconButton>(id)->showsTitle()) << id;
    for (const char* id :
         {"automation-mode", "automation-new", "automation-save", "automation-stop", "automation-export",
          "automation-import", "automation-emergency-stop", "automation-toggle-inspector"})
        EXPECT_TRUE(get(id)->isVisible()) << id;
    window->resize(full + 40, 726);
    settle();
    EXPECT_FALSE(view->toolbar()->compact());
}

TEST_F(StudioScreen, theRunningCountAndTheEmergencyStop) {
    model->newDocument("Long", longRun, ScriptRecord::Origin::user);
    build();
    auto* running = get<StudioLabel>("automation-running");
    EXPECT_TRUE(running->isHidden());
    click("automation-run");
    // The run starts some time after the click. The polling also refreshes the model, and this is
    // what lets the label read next show the new count.
    ASSERT_TRUE(waitUntil([&] { return runningCount() == 1; }));
    EXPECT_FALSE(running->isHidden());
    EXPECT_EQ(running->text(), "1 running");
    click("automation-emergency-stop");
    // No refresh is asked for here, unlike after the start: the emergency stop has to bring the
    // count up to date itself.
    EXPECT_TRUE(running->isHidden());

    // Nothing running: every effect is still bypassed and the notice still shows.
    model->session().engine().insertEffect(EffectKind::echo, std::nullopt);
    model->session().engine().setEffectEnabled(std::nullopt, 0, true);
    // The effect has to be on beforehand, or the check after the stop would pass although nothing
    // was bypassed.
    ASSERT_TRUE(model->session().engine().rackStatus(std::nullopt)[0].enabled);
    // An older notice is put up first, so that the text compared below can only come from this
    // second stop and not be left over from the first.
    model->showNotice("before");
    click("automation-emergency-stop");
    EXPECT_FALSE(model->session().engine().rackStatus(std::nullopt)[0].enabled);
    EXPECT_EQ(model->notice(),
              std::optional<std::string>("Emergency stop: automations stopped, effects bypassed"));
}

TEST_F(StudioScreen, tabsFollowTheDocumentsAndTheStatusBarTheirState) {
    // Only an untouched template counts as unedited.
    const QUuid alpha = model->newDocument("Alpha", newScriptTemplate, ScriptRecord::Origin::user);
    const QUuid beta = model->newDocument("Beta", valid, ScriptRecord::Origin::user);
    const QUuid gamma = model->newDocument("Gamma", oneError, ScriptRecord::Origin::user);
    build();
    // The pointer is kept to show later, by comparing addresses, that the strip updates its tabs
    // in place while another document is edited.
    StudioDocumentTab* alphaTab = pane()->tab(alpha);
    ASSERT_NE(alphaTab, nullptr);
    EXPECT_EQ(alphaTab->objectName(), "automation-tab-Alpha");
    EXPECT_FALSE(alphaTab->edited());
    EXPECT_EQ(alphaTab->findChild<QWidget*>("automation-tab-edited")->isHidden(), true);
    // A new document becomes the active one, so the last of the three is current when the studio
    // opens.
    EXPECT_TRUE(pane()->tab(gamma)->active());
    EXPECT_TRUE(waitForStatus("1 error"));

    QTest::mouseClick(pane()->tab(beta), Qt::LeftButton);
    settle();
    EXPECT_EQ(model->activeDocumentID(), beta);
    EXPECT_TRUE(waitForStatus("Valid"));
    EXPECT_EQ(status("automation-status-library"), "Not in the library");
    auto* editor = window->findChild<QPlainTextEdit*>("automation-editor");
    ASSERT_NE(editor, nullptr);
    editor->setPlainText(QString::fromStdString(twoErrorsOneWarning));
    // Read without settling first: the status has to leave "Valid" in the same step as the edit,
    // so that an outdated verdict does not stand beside changed text.
    EXPECT_EQ(status("automation-status-validation"), "Validating");
    EXPECT_TRUE(pane()->tab(beta)->edited());
    EXPECT_EQ(pane()->tab(beta)->accessibleName(), "Beta, edited");
    EXPECT_EQ(pane()->tab(alpha), alphaTab) << "tabs are kept, not rebuilt";
    EXPECT_TRUE(waitForStatus("2 errors"));
    // Two errors and one warning add up to 3 here, while the status line just above counts the
    // errors alone.
    EXPECT_EQ(get<TokenLabel>("automation-badge-problems")->text(), "3");
    grabSizes(*window, "studio-editor-diagnostics");
    // The click goes out without the settling the click() helper adds, so the bottom panel has to
    // change tabs directly in response.
    QTest::mouseClick(get<QAbstractButton>("automation-status-validation"), Qt::LeftButton);
    EXPECT_EQ(view->studio().tab(), StudioTab::problems);

    // A 5 Hz refresh leaves the focus where it is.
    editor->setFocus();
    settle();
    // Whatever widget really holds the focus after settling is remembered, instead of assuming
    // that it is the editor.
    QWidget* focused = QApplication::focusWidget();
    for (int tick = 0; tick < 5; ++tick) model->refreshSlow();
    settle();
    EXPECT_EQ(QApplication::focusWidget(), focused);

    // Closing: an unedited tab at once, an edited one asks.
    QTest::mouseClick(alphaTab->closeButton(), Qt::LeftButton);
    settle();
    // The strip no longer knows the tab, so the pointer taken at the start of the test must not be
    // used from here on.
    EXPECT_EQ(pane()->tab(alpha), nullptr);
    QTest::mouseClick(pane()->tab(beta)->closeButton(), Qt::LeftButton);
    settle();
    // The request stays recorded in the studio state while the question is open. Dismissing the
    // question has to clear it, otherwise the state would go on asking about a tab the user chose
    // to keep.
    EXPECT_EQ(view->studio().closeRequest(), beta);
    auto* question = window->findChild<QMessageBox*>("automation-close-dialog");
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->windowModality(), Qt::WindowModal);
    // Dismissal counts as a no: the request is dropped and the document stays open with its edits.
    question->reject();
    settle();
    EXPECT_EQ(view->studio().closeRequest(), std::nullopt);
    EXPECT_NE(pane()->tab(beta), nullptr);

    // Library states.
    model->setActiveDocumentID(gamma);
    // The text still holds an error at this point, so this also shows that saving does not depend
    // on a valid script.
    ASSERT_TRUE(model->saveActiveDocument("Gamma stored"));
    settle();
    EXPECT_EQ(status("automation-status-library"), "Saved");
    // The editor is looked up again since the active document has changed; the pointer from before
    // belongs to Beta's editor, and writing to that would edit the wrong document.
    window->findChild<QPlainTextEdit*>("automation-editor")->setPlainText(QString::fromStdString(valid));
    settle();
    EXPECT_EQ(status("automation-status-library"), "Edited since last save");

    // The last tab closed leaves a new "Untitled".
    model->close(beta);
    // Closing through the model asks nothing, even for edited documents; the question belongs to
    // the studio's close button.
    model->close(gamma);
    settle();
    ASSERT_EQ(model->documents().size(), 1u);
    EXPECT_EQ(model->documents()[0].name, "Untitled");
    EXPECT_NE(pane()->tab(model->documents()[0].id), nullptr);
}

// Guards the arrangement that lets caret and undo history survive a change of tabs: the host does
// not load new text into one editor but swaps whole editor widgets, taking the former one out of
// its widget tree and putting the other in.
TEST_F(StudioScreen, theEditorHostSwapsEachDocumentsOwnEditorKeepingCaretAndUndo) {
    const QUuid alpha = model->newDocument("Alpha", valid, ScriptRecord::Origin::user);
    const QUuid beta = model->newDocument("Beta", oneError, ScriptRecord::Origin::user);
    build();
    auto* host = get<ScriptEditorView>("automation-editor-host");
    ASSERT_NE(host, nullptr);
    AutomationStudioState& studio = view->studio();
    ASSERT_NE(studio.existingEditor(beta), nullptr);
    // Kept for address comparisons: coming back to Beta must show this very widget, not a new one
    // with the same text.
    QWidget* betaWidget = studio.existingEditor(beta)->widget();
    EXPECT_EQ(host->shown(), betaWidget);

    QPlainTextEdit* betaText = studio.existingEditor(beta)->textView();
    betaText->setFocus();
    // textCursor() returns a copy, so the moved cursor has to be set back on the editor before it
    // has any effect.
    QTextCursor end = betaText->textCursor();
    end.movePosition(QTextCursor::End);
    betaText->setTextCursor(end);
    QTest::keyClicks(betaText, "// beta");
    settle();
    // Measured after the typing, so that a caret put back at the start or at its position before
    // the edit would be noticed.
    const int betaCaret = betaText->textCursor().position();

    QTest::mouseClick(pane()->tab(alpha), Qt::LeftButton);
    settle();
    ASSERT_NE(studio.existingEditor(alpha), nullptr);
    EXPECT_EQ(host->shown(), studio.existingEditor(alpha)->widget());
    // A widget left under the host would be destroyed along with it. Without a parent it is kept
    // alive by its own editor, which the studio state holds for the document.
    EXPECT_EQ(betaWidget->parentWidget(), nullptr) << "the hidden editor survives outside the host";
    QPlainTextEdit* alphaText = studio.existingEditor(alpha)->textView();
    // Alpha's caret is still at the start, so the letter becomes the first character, and the
    // startsWith check below looks for it there.
    QTest::keyClicks(alphaText, "x");
    settle();

    QTest::mouseClick(pane()->tab(beta), Qt::LeftButton);
    settle();
    EXPECT_EQ(host->shown(), betaWidget);
    EXPECT_EQ(studio.existingEditor(beta)->textView(), betaText);
    EXPECT_EQ(betaText->textCursor().position(), betaCaret);
    EXPECT_EQ(betaText->toPlainText().toStdString(), oneError + "// beta");
    // How many undo steps the seven typed characters make depends on how the editor groups them,
    // so undo is repeated while it is available. The bound of 20 ends the loop if the history
    // should not run out.
    for (int step = 0; step < 20 && betaText->document()->isUndoAvailable(); ++step) betaText->undo();
    settle();
    EXPECT_EQ(model->activeDocument()->source, oneError) << "undo undoes this document's own typing";
    EXPECT_TRUE(alphaText->toPlainText().startsWith('x')) << "the other document keeps its edit";

    // A refresh with nothing changed leaves the host's child in place.
    model->refreshSlow();
    settle();
    EXPECT_EQ(host->shown(), betaWidget);
    // Being the direct child is checked as well as being shown, since a refresh that took the
    // editor out and put it back elsewhere could disturb focus and scrolling.
    EXPECT_EQ(betaWidget->parentWidget(), host);
}

TEST_F(StudioScreen, theBottomPanelBadgesAndItsMinimumHeight) {
    model->newDocument("Wrong", twoErrorsOneWarning, ScriptRecord::Origin::user);
    build();
    auto* problems = get<TokenLabel>("automation-badge-problems");
    auto* debugger = get<TokenLabel>("automation-badge-debugger");
    auto* monitor = get<TokenLabel>("automation-badge-monitor");
    // The badge stays hidden until the first validation has delivered its result, so its
    // appearance marks the moment from which the counts can be compared.
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return !problems->isHidden();
    }));
    EXPECT_EQ(problems->text(), "3");
    EXPECT_TRUE(debugger->isHidden());
    EXPECT_TRUE(monitor->isHidden());
    // The least height depends on the selected tab: 210 for the console and the log, 340 for the
    // simulator and the debugger. The steps below pass through both values in both directions.
    EXPECT_EQ(view->bottomPanel()->minimumHeight(), 210);

    QWidget* panel = view->bottomPanel()->panel();
    // The count is needed beside the pointer: a panel destroyed and made anew could land at the
    // same address and look unchanged.
    const int made = view->bottomPanel()->panelsMade();
    click("automation-tab-console");
    EXPECT_EQ(view->bottomPanel()->panel(), panel) << "re-clicking the selected tab changes nothing";
    EXPECT_EQ(view->bottomPanel()->panelsMade(), made);
    click("automation-tab-simulator");
    EXPECT_EQ(view->bottomPanel()->minimumHeight(), 340);
    EXPECT_NE(get("automation-simulator"), nullptr);
    click("automation-tab-log");
    EXPECT_EQ(view->bottomPanel()->minimumHeight(), 210);

    const std::string stepping = script("Steps", "    deck.A.volume = -6dB\n    deck.A.volume = -3dB");
    model->newDocument("Steps", stepping, ScriptRecord::Origin::user);
    settle();
    view->studio().setBreakpoints(*model->activeDocumentID(), {3});
    view->studio().debugActive(*model);
    ASSERT_TRUE(waitUntil([&] {
        // The debugger's messages are collected by this call. The loop drains them, lets the
        // studio react and then looks at the badge, in that order.
        view->studio().debugger().drain();
        settle();
        return !debugger->isHidden();
    }));
    EXPECT_EQ(debugger->text(), "paused");
    // The log tab, with its 210, was the last one clicked, so the greater height shows that
    // starting the debugger changed the panel without any click on a tab.
    EXPECT_EQ(view->bottomPanel()->minimumHeight(), 340);
    EXPECT_EQ(status("automation-status-breakpoints"), "1 breakpoint");

    // An empty result means that the model accepted the run. The same text is started twice, and
    // the monitor badge has to count runs and not distinct scripts.
    ASSERT_TRUE(model->run(longRun, "editor").empty());
    ASSERT_TRUE(model->run(longRun, "editor").empty());
    model->refreshSlow();
    settle();
    EXPECT_EQ(monitor->text(), "2");
}

TEST_F(StudioScreen, runRequestsBeforeTheStudioRunOnceAndEachWhileShownRuns) {
    model->newDocument("Long", longRun, ScriptRecord::Origin::user);
    model->requestRun();
    model->requestRun();
    build();
    // Both early requests count as handled although they lead to a single run. If one stayed open,
    // a later look at the counter would start a run nobody asked for at that moment.
    EXPECT_EQ(model->handledRunRequests(), 2);
    ASSERT_TRUE(waitUntil([&] { return runningCount() == 1; }));
    model->requestRun();
    // Now that the studio is shown, a further request takes effect by itself: the runs go from 1
    // to 2, and the handled count from 2 to 3.
    ASSERT_TRUE(waitUntil([&] { return runningCount() == 2; }));
    EXPECT_EQ(model->handledRunRequests(), 3);
}

TEST_F(StudioScreen, aRunWhileADeckPlaysAsksFirstAndEveryDismissalClearsTheRequest) {
    ASSERT_TRUE(loadTone(0, 4.0));
    // No value means that the deck started; anything else is the reason it did not.
    ASSERT_EQ(model->session().engine().play(0, 0, false), std::nullopt);
    model->newDocument("Long", longRun, ScriptRecord::Origin::user);
    build({1180, 726});
    // The model's view of the decks comes from the fast refresh. The deck must be seen as playing
    // before the run is requested, because the question depends on it.
    model->refreshFast();
    ASSERT_TRUE(model->decks()[0].playing);
    click("automation-run");
    // The question does not open within the click itself, so its appearance is waited for, with
    // the studio's work settled in each round.
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return window->findChild<QMessageBox*>("automation-run-dialog") != nullptr;
    }));
    auto* dialog = window->findChild<QMessageBox*>("automation-run-dialog");
    EXPECT_EQ(dialog->windowTitle(), "Run on the live mix?");
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(dialog->text().startsWith("Deck A is playing."));
    grabBoth(*dialog, "studio-run-dialog");
    grabBoth(*window, "studio-minimum-window");
    dialog->reject();
    settle();
    // A pending run left behind would bring the question back or start the script later, so both
    // the flag and the number of runs are checked after the dismissal.
    EXPECT_FALSE(view->studio().pendingRun());
    EXPECT_EQ(runningCount(), 0u);

    click("automation-run");
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return window->findChild<QMessageBox*>("automation-run-dialog") != nullptr;
    }));
    // The confirming button itself is clicked, as accepting the dialog from code would not show
    // that the button is wired to the run.
    QTest::mouseClick(window->findChild<QAbstractButton*>("automation-run-confirm"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return runningCount() == 1; }));
    EXPECT_FALSE(view->studio().pendingRun());
}

TEST_F(StudioScreen, theSaveAsDialogSavesUnderTheTypedName) {
    QInputDialog* dialog = saveFreshAs();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Save Script As");
    dialog->setTextValue("Stored Fresh");
    dialog->accept();
    settle();
    EXPECT_FALSE(view->studio().saveAsRequest());
    // A record id ties the open document to its entry in the library. The status text alone could
    // read "Saved" without showing that the tie was made.
    EXPECT_TRUE(model->activeDocument()->recordID.has_value());
    EXPECT_EQ(status("automation-status-library"), "Saved");
}

// A name pasted into Save As holding a NUL, its text before the NUL naming the user's "Solo":
// refused at the field with the reason, and the script saved under the name the field then holds,
// so no tab shows a name the library does not hold and "Solo" stays the only script so named.
TEST_F(StudioScreen, aNamePastedWithANulIsRefusedInTheSaveAsDialog) {
    // The existing script makes a cut-off name harmful: a paste shortened at the NUL would read
    // "Solo" and clash with this one.
    model->session().library().createScript("Solo", "// mine\n");
    QInputDialog* dialog = saveFreshAs();
    ASSERT_NE(dialog, nullptr);
    auto* field = dialog->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    // The name the dialog proposes is remembered, since a refused paste has to leave the field
    // exactly as it was.
    const QString proposed = field->text();
    pasteOver(field, nulQName("Solo", "Name"));
    EXPECT_EQ(field->text(), proposed);
    EXPECT_EQ(NameField::lastRefusal(field).toStdString(), nulPasteRefusal);
    // Declared right before the dialog is accepted, so that the guard spans the save and the
    // checks that follow it.
    const FreezeGuard guard("saving a script under a name pasted with a NUL");
    dialog->accept();
    settle();
    ASSERT_TRUE(model->activeDocument()->recordID.has_value());
    EXPECT_EQ(model->activeDocument()->name, proposed.toStdString());
    std::vector<std::string> names;
    for (const ScriptRecord& record : model->session().library().scripts()) names.push_back(record.name);
    // The whole list is compared, which rules out a third script under a shortened or damaged name
    // as well as a changed "Solo".
    EXPECT_EQ(names, (std::vector<std::string>{proposed.toStdString(), "Solo"}));
}

// Pins how forgiving the launch texts are. In "3,x,7,,3" the x and the empty entry are skipped and
// the second 3 merges into the set, leaving 3 and 7. Blanks, tabs and a plus sign around a number
// are accepted, and a negative number is kept as it is. A document name loses its last extension
// only, so "set.live.kovadj" becomes "set.live".
TEST(StudioLaunchOptionsText, breakpointsAndFileNames) {
    EXPECT_EQ(launchBreakpoints("3,x,7,,3"), (std::set<int>{3, 7}));
    EXPECT_EQ(launchBreakpoints(" 4 ,\t+5,-2"), (std::set<int>{-2, 4, 5}));
    EXPECT_EQ(launchBreakpoints(""), std::set<int>{});
    EXPECT_EQ(launchDocumentName("/tmp/set.live.kovadj"), "set.live");
    EXPECT_EQ(launchDocumentName("/tmp/noextension"), "noextension");
}

TEST_F(StudioScreen, launchOptionsPutANewStudioIntoTheirState) {
    const ScriptPreset& preset = PresetLibrary::all().front();
    // The extra dot in the name is deliberate: the document has to be called "my.set", not "my".
    const std::filesystem::path file = dir / "my.set.kovadj";
    // The stream is a temporary that closes at the end of the statement, so the text is fully
    // written before any launch reads the file.
    std::ofstream(file) << script(
        "FromFile", "    deck.A.volume = -6dB\n    deck.A.volume = -3dB\n    deck.A.volume = 0dB");
    // One row per launch: the options given and the state a new studio must reach. The last two
    // flags tell whether the simulator or the debugger must have been started by the options, not
    // merely selected.
    struct Case {
        std::map<std::string, std::string> pairs;
        std::size_t documents;
        std::string name;
        StudioTab tab;
        StudioMode mode;
        std::set<int> breakpoints;
        bool simulated;
        bool debugged;
    };
    // The rows cover the choices between options. The simulator and debugger tabs start their tool
    // on the opened document. When both a preset and a source file are given, the preset wins and
    // one document opens. An unknown tab name falls back to the console. A missing file opens
    // nothing and starts nothing, though the tab asked for is still selected.
    const Case cases[] = {
        {{{"KOVAAutomationTab", "simulator"}, {"KOVAAutomationPreset", preset.name}},
         1,
         preset.name,
         StudioTab::simulator,
         StudioMode::editor,
         {},
         true,
         false},
        {{{"KOVAAutomationTab", "debugger"},
          {"KOVAAutomationSourceFile", file.string()},
          {"KOVAAutomationBreakpoints", "3,x,7,,3"}},
         1,
         "my.set",
         StudioTab::debugger,
         StudioMode::editor,
         {3, 7},
         false,
         true},
        {{{"KOVAAutomationTab", "bogus"},
          {"KOVAAutomationMode", "presets"},
          {"KOVAAutomationPreset", preset.name},
          {"KOVAAutomationSourceFile", file.string()}},
         1,
         preset.name,
         StudioTab::console,
         StudioMode::presets,
         {},
         false,
         false},
        {{{"KOVAAutomationTab", "simulator"},
          {"KOVAAutomationSourceFile", (dir / "missing.kovadj").string()}},
         0,
         "",
         StudioTab::simulator,
         StudioMode::editor,
         {},
         false,
         false},
    };
    for (const Case& c : cases) {
        relaunch(c.pairs);
        // Created inside the loop body, so it is destroyed before the next round replaces the
        // model it refers to.
        AutomationStudioState studio(*model);
        applyStudioLaunchOptions(studio, *model, model->options(), {0ms, 0ms});
        // The second call on the same studio must change nothing. If the options were applied
        // again, the document count below would be 2 where 1 is expected.
        applyStudioLaunchOptions(studio, *model, model->options(), {0ms, 0ms});
        SCOPED_TRACE(c.name);
        ASSERT_EQ(model->documents().size(), c.documents);
        EXPECT_EQ(studio.tab(), c.tab);
        EXPECT_EQ(studio.mode(), c.mode);
        // Depending on timing, the simulation is still under way or already has its result. Either
        // one proves that it was started, and the debugger check below works in the same way.
        EXPECT_EQ(studio.simulationBusy() || studio.simulation().has_value(), c.simulated);
        EXPECT_EQ(studio.debugBusy() || studio.debug().has_value(), c.debugged);
        // Without a document there is nothing active to look at, and the checks below would
        // dereference an empty optional.
        if (c.documents == 0) continue;
        EXPECT_EQ(model->activeDocument()->name, c.name);
        const auto lines = studio.breakpoints().find(*model->activeDocumentID());
        // A document without breakpoints may have no entry in the map at all, which is treated
        // like an empty set.
        EXPECT_EQ(lines == studio.breakpoints().end() ? std::set<int>{} : lines->second, c.breakpoints);
        // Waits until the work the options started is over, so that the studio state is not
        // destroyed in the middle of it and the paused line below is final.
        EXPECT_TRUE(waitUntil([&] {
            settle();
            studio.debugger().drain();
            return studio.validations().contains(*model->activeDocumentID()) && !studio.simulationBusy() &&
                   !studio.debugBusy();
        }));
        if (c.debugged) {
            EXPECT_EQ(studio.debug() ? studio.debug()->snapshot.pausedLine : std::nullopt, 3);
        }
    }
}

// A folder once aborted the process ("Is a directory") and a FIFO blocked it: every file that
// is no regular script within the cap opens nothing, at once. A file that cannot be read is passed
// over without a notice; one over the cap gets the cap's refusal; the good file opens under its
// name with its text.
TEST_F(StudioScreen, aSourceFileThatIsNoRegularScriptOpensNothing) {
    const std::string good = script("Good", "    deck.A.volume = 0dB");
    // The oversized file is one byte over the cap, the smallest size that must be refused, and the
    // good file goes through the same loop to show that the refusals are not simply blanket ones.
    for (const test::HostileFile& file :
         test::makeHostileFiles(dir / "hostile", ".kovadj", OutsideFileCaps::scriptFile + 1, good)) {
        SCOPED_TRACE(file.what);
        relaunch({{"KOVAAutomationSourceFile", file.path.string()}});
        // The spy is connected before the options are applied, as a notice announced earlier than
        // that would go uncounted.
        QSignalSpy notices(model.get(), &AppModel::noticeAnnounced);
        AutomationStudioState studio(*model);
        applyStudioLaunchOptions(studio, *model, model->options(), {0ms, 0ms});
        QApplication::processEvents();
        // The oversized file is the one case that tells the user something: exactly one notice,
        // naming the file and carrying the cap's own wording.
        if (file.what == "large") {
            EXPECT_EQ(notices.count(), 1);
            EXPECT_EQ(model->notice(), "The script large.kovadj could not be opened: " + std::string(ScriptTextCap::refusal));
        } else {
            // The message text of an unexpected notice is added to the failure; the test for
            // emptiness keeps it from reading the first entry of an empty list.
            EXPECT_EQ(notices.count(), 0) << (notices.isEmpty() ? "" : notices.front().front().toString().toStdString());
            EXPECT_EQ(model->notice(), std::nullopt);
        }
        if (file.what == "good") {
            ASSERT_EQ(model->documents().size(), 1u);
            EXPECT_EQ(model->documents().front().name, file.path.stem().string());
            EXPECT_EQ(model->documents().front().source, good);
        } else {
            EXPECT_TRUE(model->documents().empty());
        }
    }
}

TEST_F(StudioScreen, builderImportOptionTakesTheActiveDocumentIntoTheBuilder) {
    const std::filesystem::path file = dir / "fade.kovadj";
    std::ofstream(file) << script("Fade", "    deck.A.volume = -6dB\n    deck.A.volume = 0dB");
    // The round without the option comes first and shows that opening a file does not fill the
    // builder by itself.
    for (const bool importing : {false, true}) {
        SCOPED_TRACE(importing);
        std::map<std::string, std::string> pairs{{"KOVAAutomationSourceFile", file.string()}};
        if (importing) pairs.emplace("KOVAAutomationBuilderImport", "YES");
        relaunch(pairs);
        AutomationStudioState studio(*model);
        applyStudioLaunchOptions(studio, *model, model->options(), {0ms, 0ms});
        EXPECT_FALSE(studio.builder().importFailure().has_value());
        // The script has two assignments and each becomes one block, hence 2 with the import and 0
        // without it.
        EXPECT_EQ(studio.builder().graph().blocks.size(), importing ? 2u : 0u);
        if (importing) {
            EXPECT_EQ(studio.builder().graph().name, "Fade");
        }
    }
}

// The builder outlives the studio and the options are applied at every visit: the import of
// the next visit leaves a graph the user changed and did not save as it is.
TEST_F(StudioScreen, theBuilderImportOfALaterVisitKeepsAGraphNotSaved) {
    const std::filesystem::path file = dir / "fade.kovadj";
    std::ofstream(file) << script("Fade", "    deck.A.volume = -6dB\n    deck.A.volume = 0dB");
    relaunch({{"KOVAAutomationSourceFile", file.string()}, {"KOVAAutomationBuilderImport", "YES"}});
    {
        // The first visit ends with this scope. What the second studio finds in the builder must
        // therefore have been kept by the model and not by the studio state.
        AutomationStudioState first(*model);
        applyStudioLaunchOptions(first, *model, model->options(), {0ms, 0ms});
        ASSERT_EQ(first.builder().graph().blocks.size(), 2u);
        // The rename is the unsaved change. Were the next import to go ahead, the name would
        // return to "Fade", which makes the loss easy to see.
        first.builder().rename("Fade, my way");
    }
    AutomationStudioState next(*model);
    applyStudioLaunchOptions(next, *model, model->options(), {0ms, 0ms});
    EXPECT_EQ(next.builder().graph().name, "Fade, my way");
    EXPECT_EQ(next.builder().graph().blocks.size(), 2u);
    EXPECT_TRUE(next.builder().hasUnsavedChanges());
}

TEST_F(StudioScreen, leavingAndReturningAppliesTheOptionsAgain) {
    const ScriptPreset& preset = PresetLibrary::all().front();
    // The console option holds three entries parted by semicolons, the middle one empty. Two
    // commands are expected, so the empty entry must not reach the console history.
    relaunch({{"KOVAAutomationPreset", preset.name},
              {"KOVAConsoleScript", "help;;list"},
              {"KOVAAutomationEditorActions", "x"}});
    // Short but not zero: the delayed actions come after the studio has been built, and the waits
    // below still end quickly.
    AutomationStudioView::launchDelays() = {20ms, 20ms};
    build();
    EXPECT_EQ(model->activeDocument()->name, preset.name);
    // The editor actions are dropped with the studio; the console lines still run.
    leave();
    // The view is gone by now, so the history can reach two lines only if the console commands do
    // not depend on it.
    ASSERT_TRUE(waitUntil([&] { return model->consoleHistory().size() == 2; }));
    EXPECT_EQ(model->consoleHistory(), (std::vector<std::string>{"help", "list"}));
    build();
    // The first visit's document is still open in the model, so the preset opened again gets a
    // number to keep the two names apart.
    EXPECT_EQ(model->activeDocument()->name, preset.name + " 2");
    // Two commands from each visit make four.
    ASSERT_TRUE(waitUntil([&] { return model->consoleHistory().size() == 4; }));
}

// Every symbol a studio control carries, in each mode and in the states that change them, is
// one of our icons: a control naming a symbol we do not draw shows nothing.
TEST_F(StudioScreen, everySymbolTheStudioControlsCarryIsOurs) {
    model->newDocument("Wrong", oneError, ScriptRecord::Origin::user);
    build();
    std::set<std::string> carried;
    // Settles and then adds the symbols of all matching controls now in the window to one set. It
    // is called after every change because a control may carry its symbol in one state only, and
    // the set merges what repeats.
    const auto collect = [&] {
        settle();
        for (auto* c : window->findChildren<StudioIconButton*>()) carried.insert(c->symbol());
        for (auto* c : window->findChildren<StudioLabel*>()) carried.insert(c->symbol());
        for (auto* c : window->findChildren<ToggleChip*>()) carried.insert(c->symbol());
        for (auto* c : window->findChildren<SymbolText*>()) carried.insert(c->symbol());
    };
    // Collected before the validation is waited for, to give the symbols of the state before the
    // verdict a chance to be seen too.
    collect();
    ASSERT_TRUE(waitForStatus("1 error"));
    collect();
    model->newDocument("Fine", valid, ScriptRecord::Origin::user);
    ASSERT_TRUE(waitForStatus("Valid"));
    collect();
    for (const char* mode : {"presets", "builder", "editor"}) {
        click(QString("automation-mode-") + mode);
        collect();
    }
    carried.erase("");
    // The walk reaches the toolbar, the status line and the explorer.
    for (const char* seen : {"play.fill", "xmark.octagon.fill", "checkmark.circle.fill", "plus"})
        EXPECT_TRUE(carried.contains(seen)) << seen;
    // Checked name by name, so a failure tells which symbol is missing instead of reporting that
    // two sets differ.
    for (const std::string& name : carried) EXPECT_TRUE(Symbols::has(name)) << name;
}

// The real window on a data folder of its own, closed after the test.
struct InRealWindow : ::testing::Test {
    // Declared before the application, so it is destroyed after it: the data folder still exists
    // while the application shuts down.
    TempDir dir;
    std::unique_ptr<AppEntry> entry;

    // Opens the window on `launch` (at `size` when one is given), `panels` answering both the
    // window's and the model's file choosers, and returns once it is exposed and active.
    void open(LaunchOptions launch, std::shared_ptr<FilePanels> panels,
              std::optional<QSize> size = std::nullopt) {
        AppEntry::Options options;
        options.launch = std::move(launch);
        options.filePanels = panels;
        // The function keeps its own share of the file choosers, as it may be called after open()
        // has returned. Window and model end up with the same object, so an answer a test sets
        // later reaches both.
        options.makeModel = [panels](const LaunchOptions& launched) {
            return std::make_unique<AppModel>(launched, testServices(panels));
        };
        entry = std::make_unique<AppEntry>(std::move(options));
        // The size is set before the window is shown, so that the first layout already happens at
        // that size.
        if (size) entry->mainWindow().resize(*size);
        entry->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&entry->mainWindow(), test::hangLimitMs()));
        // Keys sent to the window reach a widget only if the window is active and has a focus
        // widget, so it is activated explicitly and the resulting events are processed.
        QApplication::setActiveWindow(&entry->mainWindow());
        QApplication::processEvents();
    }
    void TearDown() override {
        // There is nothing to close if the setup failed before the application was made. Otherwise
        // the window is closed first, as a user would do, and the application destroyed
        // afterwards.
        if (!entry) return;
        entry->mainWindow().close();
        entry.reset();
    }
    AppModel& model() const { return *entry->model(); }
};

// The studio inside the real window: its keys, the menu's, and Ctrl+. changing hands.
struct StudioInWindow : InRealWindow {
    void SetUp() override {
        LaunchOptions launch = testOptions(dir / "data");
        launch.appearance = "dark";
        open(std::move(launch), std::make_shared<StubFilePanels>());
    }
    // The names of the current runs, refreshed first and sorted, so that tests can compare whole
    // lists whatever order the model reports them in.
    std::vector<std::string> running() {
        model().refreshSlow();
        std::vector<std::string> names;
        for (const AutomationRunInfo& run : model().runs()) names.push_back(run.name);
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(StudioInWindow, theStudioKeysNeverCollideAndCtrlPeriodChangesHands) {
    MainWindow& window = entry->mainWindow();
    model().newDocument("Mine", script("Mine", "    wait 64beats"), ScriptRecord::Origin::user);
    model().setSection(AppSection::automation);
    QApplication::processEvents();
    auto* studio = window.findChild<AutomationStudioView*>("automation-studio");
    ASSERT_NE(studio, nullptr);
    // While the studio is shown, Ctrl+. belongs to it. Two active actions with the same shortcut
    // would be ambiguous in Qt and neither would be triggered plainly, so the window's own action
    // gives its shortcut up.
    EXPECT_TRUE(window.action("stop-all")->shortcut().isEmpty());

    std::map<QString, QString> keys;
    for (QAction* action : window.findChildren<QAction*>()) {
        if (action->shortcut().isEmpty()) continue;
        // emplace leaves an existing entry alone, so for a repeated shortcut the iterator points
        // to the action that had it first, and the message can name both.
        const auto [at, fresh] = keys.emplace(action->shortcut().toString(), action->objectName());
        EXPECT_TRUE(fresh) << action->objectName().toStdString() << " and " << at->second.toStdString()
                           << " share " << action->shortcut().toString().toStdString();
    }
    for (const char* key : {"Ctrl+S", "Ctrl+Shift+S", "Ctrl+.", "Ctrl+B", "Ctrl+D", "Ctrl+Alt+L", "Ctrl+R"})
        EXPECT_TRUE(keys.contains(key)) << key;

    QTest::mouseClick(window.findChild<QAbstractButton*>("automation-run"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return running().size() == 1; }));
    // Started through the model and not from the open document, this run gives the studio's stop
    // key something it must leave alone.
    ASSERT_TRUE(model().run(script("Other", "    wait 64beats"), "editor").empty());
    ASSERT_EQ(running(), (std::vector<std::string>{"Mine", "Other"}));
    auto* editor = window.findChild<QPlainTextEdit*>("automation-editor");
    ASSERT_NE(editor, nullptr);
    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_Period, Qt::ControlModifier);
    // In the studio the key stops the run of the active document, so "Other" goes on. After the
    // change of section the same key stops that one as well.
    EXPECT_EQ(running(), std::vector<std::string>{"Other"});

    model().setSection(AppSection::library);
    QApplication::processEvents();
    // Leaving the section destroys the studio view, and with it the studio's claim to the key.
    EXPECT_EQ(window.findChild<AutomationStudioView*>("automation-studio"), nullptr);
    EXPECT_EQ(window.action("stop-all")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Period));
    QTest::keyClick(&window, Qt::Key_Period, Qt::ControlModifier);
    EXPECT_TRUE(running().empty());
}

// The studio in the real window with every way a tab becomes the current one, from inside the
// studio and from outside it: the status line reads the caret of the tab now current (where that
// tab's own editor left it), and the current tab is on the visible part of a strip holding more
// tabs than it shows.
struct StudioTabsFromOutside : InRealWindow {
    // The fixture keeps a share of the stub, so a test can set the files it answers with after the
    // window has been opened.
    std::shared_ptr<ScriptFilePanelsStub> panels = std::make_shared<ScriptFilePanelsStub>();

    void SetUp() override { open(testOptions(dir / "data"), panels, QSize(1180, 800)); }
    void settle() { ASSERT_TRUE(test::settleTasks(model())) << "the studio's work never ended"; }
    // Looked up afresh on each call, as the view is destroyed and made again when the section
    // changes. It is null while another section is shown, and pane() must not be called then.
    AutomationStudioView* studio() const {
        return entry->mainWindow().findChild<AutomationStudioView*>("automation-studio");
    }
    StudioEditorPane* pane() const { return qobject_cast<StudioEditorPane*>(studio()->centre()); }
    QString caretShown() const {
        auto* caret = entry->mainWindow().findChild<QAbstractButton*>("automation-status-caret");
        return caret ? caret->text() : QString();
    }
    // The caret of the current tab's own editor, as the status line should read it.
    QString caretOfCurrent() const {
        const std::optional<ScriptDocument> active = model().activeDocument();
        CodeEditorController* editor = active ? studio()->studio().existingEditor(active->id) : nullptr;
        // This text matches no status line, so a missing editor makes the comparison fail instead
        // of crashing.
        if (editor == nullptr) return "no editor";
        const QTextCursor cursor = editor->textView()->textCursor();
        // Qt counts blocks and positions from 0 and the status line from 1: block 0 at position 0
        // reads "Ln 1, Col 1", and block 4 at position 10 reads "Ln 5, Col 11".
        return QString("Ln %1, Col %2").arg(cursor.blockNumber() + 1).arg(cursor.positionInBlock() + 1);
    }
    bool onTheStrip(const QWidget* tab) const {
        auto* strip = entry->mainWindow().findChild<QScrollArea*>("automation-tabs");
        if (tab == nullptr || strip == nullptr) return false;
        const QRect shown(tab->mapTo(strip->viewport(), QPoint(0, 0)), tab->size());
        return strip->viewport()->rect().contains(shown);
    }
    bool currentTabOnTheStrip() const {
        const std::optional<QUuid> id = model().activeDocumentID();
        // Without an active document the answer is false, so a strip with no current tab fails the
        // check too.
        return id && onTheStrip(pane()->tab(*id));
    }
    // Clicks into the current editor and sends Ctrl+End, Up and End to the window: the caret at
    // the end of the last line but one.
    void moveCaretDown() {
        const std::optional<ScriptDocument> active = model().activeDocument();
        ASSERT_TRUE(active);
        QPlainTextEdit* text = studio()->studio().existingEditor(active->id)->textView();
        // The click gives the editor the focus, which the following keys need since they are sent
        // to the window and not to the editor.
        QTest::mouseClick(text->viewport(), Qt::LeftButton, {}, QPoint(4, 4));
        QWindow* window = entry->mainWindow().windowHandle();
        QTest::keyClick(window, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClick(window, Qt::Key_Up);
        QTest::keyClick(window, Qt::Key_End);
        settle();
        // The move must really have changed the caret. Otherwise a later check that the caret was
        // kept would also pass for one that was reset to the start.
        ASSERT_NE(caretOfCurrent(), "Ln 1, Col 1");
    }
    std::filesystem::path scriptFile(const std::string& name, const std::string& body) {
        const std::filesystem::path file = dir / (name + ".kovadj");
        std::ofstream(file) << script(name, body);
        return file;
    }
    bool waitForCurrent(const std::string& name) {
        return waitUntil([&] {
            // Documents are recognised by name here, so the names within one test have to be
            // distinct.
            settle();
            const std::optional<ScriptDocument> active = model().activeDocument();
            return active && active->name == name;
        });
    }
};

TEST_F(StudioTabsFromOutside, theStatusLineReadsTheCurrentTabsCaretAndTheTabIsOnTheStrip) {
    std::string body;
    // The line break goes before each line but the first, which gives eight lines with no empty
    // one at either end.
    for (int line = 1; line <= 8; ++line)
        body += (line > 1 ? "\n" : "") + std::string("    wait ") + std::to_string(line) + "beats";
    // These seven fill the strip, so a newly opened tab at its end is out of view unless the strip
    // scrolls to it.
    for (int i = 1; i <= 7; ++i)
        model().newDocument("Warm-up set number " + std::to_string(i), script("Set", body),
                            ScriptRecord::Origin::user);
    const QUuid ten = model().newDocument("Ten lines", script("Ten", body), ScriptRecord::Origin::user);
    // The test starts away from the studio, so the first file opened has to bring the studio up as
    // well as its tab.
    model().setSection(AppSection::library);
    settle();

    // The label is compared with the caret of the current document's own editor and not with a
    // fixed text, so the same check fits every way of changing tabs. The text passed in names the
    // way that failed.
    const auto check = [&](const std::string& way) {
        settle();
        EXPECT_EQ(caretShown().toStdString(), caretOfCurrent().toStdString()) << way;
        EXPECT_TRUE(currentTabOnTheStrip()) << way;
    };
    // A click on a tab, brought into view first with the strip's arrows as a user would. Tabs are
    // made as they come near the part of the strip shown, so the tab is looked for again at each
    // step.
    const auto clickTab = [&](const QUuid& id, const std::string& name) {
        // The tab may not have been made yet, so its existence is tested along with its position,
        // and both are asked again after each arrow click.
        const auto shown = [&] { return pane()->tab(id) != nullptr && onTheStrip(pane()->tab(id)); };
        for (const char* arrow : {"automation-tabs-back", "automation-tabs-forward"})
            for (int step = 0; step < 20 && !shown(); ++step)
                QTest::mouseClick(entry->mainWindow().findChild<QAbstractButton*>(arrow), Qt::LeftButton);
        ASSERT_TRUE(shown());
        StudioDocumentTab* tab = pane()->tab(id);
        QTest::mouseClick(tab, Qt::LeftButton);
        ASSERT_TRUE(waitForCurrent(name));
    };

    // Opened from the command line while another section is shown: the studio opens on it.
    entry->openFiles({scriptFile("Two", "    deck.A.play()")});
    ASSERT_TRUE(waitForCurrent("Two"));
    ASSERT_NE(studio(), nullptr);
    check("opened from the command line");
    // The agreement tested above would also hold if label and editor shared a wrong position, so
    // the expected start is stated outright for a document just opened.
    EXPECT_EQ(caretShown(), "Ln 1, Col 1");
    moveCaretDown();
    // Saved to be compared after several other tabs have been current, when the label has had many
    // chances to keep another document's caret.
    const QString twoCaret = caretOfCurrent();

    clickTab(ten, "Ten lines");
    check("a click on a tab not yet edited");
    EXPECT_EQ(caretShown(), "Ln 1, Col 1");
    moveCaretDown();
    const QString tenCaret = caretOfCurrent();

    entry->raiseAndOpen({scriptFile("Three", "    deck.B.play()")});
    ASSERT_TRUE(waitForCurrent("Three"));
    check("opened from the file manager");
    EXPECT_EQ(caretShown(), "Ln 1, Col 1");

    // The answer has to be in place before the button is clicked, because the import takes its
    // files from the stub.
    panels->filesAnswer = {scriptFile("Four", "    deck.C.play()")};
    QTest::mouseClick(entry->mainWindow().findChild<QAbstractButton*>("automation-explorer-import"),
                      Qt::LeftButton);
    ASSERT_TRUE(waitForCurrent("Four"));
    check("imported");
    moveCaretDown();
    const QString fourCaret = caretOfCurrent();
    const QUuid four = *model().activeDocumentID();

    QTest::keyClick(entry->mainWindow().windowHandle(), Qt::Key_PageUp, Qt::ControlModifier);
    // The tabs stand in the order they were opened, ending in Ten lines, Two, Three, Four, so one
    // step back from Four is Three and the next is Two.
    ASSERT_TRUE(waitForCurrent("Three"));
    check("the previous-tab key");
    // Three's caret is moved now because closing Four later makes Three current, and a caret still
    // at the start would prove nothing then.
    moveCaretDown();
    const QString threeCaret = caretOfCurrent();
    QTest::keyClick(entry->mainWindow().windowHandle(), Qt::Key_PageUp, Qt::ControlModifier);
    ASSERT_TRUE(waitForCurrent("Two"));
    check("the previous-tab key again");
    EXPECT_EQ(caretShown(), twoCaret);

    clickTab(ten, "Ten lines");
    check("a click on its tab");
    EXPECT_EQ(caretShown(), tenCaret);
    clickTab(four, "Four");
    check("a click on another tab");
    EXPECT_EQ(caretShown(), fourCaret);

    // Closing the current tab (stored in the library, so it closes at once) makes the last
    // remaining one current, caret and all.
    QTest::mouseClick(pane()->tab(four)->closeButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForCurrent("Three"));
    check("the close of another tab");
    EXPECT_EQ(caretShown(), threeCaret);

    // The new script is recognised by the count growing by one and the last document being active,
    // so the test does not depend on the name it is given.
    const std::size_t open = model().documents().size();
    QTest::mouseClick(entry->mainWindow().findChild<QAbstractButton*>("automation-explorer-new"),
                      Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return model().documents().size() == open + 1 &&
               model().activeDocumentID() == model().documents().back().id;
    }));
    check("a new script");
    EXPECT_EQ(caretShown(), "Ln 1, Col 1");
}

// Several scripts named on the command line open together as the window first shows: the one
// opened last is current and stands on the visible part of the strip.
TEST_F(StudioTabsFromOutside, theLastOfSeveralScriptsOpenedAtLaunchIsOnTheStrip) {
    std::vector<std::filesystem::path> files;
    for (int i = 1; i <= 9; ++i)
        files.push_back(scriptFile("Warm-up set number " + std::to_string(i), "    wait 4beats"));
    // All nine go in with one call, so several tabs are added before the strip has been laid out,
    // which is harder than adding them one by one.
    entry->openFiles(files);
    ASSERT_TRUE(waitUntil([&] {
        settle();
        const auto& open = model().documents();
        // Documents are counted by name and not in total, since others may be open besides the
        // nine.
        return studio() != nullptr && std::count_if(open.begin(), open.end(), [](const ScriptDocument& d) {
                                          return d.name.starts_with("Warm-up");
                                      }) == 9;
    }));
    EXPECT_TRUE(currentTabOnTheStrip());
    EXPECT_EQ(caretShown(), "Ln 1, Col 1");
}

// The DJ leaves the studio for another screen and comes back: each open document's editor is the
// one it left, with its caret, scroll position, undo history, folds and breakpoints, the current
// one and the one in a background tab alike.
TEST_F(StudioTabsFromOutside, eachDocumentKeepsItsEditorAcrossAVisitToAnotherScreen) {
    std::string body = "    over 8 bars {\n        deck.A.volume -> -6dB\n    }";
    for (int line = 0; line < 600; ++line) body += "\n    wait 1beats";
    const std::string longSource = script("Long", body);
    const QUuid other = model().newDocument("Other", script("Other", "    wait 1beats\n    wait 2beats"),
                                            ScriptRecord::Origin::user);
    const QUuid longDoc = model().newDocument("Long", longSource, ScriptRecord::Origin::user);
    model().setSection(AppSection::library);
    settle();
    // The main window stays for the whole test, so its handle can be kept, whereas the studio and
    // its pane have to be looked up again after each change of section.
    QWindow* window = entry->mainWindow().windowHandle();
    // Changes the section by clicking its button, as the user does, which destroys the studio view
    // on the way out and makes a new one on the way back.
    const auto goTo = [&](AppSection section) {
        QTest::mouseClick(entry->mainWindow().findChild<QAbstractButton*>(
                              QStringLiteral("section-") + QString::fromUtf8(AppSections::id(section).data())),
                          Qt::LeftButton);
        settle();
    };
    const auto editorOf = [&](const QUuid& id) {
        // Folds and breakpoints are read from the concrete editor class, hence the cast; it gives
        // null if no editor exists for the document.
        return dynamic_cast<CodeEditor*>(studio()->studio().existingEditor(id));
    };
    const auto clickTab = [&](const QUuid& id, const std::string& name) {
        QTest::mouseClick(pane()->tab(id), Qt::LeftButton);
        ASSERT_TRUE(waitForCurrent(name));
    };

    goTo(AppSection::automation);
    ASSERT_NE(studio(), nullptr);
    // The other document: its caret at its end.
    clickTab(other, "Other");
    moveCaretDown();
    const QString otherCaret = caretShown();
    clickTab(longDoc, "Long");

    // The long one: a fold and a breakpoint set in the gutter, the caret near the end (the view
    // scrolled there) and a letter typed.
    CodeEditor* editor = editorOf(longDoc);
    ASSERT_NE(editor, nullptr);
    auto* view = static_cast<CodeTextView*>(editor->textView());
    auto* gutter = editor->widget()->findChild<QWidget*>("automation-editor-gutter");
    ASSERT_NE(gutter, nullptr);
    // Turns a line number into a click by finding the row now showing that line. Rows are asked
    // for on each call because a fold moves the lines below it. A line without a row is not
    // clicked, and the assertions after the two calls then fail.
    const auto clickGutter = [&](int line, int x) {
        for (const CodeTextView::Row& row : view->rows())
            if (row.line == line)
                QTest::mouseClick(gutter, Qt::LeftButton, {}, QPoint(x, int(row.rect.center().y())));
        settle();
    };
    // Where the click falls across the gutter decides its meaning: near the right edge it folds,
    // near the left edge it sets a breakpoint.
    clickGutter(2, CodeTextView::gutterWidth - 9);
    clickGutter(6, 5);
    ASSERT_TRUE(editor->isFolded(2));
    ASSERT_EQ(editor->breakpoints(), std::set<int>{6});
    moveCaretDown();
    // Forty lines up from the end, the caret is well inside the text, so neither a jump to the
    // start nor one to the end could pass for a kept position.
    for (int step = 0; step < 40; ++step) QTest::keyClick(window, Qt::Key_Up);
    QTest::keyClick(window, Qt::Key_X);
    settle();
    ASSERT_NE(model().activeDocument()->source, longSource);
    const QString caret = caretShown();
    ASSERT_EQ(caret, caretOfCurrent());
    ASSERT_NE(caret, "Ln 1, Col 1");
    const int scroll = view->verticalScrollBar()->value();
    // A scroll position of zero would match a freshly made editor, so the comparison after the
    // return needs a greater one.
    ASSERT_GT(scroll, 0);

    goTo(AppSection::effects);
    ASSERT_EQ(studio(), nullptr);
    goTo(AppSection::automation);
    ASSERT_NE(studio(), nullptr);

    EXPECT_EQ(caretShown().toStdString(), caret.toStdString());
    // The same address is demanded, not equal content. This is also what keeps the pointers to the
    // editor and its view, taken before the visit, usable in the checks below.
    ASSERT_EQ(editorOf(longDoc), editor) << "the document's own editor";
    EXPECT_EQ(caretOfCurrent().toStdString(), caret.toStdString());
    EXPECT_EQ(view->verticalScrollBar()->value(), scroll);
    EXPECT_TRUE(editor->isFolded(2));
    EXPECT_EQ(editor->breakpoints(), std::set<int>{6});
    // The breakpoints are kept in two places, the editor and the studio state. The state is new
    // after the return, so it has to take them over from the editor that survived.
    EXPECT_EQ(studio()->studio().breakpoints().at(longDoc), std::set<int>{6}) << "the studio knows them again";
    EXPECT_EQ(entry->mainWindow().findChild<QAbstractButton*>("automation-status-breakpoints")->text(), "1 breakpoint");
    // Ctrl+Z to the window, as the DJ presses it on arrival: the letter typed before goes.
    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
    settle();
    // Typing the x was the last edit before leaving, so a single undo must give back exactly the
    // original text. This fails if the return itself added a step to the history or cleared it.
    EXPECT_EQ(model().activeDocument()->source, longSource);
    // An edit after the return reaches the document: the editor answers the new studio.
    QTest::keyClick(window, Qt::Key_Y);
    settle();
    EXPECT_NE(model().activeDocument()->source, longSource);

    clickTab(other, "Other");
    // Other was in a background tab during the whole visit, so this shows that editors which were
    // not on screen when the studio was left are kept as well.
    EXPECT_EQ(caretShown().toStdString(), otherCaret.toStdString());
    EXPECT_EQ(caretOfCurrent().toStdString(), otherCaret.toStdString());
}

}  // namespace
}  // namespace kova::test
