// Tab goes through the main window's controls where they are shown, however they were made: a
// screen made after the status strip, the parts a screen makes in steps, and the rows, cards and
// editors views make anew all come where they stand on screen, each container's controls
// together, in its layout's order.
#include "ShellTestSupport.h"

#include "AppEntry.h"
#include "design/FocusChain.h"
#include "shell/MainWindow.h"
#include "support/HangLimit.h"
#include "support/ScreensBuilt.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLayout>
#include <QTest>

#include <functional>
#include <unordered_set>

namespace kova {
namespace {

// The Tab stops under `widget` as the screen shows them: a layout's widgets in its order, nested
// layouts where they stand, widgets placed by hand from the top and then from the left.
void shownOrder(QWidget& widget, std::vector<QWidget*>& out) {
    if (!widget.isWindow() && isTabStop(widget)) out.push_back(&widget);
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
        if (auto* w = qobject_cast<QWidget*>(o); w != nullptr && !w->isWindow() && laidOut.count(w) == 0) placed.push_back(w);
    std::stable_sort(placed.begin(), placed.end(),
                     [](QWidget* a, QWidget* b) { return a->y() != b->y() ? a->y() < b->y() : a->x() < b->x(); });
    children.insert(children.end(), placed.begin(), placed.end());
    for (QWidget* child : children) shownOrder(*child, out);
}

QString described(const QWidget* w) {
    return QString::fromLatin1(w->metaObject()->className()) + " \"" + w->accessibleName() + "\" (" + w->objectName() +
           ")";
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
        options.filePanels = panels;
        auto p = panels;
        options.makeModel = [p](const LaunchOptions& launch) {
            return std::make_unique<AppModel>(launch, test::testServices(p));
        };
        entry = std::make_unique<AppEntry>(std::move(options));
        entry->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window(), test::hangLimitMs()));
        settle();
    }
    void TearDown() override {
        if (!entry) return;
        window().close();
        entry.reset();
    }
    MainWindow& window() const { return entry->mainWindow(); }
    AppModel& model() const { return *entry->model(); }
    // Every step of the screens made and every read the screens asked for answered.
    void settle() {
        ASSERT_TRUE(test::waitForScreensBuilt(&window()));
        model().drainTasks();
        QApplication::processEvents();
        QApplication::processEvents();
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
        click(QStringLiteral("section-") + QString::fromLatin1(AppSections::id(section == AppSection::docs ? AppSection::studio
                                                                                                         : AppSection::docs)
                                                                  .data()));
        click(QStringLiteral("section-") + QString::fromLatin1(AppSections::id(section).data()));
        ASSERT_EQ(model().section(), section);
    }
    // Each stop Tab reaches after one it should not, with the stop shown before it.
    QStringList misplaced() {
        std::vector<QWidget*> shown;
        shownOrder(window(), shown);
        std::vector<QWidget*> tab;
        for (QWidget* w = window().nextInFocusChain(); w != nullptr && w != &window(); w = w->nextInFocusChain())
            if (isTabStop(*w)) tab.push_back(w);
        QStringList out;
        if (tab.size() != shown.size()) out << QStringLiteral("%1 stops, %2 shown").arg(tab.size()).arg(shown.size());
        for (std::size_t i = 1; i < tab.size(); ++i) {
            const auto at = std::find(shown.begin(), shown.end(), tab[i]);
            if (at == shown.end() || at == shown.begin() || *(at - 1) == tab[i - 1]) continue;
            out << described(tab[i - 1]) + " -> " + described(tab[i]) + ", shown after " + described(*(at - 1));
        }
        return out;
    }
};

TEST_F(TabOrderTest, everyScreenReachedFromTheSectionBarHasItsControlsInTheOrderShown) {
    for (const AppSection section : AppSections::allCases) {
        SCOPED_TRACE(std::string(AppSections::id(section)));
        ASSERT_NO_FATAL_FAILURE(arrive(section));
        EXPECT_TRUE(misplaced().isEmpty()) << misplaced().join("\n").toStdString();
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
        {"a simulation trigger added", AppSection::automation, [&] { click(QStringLiteral("automation-sim-add-trigger")); }},
        {"the presets gallery and back to the editor", AppSection::automation,
         [&] {
             click(QStringLiteral("automation-mode-presets"));
             click(QStringLiteral("automation-mode-editor"));
         }},
        {"a new document's editor", AppSection::automation,
         [&] {
             model().newDocument("Second", "automation \"Second\" {\n    wait 1beat\n}\n", ScriptRecord::Origin::user);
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
        EXPECT_TRUE(misplaced().isEmpty()) << misplaced().join("\n").toStdString();
    }
}

}  // namespace
}  // namespace kova
