// Tables and code blocks of rendered Markdown as a reader meets them: a table's cells selected by
// a drag and copied, its cells read by assistive technology, and long tables and code blocks
// laid out only where they show.
#include "AppModelTestSupport.h"
#include "docs/MarkdownParser.h"
#include "features/claude/ClaudeParts.h"
#include "features/docs/DocsCodeBlock.h"
#include "features/docs/MarkdownView.h"
#include "support/HangLimit.h"

#include <gtest/gtest.h>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <string>

using namespace kova;

namespace {

// The table of `markdown` in a shown window, as the reader holds it.
struct ShownTable {
    QWidget window;
    MarkdownTable* table = nullptr;
    MarkdownTableGrid* grid = nullptr;

    explicit ShownTable(const std::string& markdown) {
        auto doc = MarkdownParser::parse(markdown);
        MDBlock& block = doc.nodes.at(0).block;
        window.resize(900, 600);
        auto* layout = new QVBoxLayout(&window);
        table = new MarkdownTable(std::move(block.header), std::move(block.alignments), std::move(block.rows), MarkdownStyle{},
                                  &window);
        layout->addWidget(table);
        layout->addStretch(1);
        window.show();
        QApplication::processEvents();
        grid = window.findChild<MarkdownTableGrid*>(QStringLiteral("docs-table-grid"));
    }
};

const std::string threeByTwo = "| Name | Kind | Note |\n|---|:-:|---|\n| deck.A | gain | **loud** one |\n| fx.echo | effect | `mix` |\n";

}  // namespace

// A drag from the start of one cell to the end of a cell in the next row selects the text of the
// cells between, in reading order; the copy key puts it on the clipboard, cells of a row split by
// tabs and rows by line feeds. Select All takes the whole table, header included.
TEST(MarkdownTableSelection, aDragSelectsTheCellsTextAndCopyGivesIt) {
    ShownTable shown(threeByTwo);
    ASSERT_NE(shown.grid, nullptr);
    MarkdownTableGrid& grid = *shown.grid;
    const QRect from = grid.cellRect(1, 1);  // "gain"
    const QRect to = grid.cellRect(2, 1);    // "effect"
    ASSERT_FALSE(from.isEmpty());
    QApplication::clipboard()->clear();
    QTest::mousePress(&grid, Qt::LeftButton, {}, QPoint(from.left() + 2, from.center().y()));
    QTest::mouseMove(&grid, QPoint(to.right() - 2, to.center().y()));
    QTest::mouseRelease(&grid, Qt::LeftButton, {}, QPoint(to.right() - 2, to.center().y()));
    EXPECT_EQ(grid.selectedText(), "gain\tloud one\nfx.echo\teffect");
    QTest::keyClick(&grid, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "gain\tloud one\nfx.echo\teffect");

    // A drag inside one cell selects part of its text.
    const QRect note = grid.cellRect(1, 2);
    QTest::mousePress(&grid, Qt::LeftButton, {}, QPoint(note.left() + 2, note.center().y()));
    QTest::mouseMove(&grid, QPoint(note.left() + 10 + QFontMetrics(KOVA::systemFont(12.5, QFont::DemiBold)).horizontalAdvance("lo"),
                                   note.center().y()));
    QTest::mouseRelease(&grid, Qt::LeftButton, {}, QPoint(note.left() + 40, note.center().y()));
    EXPECT_TRUE(QStringLiteral("loud one").startsWith(grid.selectedText()));
    EXPECT_FALSE(grid.selectedText().isEmpty());

    QTest::keyClick(&grid, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&grid, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "Name\tKind\tNote\ndeck.A\tgain\tloud one\nfx.echo\teffect\tmix");
}

// Assistive technology finds a table whose cells carry their text, row and column: the header's
// cells as column headers in row 0, the body's below, each reachable as a child and by position.
TEST(MarkdownTableAccessibility, cellsAppearWithTheirTextRowAndColumn) {
    ShownTable shown(threeByTwo);
    ASSERT_NE(shown.grid, nullptr);
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(shown.grid);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->role(), QAccessible::Table);
    EXPECT_EQ(table->text(QAccessible::Name), "Table, 3 columns, 2 rows");
    QAccessibleTableInterface* cells = table->tableInterface();
    ASSERT_NE(cells, nullptr);
    EXPECT_EQ(cells->rowCount(), 3);
    EXPECT_EQ(cells->columnCount(), 3);
    ASSERT_EQ(table->childCount(), 9);
    const char* expected[3][3] = {{"Name", "Kind", "Note"}, {"deck.A", "gain", "loud one"}, {"fx.echo", "effect", "mix"}};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            QAccessibleInterface* cell = table->child(r * 3 + c);
            ASSERT_NE(cell, nullptr);
            EXPECT_EQ(cell->text(QAccessible::Name), expected[r][c]) << r << "," << c;
            EXPECT_EQ(cell->role(), r == 0 ? QAccessible::ColumnHeader : QAccessible::Cell);
            ASSERT_NE(cell->tableCellInterface(), nullptr);
            EXPECT_EQ(cell->tableCellInterface()->rowIndex(), r);
            EXPECT_EQ(cell->tableCellInterface()->columnIndex(), c);
            EXPECT_EQ(cells->cellAt(r, c), cell);
            EXPECT_EQ(table->indexOfChild(cell), r * 3 + c);
            EXPECT_EQ(cell->parent(), table);
            // Where it is drawn: the point in the middle of the cell finds it.
            const QPoint middle = cell->rect().center();
            EXPECT_EQ(table->childAt(middle.x(), middle.y()), cell);
        }
    }
    const auto headers = cells->cellAt(2, 1)->tableCellInterface()->columnHeaderCells();
    ASSERT_EQ(headers.size(), 1);
    EXPECT_EQ(headers.front()->text(QAccessible::Name), "Kind");
    // The selection shows in the cells' state.
    EXPECT_FALSE(cells->cellAt(1, 1)->state().selected);
    shown.grid->selectAll();
    EXPECT_TRUE(cells->cellAt(1, 1)->state().selected);
    EXPECT_EQ(cells->selectedCellCount(), 9);
}

// A table of 90,000 cells is measured over several passes of the event loop rather than in the
// constructor, and once shown has laid out only the cells it paints.
TEST(MarkdownTableLayout, aLargeTableIsMeasuredInStepsAndLaidOutWhereItShows) {
    std::string markdown = "|";
    for (int c = 0; c < 300; ++c) markdown += " H" + std::to_string(c) + " |";
    markdown += "\n|";
    for (int c = 0; c < 300; ++c) markdown += "---|";
    markdown += "\n";
    for (int r = 0; r < 300; ++r) {
        markdown += "|";
        for (int c = 0; c < 300; ++c) markdown += " é" + std::to_string(r * c % 7) + " |";
        markdown += "\n";
    }
    ShownTable shown(markdown);
    ASSERT_NE(shown.grid, nullptr);
    EXPECT_FALSE(shown.grid->isMeasured());
    int passes = 0;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        ++passes;
        return shown.grid->isMeasured();
    }, test::hangLimitMs()));
    EXPECT_GT(passes, 1);
    shown.window.repaint();
    EXPECT_GT(shown.grid->laidOutCells(), 0);
    EXPECT_LT(shown.grid->laidOutCells(), 8000);
    EXPECT_EQ(shown.grid->cellText(300, 299), "é" + QString::number(299 * 299 % 7));
    // Every row is as tall as one line of its cells, and the grid as tall as all of them.
    EXPECT_GE(shown.grid->sizeHint().height(), shown.grid->cellRect(300, 0).bottom());
}

// A code block of 50,000 lines in an answer lays out only the rows it paints, and its text
// stays whole for copying and for assistive technology.
TEST(DocsCodeBlockRows, aLongBlockLaysOutOnlyTheRowsItShows) {
    std::string source;
    for (int i = 0; i < 50000; ++i) source += "deck.A.volume = -" + std::to_string(i % 12) + "dB\n";
    QScrollArea window;
    window.resize(900, 700);
    window.setWidgetResizable(true);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    auto* block = new DocsCodeBlock(nullptr, "kovadj", source, MarkdownStyle{}, content);
    layout->addWidget(block);
    window.setWidget(content);
    window.show();
    QApplication::processEvents();
    window.repaint();
    auto* rows = block->findChild<CodeRows*>(QStringLiteral("docs-code-text"));
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->rowCount(), 50001);
    EXPECT_GT(rows->laidOutRows(), 0);
    EXPECT_LT(rows->laidOutRows(), 200);
    window.resize(700, 700);
    QApplication::processEvents();
    window.repaint();
    EXPECT_LT(rows->laidOutRows(), 200);
    EXPECT_EQ(rows->accessibleDescription().size(), static_cast<qsizetype>(source.size()));
    // Selecting all gives the source, line breaks and all.
    rows->setFocus();
    QTest::keyClick(rows, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(rows->selectedText(), QString::fromStdString(source));
}
