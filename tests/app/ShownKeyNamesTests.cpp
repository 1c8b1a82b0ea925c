// The keys the application names to the user are this platform's: no text it shows, says or
// paints carries another platform's key symbols (⌘, ⌥, ⇧, ⌃). Checked over what the screens show,
// every section reached as a user reaches it, every chapter of the documentation, the menus and
// every page of the settings window.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <set>

#include "app/support/SettleTasks.h"
#include "AppEntry.h"
#include "AppModelTestSupport.h"
#include "features/common/TokenLabel.h"
#include "features/docs/DocsReader.h"
#include "features/docs/DocsStore.h"
#include "features/docs/DocsView.h"
#include "features/settings/SettingsNavigation.h"
#include "features/settings/SettingsView.h"
#include "shell/MainWindow.h"
#include "support/HangLimit.h"
#include "support/PaintedText.h"
#include "support/ScreensBuilt.h"

namespace kova::test {
namespace {

// Drives the application, built on a temporary data folder with test services, and searches its
// text for four key symbols. The fixture opens the main window and offers clicks that settle the
// model's tasks; the test moves from place to place with them and hands the window to a collector
// at each stop. The collector puts widget, action and painted text through one check and keeps the
// hits, tagged with the current place, until the test reports them at the end. A screen has to be
// settled before it is walked, since a walk reads only what exists at that moment.
const QString otherPlatformKeys = QStringLiteral("\u2318\u2325\u21E7\u2303");

bool namesAnotherPlatformsKey(const QString& text) {
    // Comparing one QChar at a time works because the four symbols each take a single UTF-16 unit;
    // a symbol beyond U+FFFF would be split into two halves here.
    return std::any_of(otherPlatformKeys.begin(), otherPlatformKeys.end(),
                       [&](QChar key) { return text.contains(key); });
}

// Every text a window shows or says about itself: its widgets' texts, placeholders, tooltips and
// accessible names and descriptions, item views' rows, tabs, actions and their menus with their
// keys as shown, and every run of text painted. A text naming another platform's key is a fault,
// reported with the place it was found.
class ShownTexts {
public:
    std::vector<std::string> faults;

    void walk(const QWidget& root, const std::string& where) {
        where_ = where;
        // Painted runs catch text a widget draws itself and offers through no getter. They are
        // reported under the root's name.
        for (const PaintedRun& run : paintedRuns(root)) check(root, "painted", run.text);
        visit(root);
        // findChildren leaves out the root, hence the separate visit above, and it returns hidden
        // widgets too.
        for (const QWidget* child : root.findChildren<QWidget*>()) visit(*child);
    }

private:
    std::string where_;
    // Kept across walks: an action shared by several widgets or met again in a later walk is
    // reported once, under the first place.
    std::set<const QAction*> actionsSeen_;

    void check(const QObject& object, const char* what, const QString& text) {
        if (!namesAnotherPlatformsKey(text)) return;
        // A hit in a label of the presets mode reads "automation, presets: name (QLabel) label:
        // text". The class name still helps where the object name is empty.
        faults.push_back(where_ + ": " + object.objectName().toStdString() + " (" +
                         object.metaObject()->className() + ") " + what + ": " + text.toStdString());
    }

    void action(const QAction& a) {
        // Besides avoiding repeats, this ends the recursion should a menu lead back to an action
        // already met.
        if (!actionsSeen_.insert(&a).second) return;
        check(a, "action", a.text());
        check(a, "action tooltip", a.toolTip());
        // NativeText gives the keys as this platform shows them; PortableText would spell Ctrl
        // everywhere and never yield a symbol.
        check(a, "action key", a.shortcut().toString(QKeySequence::NativeText));
        if (const QMenu* menu = a.menu())
            for (const QAction* item : menu->actions()) action(*item);
    }

    // The casts are separate tests, not alternatives, so a widget matching several types has all
    // of those texts checked.
    void visit(const QWidget& w) {
        check(w, "tooltip", w.toolTip());
        check(w, "accessible name", w.accessibleName());
        check(w, "accessible description", w.accessibleDescription());
        check(w, "status tip", w.statusTip());
        check(w, "what's this", w.whatsThis());
        if (w.isWindow()) check(w, "window title", w.windowTitle());
        if (const auto* label = qobject_cast<const QLabel*>(&w)) check(w, "label", label->text());
        if (const auto* button = qobject_cast<const QAbstractButton*>(&w)) check(w, "button", button->text());
        if (const auto* token = qobject_cast<const TokenLabel*>(&w)) check(w, "text", token->text());
        if (const auto* field = qobject_cast<const QLineEdit*>(&w)) {
            check(w, "field", field->text());
            check(w, "placeholder", field->placeholderText());
        }
        if (const auto* text = qobject_cast<const QPlainTextEdit*>(&w)) {
            check(w, "text", text->toPlainText());
            check(w, "placeholder", text->placeholderText());
        }
        if (const auto* text = qobject_cast<const QTextEdit*>(&w)) check(w, "text", text->toPlainText());
        if (const auto* combo = qobject_cast<const QComboBox*>(&w))
            for (int i = 0; i < combo->count(); ++i) check(w, "choice", combo->itemText(i));
        if (const auto* tabs = qobject_cast<const QTabBar*>(&w))
            for (int i = 0; i < tabs->count(); ++i) {
                check(w, "tab", tabs->tabText(i));
                check(w, "tab tooltip", tabs->tabToolTip(i));
            }
        if (const auto* view = qobject_cast<const QAbstractItemView*>(&w)) rows(*view);
        // A menu's entries are its actions, so closed menus are read through the menu bar's
        // actions without being opened.
        for (const QAction* a : w.actions()) action(*a);
    }

    // Reads the rows directly under the view's root index; it does not descend into the children
    // of a tree's rows.
    void rows(const QAbstractItemView& view) {
        const QAbstractItemModel* model = view.model();
        if (model == nullptr) return;
        // The cap bounds the time spent on long lists: 1,200 rows are read as 500, 30 rows as 30.
        const int count = std::min(model->rowCount(view.rootIndex()), 500);
        for (int row = 0; row < count; ++row)
            for (int column = 0; column < model->columnCount(view.rootIndex()); ++column) {
                const QModelIndex index = model->index(row, column, view.rootIndex());
                // A role without data gives an empty string, which passes the check.
                for (const int role :
                     {int(Qt::DisplayRole), int(Qt::ToolTipRole), int(Qt::AccessibleTextRole)})
                    check(view, "row", index.data(role).toString());
            }
    }
};

struct ShownKeyNames : ::testing::Test {
    TempDir dir;
    std::unique_ptr<AppEntry> entry;

    void SetUp() override {
        // Set before the entry is built, so that nothing reads the documentation from another
        // folder first.
        DocsStore::setFolderForTesting(std::filesystem::path(KOVA_DOCS_FOLDER));
        AppEntry::Options options;
        options.launch = testOptions(dir / "data");
        options.makeModel = [](const LaunchOptions& launch) {
            return std::make_unique<AppModel>(launch, testServices());
        };
        entry = std::make_unique<AppEntry>(std::move(options));
        entry->show();
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window(), hangLimitMs()));
        QApplication::setActiveWindow(&window());
        QApplication::processEvents();
    }
    void TearDown() override {
        entry->settingsWindow().close();
        entry->mainWindow().close();
        // The entry goes before the documentation folder is reset and before the temporary folder,
        // a member, is deleted.
        entry.reset();
        DocsStore::setFolderForTesting(std::nullopt);
        // The shared navigation outlives the entry, so its tab is put back for tests that follow
        // in the same process.
        SettingsNavigation::shared().setTab(SettingsTab::audio);
    }
    MainWindow& window() const { return entry->mainWindow(); }
    // A failed ASSERT returns from this helper only; the failure is recorded and the caller
    // continues.
    void settle() { ASSERT_TRUE(test::settleTasks(*entry->model())); }
    void click(QWidget* root, const QString& name) {
        auto* button = root->findChild<QAbstractButton*>(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }
};

TEST_F(ShownKeyNames, noTextTheApplicationShowsNamesAnotherPlatformsKeys) {
    ShownTexts texts;
    // Made before the tour, so the automation section has a document when its modes are walked.
    entry->model()->newDocument("Keys", "automation \"Keys\" {\n    wait 1beats\n}\n",
                                ScriptRecord::Origin::user);
    for (const AppSection section : AppSections::allCases) {
        const QString id = QString::fromUtf8(AppSections::id(section).data());
        click(&window(), "section-" + id);
        ASSERT_TRUE(waitForScreensBuilt(&window()));
        settle();
        texts.walk(window(), id.toStdString());
        if (section == AppSection::automation)
            for (const char* mode : {"presets", "builder", "editor"}) {
                click(&window(), QStringLiteral("automation-mode-") + mode);
                texts.walk(window(), std::string("automation, ") + mode);
            }
        if (section == AppSection::docs) {
            auto* docs = window().findChild<DocsView*>();
            ASSERT_NE(docs, nullptr);
            ASSERT_TRUE(QTest::qWaitFor([&] { return docs->store().phase() == DocsStore::Phase::ready; },
                                        hangLimitMs()));
            // With no entries the loop below would check nothing and still pass.
            ASSERT_FALSE(docs->store().entries().empty());
            for (const DocEntry& chapter : docs->store().entries()) {
                docs->open(chapter.file, std::nullopt, std::nullopt);
                settle();
                // Needs the chapter opened and settled first, and at least one node in it, since
                // back() on an empty list is undefined.
                docs->reader()->scrollToNode(docs->store().chapter(chapter.file)->document.nodes.back().id);
                settle();
                texts.walk(window(), "docs, " + chapter.file);
            }
        }
    }
    // Sent to the native window handle, where real key presses arrive, so the visibility check
    // below also proves that Ctrl+comma opens the settings.
    QTest::keyClick(window().windowHandle(), Qt::Key_Comma, Qt::ControlModifier);
    settle();
    QWidget& settings = entry->settingsWindow();
    ASSERT_TRUE(settings.isVisible());
    for (const SettingsTab tab : SettingsTabs::allCases) {
        const std::string_view raw = SettingsTabs::rawValue(tab);
        // The length is passed along because a string_view need not end in a null character.
        click(&settings,
              QStringLiteral("settings-tab-") + QString::fromUtf8(raw.data(), qsizetype(raw.size())));
        texts.walk(settings, "settings, " + std::string(raw));
    }
    // ADD_FAILURE does not stop the test, so one run lists all the collected faults.
    for (const std::string& fault : texts.faults) ADD_FAILURE() << fault;
}

}  // namespace
}  // namespace kova::test
