#include "AppModelTestSupport.h"
#include "design/ScriptRunCache.h"
#include "docs/MarkdownParser.h"
#include "features/docs/DocsCodeBlock.h"
#include "features/docs/DocsParts.h"
#include "features/docs/MarkdownText.h"
#include "features/docs/MarkdownView.h"
#include "support/HangLimit.h"
#include "app/support/SettleTasks.h"

#include <gtest/gtest.h>
#include <QAccessible>
#include <QApplication>
#include <QVBoxLayout>
#include <QClipboard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextLayout>

#include <cmath>

using namespace kova;

namespace {

std::vector<MarkdownRun> runsOf(const std::string& markdown, const MarkdownStyle& style, double size = 13.5,
                                QFont::Weight weight = QFont::Normal) {
    return style.attributed(MarkdownParser::parseInlines(markdown), size, weight, KOVA::Palette::textSecondary);
}

}  // namespace

TEST(MarkdownStyle, linkTargets) {
    MarkdownStyle chapter;
    chapter.file = "guide/a.md";
    const MarkdownStyle answer;
    struct Case {
        const char* destination;
        const MarkdownStyle& style;
        const char* target;  // empty: no link
    };
    const Case cases[] = {
        {"HTTPS://Example.com/A", answer, "https://example.com/A"},
        {"MailTo:dj@example.com", chapter, "mailto:dj@example.com"},
        {"b.md", answer, ""},
        {"b.md", chapter, "kovadoc://chapter/guide/b.md"},
        {"../c d.md#Intro", chapter, "kovadoc://chapter/c%20d.md#Intro"},
        {"#", chapter, "kovadoc://chapter/guide/a.md"},
    };
    for (const auto& c : cases) {
        const auto target = c.style.linkTarget(c.destination);
        EXPECT_EQ(target ? target->toString(QUrl::FullyEncoded).toStdString() : std::string(), c.target) << c.destination;
    }
    // A link without a target draws as plain text in the base colour; with one, accent and underlined.
    auto runs = runsOf("[rel](b.md)", answer);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_FALSE(runs[0].format.isAnchor());
    EXPECT_FALSE(runs[0].format.fontUnderline());
    EXPECT_EQ(runs[0].format.foreground().color(), KOVA::Palette::textSecondary.current());
    // An inner link without a target keeps the outer one; an inner one with a target wins.
    runs = runsOf("[out [in](b.md) [web](http://x.y)](c.md)", chapter);
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[1].format.anchorHref(), "kovadoc://chapter/guide/b.md");
    EXPECT_EQ(runs[3].format.anchorHref(), "http://x.y");
    EXPECT_EQ(runs[0].format.foreground().color(), KOVA::Palette::accent.current());
    runs = runsOf("[out [in](b.md)](c.md)", answer);
    EXPECT_FALSE(runs[1].format.isAnchor());
}

TEST(MarkdownStyle, inlineFormats) {
    MarkdownStyle style;
    style.scale = 1.5;
    const auto runs = runsOf("**a `b`** *`c`* d", style, 24, QFont::Bold);
    ASSERT_EQ(runs.size(), 5u);
    EXPECT_EQ(runs[0].format.fontWeight(), QFont::DemiBold);  // strong inside a bold heading
    EXPECT_EQ(runs[1].format.fontWeight(), QFont::DemiBold);
    EXPECT_EQ(runs[1].format.font().pixelSize(), 35);         // (24 − 0.5) × 1.5
    EXPECT_TRUE(runs[1].format.font().fixedPitch() || runs[1].format.font().family().contains("Mono"));
    EXPECT_FALSE(runs[3].format.fontItalic());                // code is upright inside emphasis
    EXPECT_EQ(runs[3].format.fontWeight(), QFont::Normal);    // and never takes the base weight
    EXPECT_EQ(runs[3].format.foreground().color(), KOVA::Palette::textPrimary.current());
    EXPECT_EQ(runs[4].format.fontWeight(), QFont::Bold);
}

TEST(MarkdownTable, columnWidths) {
    const auto cell = [](const std::string& s) { return MarkdownParser::parseInlines(s); };
    const std::vector<MDCell> header = {cell("abc"), cell("Name"), cell("x")};
    const std::vector<std::vector<MDCell>> rows = {{cell("a"), cell(std::string(200, 'w')), cell("`code` then")},
                                                   {cell("abc")}};
    EXPECT_DOUBLE_EQ(MarkdownTable::width(header, rows, 0, 1.0), 64);   // 6.6 × 5 + 22 = 55
    EXPECT_DOUBLE_EQ(MarkdownTable::width(header, rows, 0, 1.5), 96);
    EXPECT_DOUBLE_EQ(MarkdownTable::width(header, rows, 1, 1.0), 380);
    EXPECT_DOUBLE_EQ(MarkdownTable::width(header, rows, 1, 1.5), 570);
    EXPECT_DOUBLE_EQ(MarkdownTable::width(header, rows, 2, 1.0), 7.4 * 9 + 22);  // "code then" with code first
    const std::vector<MDCell> accented = {cell("e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301")};
    EXPECT_DOUBLE_EQ(MarkdownTable::width(accented, {}, 0, 1.0), 6.6 * 9 + 22);  // characters, not code points
}

TEST(DocsCodeBlock, kindsAndNames) {
    EXPECT_EQ(DocsCodeBlock::kindOf("kovadj"), DocsCodeBlock::Kind::script);
    EXPECT_EQ(DocsCodeBlock::kindOf("kovascript"), DocsCodeBlock::Kind::script);
    EXPECT_EQ(DocsCodeBlock::kindOf("KovaDJ"), DocsCodeBlock::Kind::plain);
    EXPECT_EQ(DocsCodeBlock::kindOf("kovadj-error"), DocsCodeBlock::Kind::mistake);
    EXPECT_EQ(DocsCodeBlock::kindOf(""), DocsCodeBlock::Kind::plain);
    EXPECT_EQ(DocsCodeBlock::automationName("automation \"Intro\" {\n}"), "Intro");
    EXPECT_EQ(DocsCodeBlock::automationName("automation   \"\" {}"), "");
    EXPECT_EQ(DocsCodeBlock::automationName("x = 1"), "Example");
}

// The first "automation" followed by white space and a quoted run names the document, however long
// the text: a megabyte on one line is read in one pass.
TEST(DocsCodeBlock, theNameIsTheFirstQuotedRunAfterTheWordInTextOfAnyLength) {
    const std::string megabyte(1 << 20, 'n');
    const struct {
        std::string source;
        std::string name;
    } cases[] = {
        {"automation\"Tight\" {}", "Example"},                 // no white space before the quote
        {"automations \"Plural\"", "Example"},
        {"myautomation \"Inside\" {}", "Inside"},               // the word need not start a word
        {"automation x\nautomation \t\n \"Second\" {}", "Second"},
        {"automation \"two\nlines\"", "two\nlines"},
        {"automation \"never closed", "Example"},
        {"automation \"" + megabyte + "\" {\n}", megabyte},
        {"automation " + std::string(1 << 20, ' ') + "\"Far\"", "Far"},
        {"automation \"" + megabyte, "Example"},
    };
    std::string repeated;
    while (repeated.size() < megabyte.size()) repeated += "automation ";
    for (const auto& c : cases)
        EXPECT_EQ(DocsCodeBlock::automationName(c.source), c.name) << c.source.substr(0, 40);
    EXPECT_EQ(DocsCodeBlock::automationName(repeated), "Example");
}

TEST(DocsCodeBlock, twoBlocksWithOneSourceShareProgressAndResult) {
    // The runs go to the model's task pool.
    test::TempDir dir;
    AppModel model(test::testOptions(dir / "data"), test::testServices());
    MarkdownStyle style;
    style.scriptActions = true;
    const std::string source = "let docsShared = 1\nlog(\"shared \\(docsShared)\")";
    DocsCodeBlock first(nullptr, "kovadj", source, style);
    DocsCodeBlock second(nullptr, "kova", source, style);
    auto* run = first.findChild<QAbstractButton*>("docs-code-run");
    ASSERT_NE(run, nullptr);
    run->click();
    EXPECT_FALSE(second.findChild<QAbstractButton*>("docs-code-run")->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return ScriptRunCache::shared().outcome(source) != nullptr; }, test::hangLimitMs()));
    QApplication::processEvents();
    EXPECT_NE(first.findChild<QWidget*>("docs-code-result"), nullptr);
    EXPECT_NE(second.findChild<QWidget*>("docs-code-result"), nullptr);
    EXPECT_TRUE(second.findChild<QAbstractButton*>("docs-code-run")->isEnabled());
    second.findChild<QAbstractButton*>("docs-code-result-dismiss")->click();
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(first.findChild<QWidget*>("docs-code-result"), nullptr);
    EXPECT_EQ(ScriptRunCache::shared().outcome(source), nullptr);
}

TEST(DocsCodeBlock, copyPutsTheExactSourceOnTheClipboard) {
    DocsCodeBlock block(nullptr, "kovadj", "x = 1", MarkdownStyle{});
    block.setCopiedDuration(std::chrono::milliseconds(50));
    QGuiApplication::clipboard()->setText("before");
    auto* copy = block.findChild<DocsButton*>("docs-code-copy");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(block.findChild<QAbstractButton*>("docs-code-run"), nullptr);  // no actions without scriptActions
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "x = 1");
    EXPECT_EQ(copy->title(), "Copied");
    EXPECT_TRUE(QTest::qWaitFor([&] { return copy->title() == "Copy"; }, test::hangLimitMs()));
}

TEST(MarkdownNodeView, onlyTheMarkedNodeIsMarked) {
    const auto doc = MarkdownParser::parse("> quoted\n> more\n\n- item");
    MarkdownStyle style;
    style.markedNode = doc.nodes[0].id;
    MarkdownBlocks blocks(doc.nodes, style, 12, nullptr);
    ASSERT_EQ(blocks.nodeViews().size(), 2u);
    EXPECT_TRUE(blocks.nodeViews()[0]->isMarked());
    EXPECT_FALSE(blocks.nodeViews()[1]->isMarked());
    const auto nested = blocks.nodeViews()[0]->findChildren<MarkdownNodeView*>();
    ASSERT_FALSE(nested.isEmpty());
    for (auto* view : nested) EXPECT_FALSE(view->isMarked());
}

namespace {

// Every element assistive technology reaches under an element, depth first.
void collectElements(QAccessibleInterface* element, std::vector<QAccessibleInterface*>& out, int depth = 0) {
    if (element == nullptr || depth > 40) return;
    out.push_back(element);
    for (int i = 0; i < element->childCount(); ++i) collectElements(element->child(i), out, depth + 1);
}

}  // namespace

// What assistive technology reads of a chapter: headings by the heading role (not a description),
// an ordered list's numbers, and no "•" before the items of an unordered list.
TEST(MarkdownNodeView, headingsAreHeadingsAndBulletsAreNotRead) {
    const auto doc = MarkdownParser::parse("# Ramps\n\n## Curves\n\n- first item\n- second item\n\n1. one\n2. two\n");
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* blocks = new MarkdownBlocks(doc.nodes, MarkdownStyle{}, 12, nullptr, &window);
    column->addWidget(blocks);
    window.resize(600, 500);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, test::hangLimitMs()));
    std::vector<QAccessibleInterface*> elements;
    collectElements(QAccessible::queryAccessibleInterface(&window), elements);
    std::vector<QString> headings;
    std::vector<QString> names;
    for (QAccessibleInterface* element : elements) {
        names.push_back(element->text(QAccessible::Name));
        if (element->role() == QAccessible::Heading) headings.push_back(element->text(QAccessible::Name));
        EXPECT_NE(element->text(QAccessible::Description), "Heading");
    }
    EXPECT_EQ(headings, (std::vector<QString>{"Ramps", "Curves"}));
    const auto named = [&](const QString& name) { return std::count(names.begin(), names.end(), name); };
    EXPECT_EQ(named(QStringLiteral("\u2022")), 0);
    EXPECT_EQ(named("first item"), 1);
    EXPECT_EQ(named("second item"), 1);
    EXPECT_EQ(named("1."), 1);
    EXPECT_EQ(named("2."), 1);
}

namespace {

// A screen taking the "kovadoc" links, as the documentation screen does.
class LinkTaker : public QWidget, public MarkdownLinkHandler {
public:
    bool handleLink(const QUrl& url) override {
        taken.push_back(url);
        return url.scheme() == "kovadoc";
    }
    std::vector<QUrl> taken;
};

}  // namespace

TEST(MarkdownTextLabel, aClickedLinkGoesToTheScreensHandler) {
    LinkTaker screen;
    MarkdownStyle style;
    style.file = "guide/a.md";
    auto* text = new MarkdownTextLabel(MarkdownParser::parseInlines("[Ramps](../ramps.md#curves) and more"), style, 13.5,
                                       QFont::Normal, KOVA::Palette::textPrimary, &screen);
    text->resize(400, text->heightForWidth(400));
    screen.resize(400, 100);
    screen.show();
    QApplication::processEvents();
    QTest::mouseClick(text, Qt::LeftButton, {}, QPoint(8, text->height() / 2));
    ASSERT_EQ(screen.taken.size(), 1u);
    EXPECT_EQ(screen.taken[0].toString(), "kovadoc://chapter/ramps.md#curves");
    // Dragging selects instead of following the link.
    QTest::mousePress(text, Qt::LeftButton, {}, QPoint(2, text->height() / 2));
    QTest::mouseMove(text, QPoint(200, text->height() / 2));
    QTest::mouseRelease(text, Qt::LeftButton, {}, QPoint(200, text->height() / 2));
    EXPECT_EQ(screen.taken.size(), 1u);
    EXPECT_FALSE(text->selectedText().isEmpty());
    EXPECT_EQ(text->text(), "Ramps and more");
}

namespace {

// The height one QTextLayout gives the text at the width, lines `spacing` apart.
double referenceHeight(const QString& text, const QFont& font, double width, double spacing) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0;
    bool first = true;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        if (!first) y += spacing;
        first = false;
        line.setLineWidth(width);
        y += line.height();
    }
    layout.endLayout();
    return y;
}

// Words of a paragraph, "word0 word1 …", to at least the given length.
QString wordsOf(qsizetype characters) {
    QString words;
    for (int i = 0; words.size() < characters; ++i) words += QStringLiteral("word%1 ").arg(i % 97);
    return words;
}

QTextCharFormat plainIn(const QFont& font) {
    QTextCharFormat plain;
    plain.setFont(font);
    return plain;
}

}  // namespace

TEST(FormattedText, aLongTextIsLaidOutInSegmentsThatFlowLikeOneLayout) {
    // 30,000 characters of words, and a paragraph of alternating emphasis: both are cut into
    // pieces, and the words wrap exactly as one layout wraps them.
    const QString words = wordsOf(30000);
    const QFont font = KOVA::systemFont(13.5);
    FormattedText text;
    text.setRuns({{words, plainIn(font)}}, font, Qt::black);
    text.setLineSpacing(3.5);
    // Shown: hidden, a long text only estimates its height.
    text.resize(640, 100);
    text.show();
    for (const int width : {300, 640, 817}) {
        EXPECT_EQ(text.heightForWidth(width), static_cast<int>(std::ceil(referenceHeight(words, font, width, 3.5))))
            << width;
    }
    EXPECT_GT(text.segmentCount(), 5);

    std::string alternating;
    while (alternating.size() < 20000) alternating += "*a";
    MarkdownTextLabel label(MarkdownParser::parseInlines(alternating), MarkdownStyle{}, 13.5, QFont::Normal,
                            KOVA::Palette::textPrimary);
    EXPECT_GT(label.formats().size(), 5000);
    EXPECT_EQ(label.text().size(), label.plainText().size());
    label.resize(600, 100);
    label.show();
    label.resize(600, label.heightForWidth(600));
    QApplication::processEvents();
    EXPECT_GT(label.segmentCount(), 50);
    // Select-all and copy give the whole text, across every piece.
    label.setFocus();
    QTest::keyClick(&label, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(label.selectedText(), label.text());
}

namespace {

// A long text in a scroll area of 700 by 500, shown, as a chapter or an answer holds it.
FormattedText* showInScrollArea(QScrollArea& area, const QString& words, const QFont& font) {
    area.resize(700, 500);
    area.setWidgetResizable(true);
    auto* text = new FormattedText;
    text->setRuns({{words, plainIn(font)}}, font, Qt::black);
    text->setLineSpacing(3.5);
    area.setWidget(text);
    area.show();
    return text;
}

}  // namespace

TEST(FormattedText, aVeryLongTextIsLaidOutAStepPerPassToTheHeightOfOneLayout) {
    const QString words = wordsOf(120000);
    const QFont font = KOVA::systemFont(13.5);
    QScrollArea area;
    FormattedText* text = showInScrollArea(area, words, font);
    QApplication::processEvents();
    // The first passes show the top; the rest follows a step per pass.
    EXPECT_FALSE(text->isLaidOut());
    int passes = 0;
    while (!text->isLaidOut() && passes < 1000) {
        QApplication::processEvents();
        ++passes;
    }
    EXPECT_GT(passes, 1);
    ASSERT_TRUE(text->isLaidOut());
    QApplication::processEvents();
    EXPECT_EQ(text->height(), static_cast<int>(std::ceil(referenceHeight(words, font, text->width(), 3.5))));
    // The last line is drawn where one layout puts it: selecting all reaches the end.
    area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
    QApplication::processEvents();
    text->setFocus();
    QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(text->selectedText(), words);
}

TEST(FormattedText, aTextOfMegabytesLaysOutOnlyWhatShowsAtEveryWidth) {
    const QString words = wordsOf(1'500'000);
    const QFont font = KOVA::systemFont(13.5);
    QScrollArea area;
    FormattedText* text = showInScrollArea(area, words, font);
    // Every step the text takes of its own accord, and the layouts they ask for, are over.
    const auto settle = [&] {
        ASSERT_TRUE(QTest::qWaitFor([&] { return test::settleLayouts(area) && !text->stepping(); }, test::hangLimitMs()));
    };
    settle();
    // The top and a screen below it, at the width shown and at the next one.
    for (const int width : {700, 560}) {
        area.resize(width, 500);
        settle();
        EXPECT_GT(text->laidOutSegments(), 0) << width;
        EXPECT_LT(text->laidOutSegments(), text->segmentCount() / 20) << width;
        EXPECT_GT(text->height(), 100 * area.viewport()->height()) << width;
    }
    // Scrolled to the end, the steps follow it there; the text stays whole for copying.
    for (int i = 0; i < 50 && !text->isLaidOut(); ++i) {
        area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
        settle();
    }
    EXPECT_TRUE(text->isLaidOut());
    text->setFocus();
    QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(text->selectedText(), words);
}

TEST(FormattedText, layoutsAreMadeOncePerWidthAndNeverWiderThanTheWidget) {
    QString words;
    for (int i = 0; i < 120; ++i) words += QStringLiteral("paragraph ");
    const QFont font = KOVA::systemFont(13.5);
    QTextCharFormat plain;
    plain.setFont(font);
    FormattedText text;
    text.setRuns({{words, plain}}, font, Qt::black);
    text.setMaximumWidth(820);
    // A layout offering more than the widget's maximum width gets the height at that maximum:
    // the widget is shown 820 wide, and a shorter answer drops its last lines.
    EXPECT_EQ(text.heightForWidth(1200), text.heightForWidth(820));
    EXPECT_GT(text.heightForWidth(1200), referenceHeight(words, font, 1200, 0));
    // Asking again, at either width and for the size hint, lays nothing out again.
    text.sizeHint();
    text.heightForWidth(600);
    const int made = text.layoutCount();
    for (int i = 0; i < 5; ++i) {
        text.sizeHint();
        text.heightForWidth(820);
        text.heightForWidth(600);
        text.minimumSizeHint();
    }
    EXPECT_EQ(text.layoutCount(), made);
}

TEST(MarkdownBlocks, aLongAnswerBuildsItsBlocksAsTheyComeIntoView) {
    std::string answer;
    for (int i = 0; i < 120; ++i) answer += "Step " + std::to_string(i) + "\n\n```\nlog(\"" + std::to_string(i) + "\")\n```\n\n";
    QScrollArea area;
    area.resize(700, 600);
    area.setWidgetResizable(true);
    auto* blocks = new MarkdownBlocks(MarkdownParser::parse(answer).nodes, MarkdownStyle{}, 8, nullptr);
    area.setWidget(blocks);
    area.show();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return test::settleLayouts(area) && !blocks->filling(); }, test::hangLimitMs()));
    ASSERT_EQ(blocks->nodeCount(), 240u);
    const std::size_t first = blocks->nodeViews().size();
    EXPECT_GE(first, 16u);
    EXPECT_LT(first, 120u);
    // Scrolling to the end again and again builds the rest, in order.
    for (int i = 0; i < 400 && blocks->nodeViews().size() < blocks->nodeCount(); ++i) {
        area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
        QApplication::processEvents();
    }
    ASSERT_EQ(blocks->nodeViews().size(), 240u);
    EXPECT_EQ(blocks->nodeViews().back()->nodeID(), MarkdownParser::parse(answer).nodes.back().id);
}

// A word longer than its column's width rule widens the column instead of breaking inside itself.
TEST(MarkdownTable, aColumnIsNeverNarrowerThanItsLongestWord) {
    const std::string word = "a_parameter_name_far_longer_than_any_column_the_width_rule_would_give";
    const auto doc = MarkdownParser::parse("| P | Meaning |\n|---|---|\n| `" + word + "` | What it does, at length. |\n");
    ASSERT_EQ(doc.nodes.size(), 1u);
    const MDBlock& block = doc.nodes[0].block;
    MarkdownTable table(block.header, block.alignments, block.rows, MarkdownStyle{});
    EXPECT_LT(table.width(0), 381.0);
    const QFontMetricsF code(KOVA::systemFont(12, QFont::Normal, true));
    EXPECT_GE(table.grid()->sizeHint().width(), code.horizontalAdvance(QString::fromStdString(word)) + 20 + table.width(1));
}
