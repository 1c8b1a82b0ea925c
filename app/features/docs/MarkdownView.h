#pragma once

#include "features/docs/MarkdownStyle.h"

#include <QFontMetricsF>
#include <QTextLayout>
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace kova {

class AppModel;

// A long block's text converted for the screen: a paragraph's runs joined, a code block's source
// as a string. Made with the parse, on the task pool, so building the views of a long answer
// converts no text on the interface thread.
struct PreparedBlock {
    JoinedText joined;
    QString code;
};
// Nodes with their long blocks prepared, by index among the nodes.
struct PreparedNodes {
    std::vector<MDNode> nodes;
    std::unordered_map<std::size_t, PreparedBlock> blocks;
};
PreparedNodes prepareNodes(std::vector<MDNode> nodes);

// The one Markdown renderer: a node view per block, stacked. Views hold no state beyond what
// they were built from; the owner builds new ones when the nodes or the style change. Code blocks
// become DocsCodeBlock views, which need the model for "Open in Editor" (null: no model, and the
// action is not offered).

class MarkdownNodeView : public QWidget {
    Q_OBJECT
public:
    MarkdownNodeView(MDNode node, const MarkdownStyle& style, AppModel* model, QWidget* parent = nullptr);
    // A block whose text is converted already (what `prepared` leaves empty is converted here).
    MarkdownNodeView(MDNode node, PreparedBlock prepared, const MarkdownStyle& style, AppModel* model,
                     QWidget* parent = nullptr);
    // A view of a node that outlives it (a chapter's, held by its reader): a table shows the
    // node's cells without copying them; any other block is copied as above.
    static MarkdownNodeView* borrowing(const MDNode& node, const MarkdownStyle& style, AppModel* model,
                                       QWidget* parent = nullptr);

    int nodeID() const { return id_; }
    bool isMarked() const { return marked_; }
    // The block's own layout (without the mark's inset).
    QWidget* content() const { return content_; }

private:
    MarkdownNodeView(MDNode node, const MarkdownStyle& style, AppModel* model, QWidget* parent, const MDBlock* borrowed,
                     PreparedBlock prepared = {});
    // Takes the node's content: a long answer's runs are moved into its views, not copied.
    QWidget* build(MDNode& node, const MarkdownStyle& style, AppModel* model, PreparedBlock prepared);

    const MDBlock* borrowed_ = nullptr;

    int id_;
    bool marked_;
    QWidget* content_ = nullptr;
};

// Design: the first nodes are built at once and the rest in batches, as the stack's built part
// comes within two screens of what its scroll area shows (or, outside one, a batch per pass of
// the event loop), so a long answer costs what is on screen, not a widget per block up front.
class MarkdownBlocks : public QWidget {
    Q_OBJECT
public:
    MarkdownBlocks(std::vector<MDNode> nodes, const MarkdownStyle& style, double spacing, AppModel* model,
                   QWidget* parent = nullptr);
    MarkdownBlocks(PreparedNodes nodes, const MarkdownStyle& style, double spacing, AppModel* model,
                   QWidget* parent = nullptr);

    // The node views built so far, in order.
    const std::vector<MarkdownNodeView*>& nodeViews() const { return views_; }
    std::size_t nodeCount() const { return nodes_.size(); }
    // Whether a batch waits for the next pass of the event loop.
    bool filling() const { return scheduled_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build(std::size_t count);
    void fill();
    void scheduleFill();

    std::vector<MDNode> nodes_;
    std::unordered_map<std::size_t, PreparedBlock> prepared_;
    MarkdownStyle style_;
    AppModel* model_;
    QVBoxLayout* column_ = nullptr;
    std::vector<MarkdownNodeView*> views_;
    bool scheduled_ = false;
    bool following_ = false;
};

class MarkdownTableGrid;

class MarkdownTable : public QWidget {
    Q_OBJECT
public:
    MarkdownTable(const std::vector<MDCell>& header, const std::vector<MDAlignment>& alignments,
                  const std::vector<std::vector<MDCell>>& rows, const MarkdownStyle& style, QWidget* parent = nullptr);
    // Takes the cells: a table of a million cells is not copied.
    MarkdownTable(std::vector<MDCell>&& header, std::vector<MDAlignment>&& alignments,
                  std::vector<std::vector<MDCell>>&& rows, const MarkdownStyle& style, QWidget* parent = nullptr);
    // Shows the cells of a table block that outlives it, without copying them.
    MarkdownTable(const MDBlock& table, const MarkdownStyle& style, QWidget* parent = nullptr);

    // Column c's width: 6.6 points a character (7.4 when a body cell of the column starts with
    // code) for the longest of the header plus 2 and the body cells, plus 22, within 64 … 380,
    // times the scale.
    static double width(const std::vector<MDCell>& header, const std::vector<std::vector<MDCell>>& rows,
                        std::size_t column, double scale);
    // The rule's width of column c for this table (the grid widens a column for a word longer
    // than that); -1 until the columns are measured.
    double width(std::size_t column) const;

    MarkdownTableGrid* grid() const { return grid_; }

private:
    void build(MarkdownTableGrid* grid);

    QWidget* holder_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    MarkdownTableGrid* grid_ = nullptr;
};

// The table's grid, painted in one widget: the header row on the raised colour, hairlines between
// rows, each cell's text wrapped within its column. Cells are selectable (a drag selects from one
// cell's text to another's, in reading order) and copied with the copy key, cells of a row
// separated by tabs and rows by line feeds; assistive technology sees a table whose cells carry
// their text, row and column (the header is row 0).
//
// Design: a table may hold a million cells, so nothing here costs a pass per cell. The columns
// are measured, and the rows' heights found, in steps of a few milliseconds per pass of the event
// loop (a table of a few thousand cells in its constructor); a cell of printable ASCII is measured
// from its characters' advances, any other by a text layout. Only the cells that are painted are
// laid out, and only the most recent few thousand layouts are kept. Until a row's height is known
// it counts as one line.
class MarkdownTableGrid : public QWidget {
    Q_OBJECT
public:
    MarkdownTableGrid(std::vector<MDCell> header, std::vector<MDAlignment> alignments,
                      std::vector<std::vector<MDCell>> rows, const MarkdownStyle& style, QWidget* parent = nullptr);
    // The cells of a block that outlives the grid.
    MarkdownTableGrid(const MDBlock& table, const MarkdownStyle& style, QWidget* parent = nullptr);
    ~MarkdownTableGrid() override;

    int columnCount() const { return static_cast<int>(header_.size()); }
    // Rows of the grid: the header and then the body rows.
    int rowCount() const { return static_cast<int>(rows_.size()) + 1; }
    // A cell's text as shown (line breaks as spaces); an empty cell where the row has none.
    QString cellText(int row, int column) const;
    // The cell's rectangle in this widget (its row's height as known now).
    QRect cellRect(int row, int column) const;
    double columnWidth(int column) const;
    // True once every column is measured and every row's height known.
    bool isMeasured() const { return measured_ && nextRow_ >= static_cast<std::size_t>(rowCount()); }
    // Cells laid out and kept now.
    int laidOutCells() const { return static_cast<int>(layouts_.size()); }

    QString selectedText() const;
    void selectAll();
    // Whether the selection takes in some of the cell; the first and last cells it takes in
    // (row, column), the last before the first when nothing is selected.
    bool cellSelected(int row, int column) const;
    std::pair<std::pair<int, int>, std::pair<int, int>> selectedCells() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Place {
        int row = 0;
        int column = 0;
        int offset = 0;
        auto operator<=>(const Place&) const = default;
    };
    // What measuring found of a cell: its width on one line (-1 for text that must be laid out to
    // be measured), and whether it holds code (whose font may set the line's height).
    struct Measure {
        float natural = 0;
        bool code = false;
    };

    const std::vector<MDCell>* rowCells(int row) const;
    const MDCell& cell(int row, int column) const;
    QFont baseFont(int row) const;
    double textWidth(int column) const;
    QTextLayout& layout(int row, int column) const;
    double cellHeight(int row, int column) const;
    double oneLineHeight(int row, bool code) const;
    double vertical(int row) const { return row == 0 ? 7 : 6; }
    Measure measure(const MDCell& cell, double& longestWord, std::size_t& characters, bool& startsWithCode) const;
    // One step of the work left: columns first, then rows' heights. True when something is left.
    bool step(double milliseconds);
    void scheduleStep();
    void tops() const;
    int rowAt(double y) const;
    int columnAt(double x) const;
    Place placeAt(const QPointF& point) const;
    QString anchorAt(const QPointF& point) const;

    void start();

    std::vector<MDCell> ownedHeader_;
    std::vector<std::vector<MDCell>> ownedRows_;
    const std::vector<MDCell>& header_;
    std::vector<MDAlignment> alignments_;
    const std::vector<std::vector<MDCell>>& rows_;
    MarkdownStyle style_;
    std::array<double, 4> lineHeights_{};  // one line: body, header; plain, with code
    // An upper bound of a character's advance in the fonts of cells (printable ASCII at hand).
    float advanceOf(char32_t c) const;
    std::vector<QFontMetricsF> metrics_;
    std::array<float, 128> advance_{};
    mutable std::unordered_map<char32_t, float> advances_;
    // Columns.
    std::vector<std::size_t> characters_;
    std::vector<double> longestWord_;
    std::vector<bool> codeColumn_;
    std::size_t measuredCells_ = 0;      // cells (row-major, header first) gone into the columns
    // Row-major, header first, in blocks made as measuring reaches them: a million cells' worth
    // at once costs a pass of its own.
    static constexpr std::size_t measureBlock = 1 << 14;
    std::vector<std::unique_ptr<Measure[]>> measures_;
    Measure& measureAt(std::size_t cell) const { return measures_[cell / measureBlock][cell % measureBlock]; }
    std::vector<double> widths_;
    std::vector<double> lefts_;
    bool measured_ = false;
    // Rows.
    mutable std::vector<float> heights_;
    mutable bool regrowScheduled_ = false;
    std::size_t nextRow_ = 0;            // rows before it have their heights
    std::size_t nextColumn_ = 0;         // the next row's cells before it are measured
    double tallest_ = 0;                 // the tallest of them
    mutable std::vector<double> tops_;
    mutable bool topsDirty_ = true;
    double totalWidth_ = 0;
    bool stepScheduled_ = false;
    mutable std::unordered_map<std::uint64_t, std::unique_ptr<QTextLayout>> layouts_;
    Place anchor_;
    Place cursor_;
    bool dragged_ = false;

    friend class MarkdownTable;
};

}  // namespace kova
