#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "AccessibleSupport.h"
#include "ScreenTestSupport.h"
#include "design/ScriptOutcome.h"
#include "design/ScriptRunCache.h"
#include "features/docs/DocsCodeBlock.h"
#include "features/docs/DocsParts.h"
#include "features/docs/DocsReader.h"
#include "features/docs/DocsSearchResults.h"
#include "features/docs/DocsStore.h"
#include "features/docs/DocsView.h"
#include "features/docs/MarkdownView.h"
#include "features/settings/SettingsLaunchOption.h"
#include "features/settings/SettingsNavigation.h"
#include "shell/MainWindow.h"
#include "support/HangLimit.h"
#include "support/Locales.h"

namespace kova::test {
namespace {

struct DocsScreen : CanvasWindowFixture {
    void forgetOptions() {
        for (const char* key : {"KOVADocsChapter", "KOVADocsLine", "KOVADocsSearch", "KOVADocsScale", "KOVADocsRunFirst",
                                "docs.textScale"})
            defaults().remove(key);
        model->standardDefaults().remove("docs.textScale");
    }
    void SetUp() override {
        CanvasWindowFixture::SetUp();
        forgetOptions();
        DocsStore::setFolderForTesting(std::filesystem::path(KOVA_DOCS_FOLDER));
        DocsReader::setScrollDelays(std::chrono::milliseconds(5), std::chrono::milliseconds(10));
    }
    void TearDown() override {
        forgetOptions();
        DocsStore::setFolderForTesting(std::nullopt);
        DocsReader::setScrollDelays(std::chrono::milliseconds(60), std::chrono::milliseconds(220));
        CanvasWindowFixture::TearDown();
    }
    SettingsStore& defaults() { return model->settings().defaults(); }
    DocsView* show() {
        auto* view = showInWindow(QSize(1180, 800), [&](QWidget* parent) { return new DocsView(*model, parent); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return view->store().phase() != DocsStore::Phase::loading; }, hangLimitMs()));
        QApplication::processEvents();
        return view;
    }
    static int nodeAt(DocsView& view, const std::string& file, int line) {
        return view.store().chapter(file)->document.node(line)->id;
    }
};

TEST_F(DocsScreen, opensTheFirstChapterAndItsPlaceInTheContents) {
    DocsView* view = show();
    ASSERT_EQ(view->store().phase(), DocsStore::Phase::ready);
    EXPECT_EQ(view->currentFile(), "introduction.md");
    ASSERT_NE(view->reader(), nullptr);
    EXPECT_EQ(view->reader()->file(), "introduction.md");
    EXPECT_NE(find<QWidget>(*view, "docs-chapter-introduction.md"), nullptr);
    EXPECT_EQ(find<QLabel>(*view, "docs-chapter-counter")->text(), "Chapter 1 of 10");
    EXPECT_EQ(find<QWidget>(*view, "docs-previous"), nullptr);
    EXPECT_NE(find<QWidget>(*view, "docs-next"), nullptr);
    // The current row is the selected one for assistive technology, and its expand button stays
    // an element of its own.
    const auto selected = [&](const char* file) {
        return accessibleState(find<QWidget>(*view, QStringLiteral("docs-chapter-") + file)).selected;
    };
    EXPECT_TRUE(selected("introduction.md"));
    EXPECT_FALSE(selected("language-tour.md"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(find<QWidget>(*view, "docs-chapter-language-tour.md"))->childCount(), 1);
    // A chapter linking to pages hangs them below itself once opened.
    view->open("language-tour.md", std::nullopt, std::nullopt);
    QApplication::processEvents();
    EXPECT_TRUE(selected("language-tour.md"));
    EXPECT_FALSE(selected("introduction.md"));
    EXPECT_TRUE(view->store().expanded().contains("language-tour.md"));
    EXPECT_NE(find<QWidget>(*view, "docs-chapter-deck-api.md"), nullptr);
    view->open("deck-api.md", std::nullopt, std::nullopt);
    QApplication::processEvents();
    EXPECT_NE(find<QWidget>(*view, "docs-breadcrumb"), nullptr);
    // A chapter with an unordered list: its painted bullets beside the items.
    view->open("beats-and-bars.md", std::nullopt, std::nullopt);
    QApplication::processEvents();
    grabBoth(*window, "reader-bullets");
}

TEST_F(DocsScreen, launchOptionsApplyOnceAfterTheLoad) {
    defaults().set("KOVADocsChapter", std::string("ramps"));
    defaults().set("KOVADocsLine", std::string("12"));
    defaults().set("KOVADocsSearch", std::string("curve"));
    defaults().set("KOVADocsScale", std::string("1.5"));
    DocsView* view = show();
    EXPECT_EQ(model->docsChapter(), "ramps.md");
    EXPECT_EQ(view->currentFile(), "ramps.md");
    EXPECT_EQ(view->store().markedNode(), nodeAt(*view, "ramps.md", 12));
    EXPECT_EQ(model->docsSearch(), "curve");
    EXPECT_DOUBLE_EQ(view->textScale(), 1.5);
    EXPECT_DOUBLE_EQ(view->reader()->scale(), 1.5);
    // A chapter given with its extension, or by the end of its path, opens that chapter.
    defaults().set("KOVADocsChapter", std::string("effects-api.md"));
    defaults().remove("KOVADocsLine");
    window.reset();
    view = show();
    EXPECT_EQ(view->currentFile(), "effects-api.md");
    EXPECT_TRUE(view->store().expanded().contains("effects.md"));  // its parent
}

// The scale launch option is read with a point in every locale, also where the C library writes
// numbers with a comma, as it does in the application under a German or Turkish user: "1.5" is
// one and a half, a comma is no number (the scale stays as it was), and a scale stored as a
// number reads back as it was stored.
TEST_F(DocsScreen, theScaleOptionReadsAPointWhateverTheLocale) {
    const ScopedLocale comma(LC_NUMERIC, "de_DE.UTF-8");
    ASSERT_TRUE(comma.ok()) << "no de_DE.UTF-8 locale: scripts/install-deps.sh makes it";
    const struct {
        const char* what;
        SettingsStore::Value given;
        double scale;
    } cases[] = {
        {"a point", std::string("1.5"), 1.5},
        {"a sign and an exponent", std::string("+125e-2"), 1.25},
        {"a stored number", 1.75, 1.75},
        {"a comma", std::string("1,5"), 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        forgetOptions();
        defaults().set("KOVADocsScale", c.given);
        DocsView* view = show();
        EXPECT_DOUBLE_EQ(view->textScale(), c.scale);
        window.reset();
    }
}

// The settings launch option works from the documentation screen as from Claude Studio: the page
// is chosen and the settings window asked for after the pause, once per process.
TEST_F(DocsScreen, theSettingsLaunchOptionOpensTheNamedPageOnce) {
    SettingsLaunchOption::resetForTests();
    SettingsLaunchOption::setDelay(std::chrono::milliseconds(20));
    SettingsNavigation::shared().setTab(SettingsTab::audio);
    QSignalSpy opened(&SettingsNavigation::shared(), &SettingsNavigation::openRequested);
    LaunchOptions options = testOptions(dir / "launched");
    options.pairs[SettingsLaunchOption::optionKey] = "automation";
    model->shutdown();
    model = std::make_unique<AppModel>(options, testServices());
    show();
    ASSERT_TRUE(waitUntil([&] { return opened.count() == 1; }));
    EXPECT_EQ(SettingsNavigation::shared().tab(), SettingsTab::automation);
    window.reset();
    show();  // a later showing in the same process does nothing more
    ASSERT_TRUE(waitPastTimers(SettingsLaunchOption::delay()));
    EXPECT_EQ(opened.count(), 1);
    SettingsLaunchOption::resetForTests();
}

TEST_F(DocsScreen, runFirstRunsTheFirstExampleAndANaNScaleIsIgnored) {
    defaults().set("KOVADocsChapter", std::string("ramps.md"));
    defaults().set("KOVADocsRunFirst", true);
    defaults().set("KOVADocsScale", std::string("nan"));
    DocsView* view = show();
    EXPECT_DOUBLE_EQ(view->textScale(), 1.0);
    const auto blocks = view->store().chapter("ramps.md")->document.codeBlocks();
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(view->store().markedNode(), blocks.front().topLevelID);
    auto& cache = ScriptRunCache::shared();
    EXPECT_TRUE(cache.isRunning(blocks.front().text) || cache.outcome(blocks.front().text) != nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return cache.outcome(blocks.front().text) != nullptr; }, hangLimitMs()));
    QApplication::processEvents();
    EXPECT_NE(find<QWidget>(*view, "docs-code-result"), nullptr);
    grabBoth(*window, "example-with-result");
    cache.forget(blocks.front().text);
}

TEST_F(DocsScreen, typingSearchesAndAHitMarksItsLine) {
    DocsView* view = show();
    QLineEdit* field = find<QLineEdit>(*view, "docs-search");
    ASSERT_NE(field, nullptr);
    field->setFocus();
    QTest::keyClicks(field, "o");
    EXPECT_TRUE(field->hasFocus());
    EXPECT_FALSE(find<QWidget>(*view, "docs-search-results")->isVisible());  // one character: the contents
    QTest::keyClicks(field, "ver");
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(model->docsSearch(), "over");
    auto* count = find<QLabel>(*view, "docs-search-count");
    EXPECT_TRUE(count->text().contains(" matches in ")) << count->text().toStdString();
    auto* list = find<QListView>(*view, "docs-search-results");
    ASSERT_TRUE(list->isVisible());
    grabBoth(*window, "search-results");

    // Choose the first hit: its page opens and the block holding its line is marked.
    const auto* results = view->results()->model();
    int row = 0;
    while (row < results->rowCount() && results->hit(row) == nullptr) ++row;
    ASSERT_LT(row, results->rowCount());
    const DocSearchHit hit = *results->hit(row);
    QApplication::processEvents();
    const QRect rect = list->visualRect(results->index(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    EXPECT_EQ(view->currentFile(), hit.file);
    EXPECT_EQ(view->store().markedNode(), nodeAt(*view, hit.file, hit.line));
    EXPECT_EQ(model->docsSearch(), "over");
    ASSERT_TRUE(QTest::qWaitFor([&] {
        MarkdownNodeView* node = view->reader()->nodeView(*view->store().markedNode());
        return node != nullptr && node->isMarked();
    }, hangLimitMs()));

    // Escape empties the field and gives up the focus.
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(model->docsSearch(), "");
    EXPECT_FALSE(field->hasFocus());
    // And takes the match's bar away.
    EXPECT_EQ(view->store().markedNode(), std::nullopt);
    EXPECT_TRUE(QTest::qWaitFor([&] {
        for (const MarkdownNodeView* node : view->reader()->findChildren<MarkdownNodeView*>())
            if (node->isMarked()) return false;
        return true;
    }, hangLimitMs()));
}

TEST_F(DocsScreen, linksToMissingChaptersGiveANoticeAndOthersGoOn) {
    DocsView* view = show();
    EXPECT_TRUE(view->handleLink(QUrl("kovadoc://chapter/not-here.md#x")));
    EXPECT_EQ(model->notice(), "That chapter is not part of this build of the documentation.");
    EXPECT_EQ(view->currentFile(), "introduction.md");
    EXPECT_TRUE(view->handleLink(QUrl("kovadoc://chapter/ramps.md#Curves")));
    EXPECT_EQ(view->currentFile(), "ramps.md");
    EXPECT_EQ(view->store().markedNode(), std::nullopt);  // an anchor scrolls without marking
    EXPECT_TRUE(view->store().scrollNode().has_value());
    EXPECT_FALSE(view->handleLink(QUrl("https://example.com")));
}

TEST_F(DocsScreen, textSizeStepsAndShortcutsDoNotCollide) {
    DocsView* view = show();
    struct Step {
        double raw;
        bool larger;
        double expected;
    };
    for (const Step s : {Step{1.04, true, 1.1}, Step{1.04, false, 0.9}, Step{2.5, false, 1.8}, Step{0.5, true, 0.8},
                         Step{1.8, true, 1.8}, Step{0.8, false, 0.8}}) {
        view->setTextScale(s.raw);
        s.larger ? view->largerText() : view->smallerText();
        EXPECT_DOUBLE_EQ(view->textScale(), s.expected) << s.raw;
    }
    view->actualSize();
    EXPECT_DOUBLE_EQ(view->textScale(), 1.0);
    EXPECT_EQ(DocsReader::percentText(1.04), "104 %");
    EXPECT_EQ(DocsReader::percentText(2.5), "180 %");
    view->setTextScale(1.8);
    EXPECT_FALSE(find<QWidget>(*view, "docs-text-larger")->isEnabled());
    EXPECT_TRUE(find<QWidget>(*view, "docs-text-smaller")->isEnabled());

    std::set<QString> docsKeys;
    for (QAction* a : view->shortcutActions()) {
        EXPECT_TRUE(docsKeys.insert(a->shortcut().toString()).second) << a->shortcut().toString().toStdString();
    }
    EXPECT_EQ(docsKeys.size(), 5u);
    MainWindow main(model.get(), nullptr, std::nullopt);
    for (QAction* a : main.allActions())
        EXPECT_FALSE(docsKeys.contains(a->shortcut().toString())) << a->text().toStdString();
    // Ctrl+F gives the field the focus.
    view->shortcutActions().front()->trigger();
    EXPECT_TRUE(find<QLineEdit>(*view, "docs-search")->hasFocus());
}

TEST_F(DocsScreen, readerAtEveryTextSize) {
    DocsView* view = show();
    view->open("ramps.md", std::nullopt, std::nullopt);
    QApplication::processEvents();
    grabSizes(*window, "reader-100");
    view->setTextScale(1.8);
    QApplication::processEvents();
    EXPECT_EQ(find<QLabel>(*view, "docs-text-size")->text(), "180 %");
    grabBoth(*window, "reader-180");
    view->setTextScale(1.0);
    view->open("api-reference.md", std::nullopt, std::nullopt);
    QApplication::processEvents();
    grabSizes(*window, "reader-table");
    view->open("common-mistakes.md", std::nullopt, std::nullopt);
    // Each mistake's compiler message comes from the pool and grows its block: the grab waits
    // until every one has come in and the column has laid itself out again.
    const auto checking = [&] {
        for (DocsSpinner* spinner : view->findChildren<DocsSpinner*>())
            if (spinner->isVisible()) return true;
        return false;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !checking(); }, hangLimitMs()));
    QApplication::processEvents();
    grabBoth(*window, "reader-mistakes");
}

// Runs the event loop until both steps of a scroll request made now have had their turn: the
// reader's timers of the same delays, started earlier, fire before this chain's.
bool afterBothScrollSteps(std::chrono::milliseconds first, std::chrono::milliseconds second) {
    bool done = false;
    QObject context;
    QTimer::singleShot(first, &context, [&] { QTimer::singleShot(second, &context, [&] { done = true; }); });
    return QTest::qWaitFor([&] { return done; }, hangLimitMs());
}

TEST_F(DocsScreen, aNewerScrollRequestCancelsTheOlderOne) {
    const std::chrono::milliseconds first(40), second(80);
    DocsReader::setScrollDelays(first, second);
    DocsView* view = show();
    view->open("api-reference.md", std::nullopt, std::nullopt);
    QApplication::processEvents();
    QScrollBar* bar = view->reader()->body()->verticalScrollBar();
    EXPECT_EQ(bar->value(), 0);
    std::vector<int> places;
    QObject::connect(bar, &QScrollBar::valueChanged, bar, [&](int value) { places.push_back(value); });
    view->open("api-reference.md", "limits", std::nullopt);  // far down the page
    const int older = *view->store().scrollNode();
    view->open("api-reference.md", "mixer-and-master-clock", std::nullopt);
    const int wanted = *view->store().scrollNode();
    ASSERT_TRUE(afterBothScrollSteps(first, second));
    const auto placeOf = [&](int node) {
        MarkdownNodeView* shown = view->reader()->nodeView(node);
        return shown == nullptr ? -1
                                : std::min(bar->maximum(), shown->mapTo(view->reader()->body()->widget(), QPoint(0, 0)).y());
    };
    ASSERT_NE(placeOf(wanted), -1);
    // The bar stood only where the newer request put it: the older one's steps, cancelled before
    // either ran, never moved it.
    EXPECT_EQ(places, std::vector<int>{placeOf(wanted)}) << "the cancelled request for node " << older << " scrolled";
    // Opening the chapter shown, without anchor or line, leaves the place alone.
    const int place = bar->value();
    places.clear();
    view->open("api-reference.md", std::nullopt, std::nullopt);
    ASSERT_TRUE(afterBothScrollSteps(first, second));
    EXPECT_EQ(bar->value(), place);
    EXPECT_TRUE(places.empty());
}

TEST_F(DocsScreen, openInEditorMakesADocumentFromTheExample) {
    MarkdownStyle style;
    style.scriptActions = true;
    DocsCodeBlock bare(model.get(), "kovadj", "deck.A.volume = -6dB\nwait 1 beat", style);
    bare.findChild<QAbstractButton*>("docs-code-open")->click();
    ASSERT_TRUE(model->activeDocument().has_value());
    EXPECT_EQ(model->activeDocument()->name, "Example");
    EXPECT_EQ(model->activeDocument()->source, ScriptOutcome::complete("deck.A.volume = -6dB\nwait 1 beat"));
    EXPECT_EQ(model->section(), AppSection::automation);
    DocsCodeBlock named(model.get(), "kova", "automation \"Intro\" quantize bar {\n}", style);
    named.findChild<QAbstractButton*>("docs-code-open")->click();
    EXPECT_EQ(model->activeDocument()->name, "Intro");
}

// An example of a megabyte on one line, as a name or as spaces: "Open in Editor" says it is too
// large and makes no document, "Run in Simulator" shows that it does not compile, and the window
// and the task pool go on.
TEST_F(DocsScreen, bothActionsOnAMegabyteLineRefuseItPlainly) {
    MarkdownStyle style;
    style.scriptActions = true;
    const std::string sources[] = {
        "automation \"" + std::string(1 << 20, 'n') + "\" {\n}",
        std::string(1 << 20, ' ') + "x = 1",
    };
    for (const std::string& source : sources) {
        const std::size_t documents = model->documents().size();
        const AppSection section = model->section();
        DocsCodeBlock block(model.get(), "kovadj", source, style);
        block.findChild<QAbstractButton*>("docs-code-open")->click();
        EXPECT_EQ(model->notice(), "Not opened: Script larger than 256 KB.");
        EXPECT_EQ(model->documents().size(), documents);
        EXPECT_EQ(model->section(), section);

        block.findChild<QAbstractButton*>("docs-code-run")->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return ScriptRunCache::shared().outcome(source) != nullptr; }, hangLimitMs()));
        const ScriptOutcome& outcome = *ScriptRunCache::shared().outcome(source);
        ASSERT_EQ(outcome.errors.size(), 1u);
        EXPECT_EQ(outcome.errors.front().message, "Script larger than 256 KB.");
        EXPECT_FALSE(outcome.simulation);
        QApplication::processEvents();
        EXPECT_NE(block.findChild<QWidget*>("docs-code-result"), nullptr);
        ScriptRunCache::shared().forget(source);
    }
}

TEST_F(DocsScreen, aMissingFolderShowsTheEmptyState) {
    DocsStore::setFolderForTesting(dir / "nothing-here");
    std::filesystem::create_directories(dir / "nothing-here");
    DocsView* view = show();
    EXPECT_EQ(view->store().phase(), DocsStore::Phase::unavailable);
    EXPECT_TRUE(find<QWidget>(*view, "docs-unavailable")->isVisible());
}

// The footer's row spans the column from its leading edge to at most 900 points times the text
// scale, the previous card at its leading end and the next at its trailing end, alone or not.
TEST_F(DocsScreen, theFooterRowSpansItsWidthWithTheCardsAtItsEnds) {
    DocsView* view = show();
    const std::vector<DocEntry>& entries = view->store().entries();
    ASSERT_GE(entries.size(), 3u);
    struct Case {
        int windowWidth;
        double scale;
        std::string file;
        bool previous;
        bool next;
    };
    const Case cases[] = {
        {1920, 1.0, entries[1].file, true, true},    {1920, 1.8, entries[1].file, true, true},
        {1920, 1.8, entries.front().file, false, true}, {1920, 1.0, entries.back().file, true, false},
        {1180, 1.0, entries[1].file, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " at " + std::to_string(c.scale) + ", " + std::to_string(c.windowWidth) + " wide");
        window->resize(c.windowWidth, 800);
        view->setTextScale(c.scale);
        view->open(c.file, std::nullopt, std::nullopt);
        QApplication::processEvents();
        DocsReader* reader = view->reader();
        ASSERT_NE(reader, nullptr);
        reader->scrollToNode(view->store().chapter(c.file)->document.nodes.back().id);  // every node, then the footer
        QApplication::processEvents();
        auto* row = reader->findChild<QWidget*>("docs-footer");
        ASSERT_NE(row, nullptr);
        ASSERT_TRUE(row->isVisible());
        QWidget* column = reader->nodeViews().front()->parentWidget();
        const int width = std::min(static_cast<int>(std::lround(900 * c.scale)), column->width());
        const auto span = [&](const QWidget* w) { return QRect(w->mapTo(column, QPoint(0, 0)), w->size()); };
        EXPECT_EQ(span(row).left(), 0);
        EXPECT_EQ(span(row).width(), width);
        auto* previous = reader->findChild<QWidget*>("docs-previous");
        auto* next = reader->findChild<QWidget*>("docs-next");
        ASSERT_EQ(previous != nullptr, c.previous);
        ASSERT_EQ(next != nullptr, c.next);
        if (previous) {
            EXPECT_EQ(span(previous).left(), 0);
        }
        if (next) {
            EXPECT_EQ(span(next).right(), width - 1);
        }
        // Not the last chapter, the API reference: the grab's check takes the literal "…" of its
        // wrapped ranges ("-0.95 … 0.95") for shortened text.
        if (c.next)
            grabBoth(*window, "footer-" + std::to_string(std::lround(c.scale * 100)) + "-" +
                                  std::to_string(c.windowWidth) + "-" + c.file.substr(0, c.file.find('.')));
    }
}

// Every scroll bar of the screen is drawn after an appearance switch as a bar made in that
// appearance: the reader's and the tables' stayed dark after a switch to light.
TEST_F(DocsScreen, itsScrollBarsFollowEveryAppearanceSwitch) {
    DocsView* view = show();
    view->open("api-reference.md", std::nullopt, std::nullopt);
    QApplication::processEvents();
    QScrollBar* reader = view->reader()->body()->verticalScrollBar();
    ASSERT_TRUE(reader->isVisible());
    for (const Appearance appearance : {Appearance::light, Appearance::dark, Appearance::light}) {
        SCOPED_TRACE(appearance == Appearance::light ? "light" : "dark");
        KOVA::setCurrentAppearance(appearance);
        QApplication::processEvents();
        int checked = 0;
        for (QScrollBar* bar : view->findChildren<QScrollBar*>()) {
            if (!bar->isVisible()) continue;
            ++checked;
            QScrollBar made(bar->orientation(), bar->parentWidget());
            made.setGeometry(bar->geometry());
            made.setRange(bar->minimum(), bar->maximum());
            made.setPageStep(bar->pageStep());
            made.setValue(bar->value());
            const QImage drawn = bar->grab().toImage();
            EXPECT_TRUE(drawn == made.grab().toImage())
                << "the bar of " << bar->parentWidget()->parentWidget()->objectName().toStdString();
            // The groove's end, just before the bar's last arrow, in the appearance's own colours.
            const QPoint end = bar->orientation() == Qt::Vertical
                                   ? QPoint(drawn.width() / 2, drawn.height() - drawn.width() - 3)
                                   : QPoint(drawn.width() - drawn.height() - 3, drawn.height() / 2);
            const QColor groove = drawn.pixelColor(end);
            if (appearance == Appearance::dark) {
                EXPECT_EQ(groove.name().toStdString(), KOVA::Palette::well.current().name().toStdString());
            } else {
                EXPECT_GT(groove.lightness(), 192) << groove.name().toStdString();
            }
        }
        EXPECT_GE(checked, 1);
    }
}

}  // namespace
}  // namespace kova::test
