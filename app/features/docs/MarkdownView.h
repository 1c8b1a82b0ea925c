#pragma once

#include "features/docs/MarkdownStyle.h"

#include <QWidget>

#include <vector>

class QVBoxLayout;

namespace kova {

class AppModel;

// The one Markdown renderer: a node view per block, stacked. Views hold no state beyond what
// they were built from; the owner builds new ones when the nodes or the style change. Code blocks
// become DocsCodeBlock views, which need the model for "Open in Editor" (null: no model, and the
// action is not offered).

class MarkdownNodeView : public QWidget {
    Q_OBJECT
public:
    MarkdownNodeView(MDNode node, const MarkdownStyle& style, AppModel* model, QWidget* parent = nullptr);

    int nodeID() const { return id_; }
    bool isMarked() const { return marked_; }
    // The block's own layout (without the mark's inset).
    QWidget* content() const { return content_; }

private:
    // Takes the node's content: a long answer's runs are moved into its views, not copied.
    QWidget* build(MDNode& node, const MarkdownStyle& style, AppModel* model);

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

    // The node views built so far, in order.
    const std::vector<MarkdownNodeView*>& nodeViews() const { return views_; }
    std::size_t nodeCount() const { return nodes_.size(); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build(std::size_t count);
    void fill();
    void scheduleFill();

    std::vector<MDNode> nodes_;
    MarkdownStyle style_;
    AppModel* model_;
    QVBoxLayout* column_ = nullptr;
    std::vector<MarkdownNodeView*> views_;
    bool scheduled_ = false;
    bool following_ = false;
};

class MarkdownTable : public QWidget {
    Q_OBJECT
public:
    MarkdownTable(const std::vector<MDCell>& header, const std::vector<MDAlignment>& alignments,
                  const std::vector<std::vector<MDCell>>& rows, const MarkdownStyle& style, QWidget* parent = nullptr);

    // Column c's width: 6.6 points a character (7.4 when a body cell of the column starts with
    // code) for the longest of the header plus 2 and the body cells, plus 22, within 64 … 380,
    // times the scale.
    static double width(const std::vector<MDCell>& header, const std::vector<std::vector<MDCell>>& rows,
                        std::size_t column, double scale);
    double width(std::size_t column) const { return width(header_, rows_, column, style_.scale); }

    QWidget* grid() const { return grid_; }

private:
    std::vector<MDCell> header_;
    std::vector<std::vector<MDCell>> rows_;
    MarkdownStyle style_;
    QWidget* grid_ = nullptr;
};

}  // namespace kova
