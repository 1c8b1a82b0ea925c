// Tab goes through the main window's controls where they are shown, however they were made: a
// screen made after the status strip, the parts a screen makes in steps, and the rows, cards and
// editors views make anew all come where they stand on screen, each container's controls
// together, in its layout's order.
#include "ShellTestSupport.h"

#include "AppEntry.h"
#include "design/BuildSteps.h"
#include "design/FocusChain.h"
#include "media/MediaImporter.h"
#include "shell/MainWindow.h"
#include "support/HangLimit.h"
#include "support/StuckFile.h"
#include "support/ScreensBuilt.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <QTest>

#include <functional>
#include <unordered_set>

namespace kova {
namespace {

// The Tab stops under `widget` as the screen shows them: a layout's widgets in its order, nested
// layouts where they stand, widgets placed by hand from the top and then from the left. A widget
// that hands its focus to a control inside it (a screen to its search field) is entered there:
// the branch that holds that control comes first.
void shownOrder(QWidget& widget, std::vector<QWidget*>& out, const QWidget* entry = nullptr) {
    // Of a set of choices of which one is on (a segmented picker's), Tab stops at the one on.
    const auto* choice = qobject_cast<QAbstractButton*>(&widget);
    const bool offChoice =
        choice != nullptr && !choice->isChecked() &&
        (choice->autoExclusive() || (choice->group() != nullptr && choice->group()->exclusive()));
    if (!widget.isWindow() && isTabStop(widget) && !offChoice) out.push_back(&widget);
    if (QWidget* proxy = widget.focusProxy(); proxy != nullptr && widget.isAncestorOf(proxy)) entry = proxy;
    std::vector<QWidget*> children;
    const std::function<void(const QLayout&)> walk = [&](const QLayout& layout) {
        for (int i = 0; i < layout.count(); ++i) {
            if (QWidget* w = layout.itemAt(i)->widget())
                children.push_back(w);
            else if (const QLayout* inner = layout.itemAt(i)->layout())
                walk(*inner);
        }
    };
    if (widget.layout() != nullptr) walk(*widget.layout());
    const std::unordered_set<QWidget*> laidOut(children.begin(), children.end());
    std::vector<QWidget*> placed;
    for (QObject* o : widget.children())
        if (auto* w = qobject_cast<QWidget*>(o); w != nullptr && !w->isWindow() && laidOut.count(w) == 0)
            placed.push_back(w);
    std::stable_sort(placed.begin(), placed.end(), [](QWidget* a, QWidget* b) {
        return a->y() != b->y() ? a->y() < b->y() : a->x() < b->x();
    });
    children.insert(children.end(), placed.begin(), placed.end());
    const auto holder = std::find_if(children.begin(), children.end(), [&](QWidget* c) {
        return entry != nullptr && (c == entry || c->isAncestorOf(entry));
    });
    if (holder != children.end()) std::rotate(children.begin(), holder, holder + 1);
    for (QWidget* child : children)
        shownOrder(*child, out,
                   entry != nullptr && (child == entry || child->isAncestorOf(entry)) ? entry : nullptr);
}

QString described(const QWidget* w) {
    if (w == nullptr) return QStringLiteral("a control deleted since");
    return QString::fromLatin1(w->metaObject()->className()) + " \"" + w->accessibleName() + "\" (" +
           w->objectName() + ")";
}

using Controls = std::vector<QPointer<QWidget>>;

Controls shownControls(QWidget& window) {
    std::vector<QWidget*> shown;
    shownOrder(window, shown);
    return Controls(shown.begin(), shown.end());
}

struct TabOrderTest : ::testing::Test {
    test::TempDir dir;
    std::shared_ptr<test::ShellFilePanels> panels = std::make_shared<test::ShellFilePanels>();
    std::unique_ptr<AppEntry> entry;

    void SetUp() override {
        AppEntry::Options options;
        options.launch = test::testOptions(dir / "data");
        options.launch.appearance = "dark";
        options.launch.demo = true;
        options.launch.scene = "effects";
        options.filePanels = panels;
        auto p = panels;
        options.makeModel = [p](const LaunchOptions& launch) {
            return std::make_unique<AppModel>(launch, test::testServices(p));
        };
        entry = std::make_unique<AppEntry>(std::move(options));
        entry->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window(), test::hangLimitMs()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return demoIn(); }, test::hangLimitMs())) << "the demo never came in";
        settle();
    }
    // The demo's tracks made and analysed, deck A playing and deck B loaded: nothing of it is left
    // to change the window (the footer's analysis, the decks' loads) while Tab goes round.
    bool demoIn() {
        const auto& decks = model().decks();
        if (!decks[0].playing || !decks[1].track || model().analysis()) return false;
        try {
            LibraryStore& library = model().session().library();
            TrackQuery unanalysed;
            unanalysed.scope = TrackQuery::Unanalysed{};
            return library.count(TrackQuery{}) == static_cast<std::int64_t>(DJSession::demoSpecs().size()) &&
                   library.count(unanalysed) == 0;
        } catch (const std::exception&) {
            return false;
        }
    }
    void TearDown() override {
        if (!entry) return;
        window().close();
        entry.reset();
    }
    // A track whose every read waits until the test lets it go, and whether an analysis pass is
    // held on it: the footer then shows its Cancel for as long as the test needs.
    std::unique_ptr<test::StuckFile> stuck;
    bool analysisHeld_ = false;

    MainWindow& window() const { return entry->mainWindow(); }
    AppModel& model() const { return *entry->model(); }
    // What the window still does of its own accord, however long a loaded machine makes it wait:
    // a screen's steps, the background analysis (the footer shows and hides its Cancel), a
    // refresh waiting for its pause (a smart crate's preview), a read not yet answered. A
    // read's answer, the rebuild it schedules and the showing of what that made come in passes
    // of their own, so the window is at rest once none of these is left and two looks, a pass
    // of the event loop apart, see the same controls in the same places.
    // What still moves, when something does.
    std::optional<QString> stillMoving(Controls& looked) {
        if (BuildSteps::pendingUnder(&window())) return QStringLiteral("a screen's steps");
        if (model().analysis().has_value() != analysisHeld_)
            return analysisHeld_ ? QStringLiteral("no analysis held") : QStringLiteral("the analysis");
        for (const QTimer* timer : window().findChildren<QTimer*>())
            if (timer->isSingleShot() && timer->isActive())
                return QStringLiteral("a timer of ") + described(qobject_cast<const QWidget*>(timer->parent()));
        model().drainTasks();
        QApplication::processEvents();
        Controls now = shownControls(window());
        const bool same = now == looked && std::find(now.begin(), now.end(), nullptr) == now.end();
        looked = std::move(now);
        if (!same) return QStringLiteral("the controls shown");
        return std::nullopt;
    }
    void settle() {
        ASSERT_TRUE(test::waitForScreensBuilt(&window()));
        Controls looked;
        std::optional<QString> moving;
        ASSERT_TRUE(QTest::qWaitFor([&] { return !(moving = stillMoving(looked)); }, test::hangLimitMs()))
            << "the window never came to rest: " << moving->toStdString();
    }
    void click(const QString& name) {
        auto* control = window().findChild<QWidget*>(name);
        ASSERT_NE(control, nullptr) << name.toStdString();
        ASSERT_TRUE(control->isVisible()) << name.toStdString();
        QTest::mouseClick(control, Qt::LeftButton);
        settle();
    }
    void arrive(AppSection section) {
        // From another section, as the section bar takes a user there.
        click(
            QStringLiteral("section-") +
            QString::fromLatin1(
                AppSections::id(section == AppSection::docs ? AppSection::studio : AppSection::docs).data()));
        click(QStringLiteral("section-") + QString::fromLatin1(AppSections::id(section).data()));
        ASSERT_EQ(model().section(), section);
    }
    // The controls Tab (Shift+Tab when not `forward`) takes the focus to, pressed as a user presses
    // it from `start` until it comes back there: Ctrl+Tab leaves a text editor that keeps Tab.
    // The focus moves with each key as it is pressed; what a press starts besides (a pane
    // scrolled to the control) is over before the next.
    Controls round(QWidget* start, bool forward) {
        window().activateWindow();
        QApplication::setActiveWindow(&window());
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window(), test::hangLimitMs()));
        start->setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
        Controls out{start};
        for (int presses = 0; presses < 500; ++presses) {
            QWidget* at = QApplication::focusWidget();
            const auto* editor = qobject_cast<QPlainTextEdit*>(at);
            const bool keepsTab = editor != nullptr && !editor->tabChangesFocus();
            Qt::KeyboardModifiers modifiers = keepsTab ? Qt::ControlModifier : Qt::NoModifier;
            if (!forward) modifiers |= Qt::ShiftModifier;
            QTest::keyClick(window().windowHandle(), forward ? Qt::Key_Tab : Qt::Key_Backtab, modifiers);
            QApplication::processEvents();
            QWidget* next = QApplication::focusWidget();
            if (next == start || next == at || next == nullptr) break;
            out.emplace_back(next);
        }
        return out;
    }
    // Each stop Tab reaches after one it should not, with the stop shown before it, and the ways
    // Shift+Tab does not go back; a window that changed during the walk fails with what changed.
    QStringList misplaced() {
        const Controls shown = shownControls(window());
        QStringList out;
        if (shown.empty()) return {QStringLiteral("no control")};
        const Controls tab = round(shown.front(), true);
        Controls back = round(shown.front(), false);
        if (const Controls after = shownControls(window()); after != shown) {
            out << QStringLiteral("the window changed while Tab went round it: %1 controls shown before, %2 after")
                       .arg(shown.size())
                       .arg(after.size());
            for (std::size_t i = 0; i < std::max(shown.size(), after.size()); ++i) {
                const QWidget* was = i < shown.size() ? shown[i].data() : nullptr;
                const QWidget* is = i < after.size() ? after[i].data() : nullptr;
                if (was != is || was == nullptr) {
                    out << QStringLiteral("first difference at %1: %2, then %3").arg(i).arg(described(was), described(is));
                    break;
                }
            }
            return out;
        }
        if (tab.size() != shown.size())
            out << QStringLiteral("%1 stops, %2 shown").arg(tab.size()).arg(shown.size());
        std::reverse(back.begin() + 1, back.end());
        if (back != tab) out << QStringLiteral("Shift+Tab goes another way back than Tab comes");
        for (std::size_t i = 1; i < tab.size(); ++i) {
            const auto at = std::find(shown.begin(), shown.end(), tab[i]);
            if (at == shown.end() || at == shown.begin() || *(at - 1) == tab[i - 1]) continue;
            out << described(tab[i - 1]) + " -> " + described(tab[i]) + ", shown after " +
                       described(*(at - 1));
        }
        return out;
    }
};

TEST_F(TabOrderTest, everyScreenReachedFromTheSectionBarHasItsControlsInTheOrderShown) {
    for (const AppSection section : AppSections::allCases) {
        SCOPED_TRACE(std::string(AppSections::id(section)));
        ASSERT_NO_FATAL_FAILURE(arrive(section));
        const QStringList faults = misplaced();
        EXPECT_TRUE(faults.isEmpty()) << faults.join("\n").toStdString();
    }
}

TEST_F(TabOrderTest, controlsMadeAnewComeWhereTheyAreShown) {
    struct Case {
        const char* name;
        AppSection section;
        std::function<void()> act;
    };
    const std::vector<Case> cases{
        {"a preset group folded shut and open again", AppSection::automation,
         [&] {
             click(QStringLiteral("automation-explorer-category-Transitions"));
             click(QStringLiteral("automation-explorer-category-Transitions"));
         }},
        {"a simulation trigger added", AppSection::automation,
         [&] { click(QStringLiteral("automation-sim-add-trigger")); }},
        {"the presets gallery and back to the editor", AppSection::automation,
         [&] {
             click(QStringLiteral("automation-mode-presets"));
             click(QStringLiteral("automation-mode-editor"));
         }},
        {"a new document's editor", AppSection::automation,
         [&] {
             model().newDocument("Second", "automation \"Second\" {\n    wait 1beat\n}\n",
                                 ScriptRecord::Origin::user);
             settle();
         }},
        {"a smart crate's rule added", AppSection::library,
         [&] {
             click(QStringLiteral("library-add-smart"));
             click(QStringLiteral("library-smart-add-rule"));
         }},
        {"four decks", AppSection::studio,
         [&] {
             ASSERT_TRUE(model().settings().setDeckCount(4));
             model().setDeckCountShown(4);
             settle();
         }},
        {"the analysis' Cancel shown, the library open", AppSection::library,
         [&] {
             const std::filesystem::path file = dir / "Held.wav";
             test::writeTone(file, 2.0);
             // Imported beside the screen, so that no pass has analysed it before it is held.
             const ImportSummary summary = MediaImporter::importFiles({file}, model().session().library());
             ASSERT_EQ(summary.imported.size(), 1u);
             stuck = std::make_unique<test::StuckFile>(file, test::StuckFile::At::read);
             analysisHeld_ = true;
             model().session().analyzePending();
             model().raiseLibraryRevision();
             ASSERT_NO_FATAL_FAILURE(settle());
             const QPointer<QWidget> cancel = window().findChild<QWidget*>("library-analysis-cancel");
             ASSERT_TRUE(cancel && cancel->isVisible()) << "the footer shows no Cancel";
         }},
        {"the analysis' Cancel hidden again", AppSection::library,
         [&] {
             stuck->release();
             analysisHeld_ = false;
             ASSERT_NO_FATAL_FAILURE(settle());
             const QPointer<QWidget> cancel = window().findChild<QWidget*>("library-analysis-cancel");
             ASSERT_TRUE(cancel && !cancel->isVisible()) << "the footer still shows its Cancel";
         }},
        {"a crate made, rebuilding the sources", AppSection::library,
         [&] {
             model().session().library().createCrate("Warm-up");
             model().raiseLibraryRevision();
             settle();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(arrive(c.section));
        ASSERT_NO_FATAL_FAILURE(c.act());
        const QStringList faults = misplaced();
        EXPECT_TRUE(faults.isEmpty()) << faults.join("\n").toStdString();
    }
}

}  // namespace
}  // namespace kova
