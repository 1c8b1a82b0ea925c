/*
 * Turns parsed Markdown nodes into widgets, with tables drawn by a grid of their own. A stack
 * builds a first batch of node views at once and adds more while it is visible and the built part
 * ends too near the viewport; quotes and list items hold further stacks of the same kind. A
 * table's grid first measures its cells to fix column widths, then settles row heights, spreading
 * a large table over passes of the event loop. Text layouts are made on demand and cached, and
 * painting, hit testing, selection and the accessibility elements share the same row and column
 * positions.
 */
#include "features/docs/MarkdownView.h"

#include "design/Divider.h"
#include "features/decks/DeckAccessibility.h"
#include "design/ShapeTokens.h"
#include "docs/DocsText.h"
#include "features/docs/DocsCodeBlock.h"
#include "features/docs/DocsParts.h"
#include "features/docs/MarkdownText.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QClipboard>
#include <QPointer>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextLayout>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace kova {

namespace {

// Rounds to the nearest whole pixel, halves away from zero: 13.5 becomes 14 and 3.4 becomes 3.
int markdownPixels(double points) { return static_cast<int>(std::lround(points)); }

// The accent bar over the leading edge of a marked node.
class MarkBar : public QWidget {
public:
    explicit MarkBar(QWidget* parent) : QWidget(parent) {
        setAccessibleName(QStringLiteral("Search match"));
        // The bar lies over the node's frame, so without this it would take the clicks and hovers
        // that fall on its strip.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(KOVA::Palette::accent.current());
        p.drawRoundedRect(QRectF(0, 0, 3, height()), 1.5, 1.5);
    }
};

// Positions the bar over the node's full height whenever the node is resized.
class MarkedFrame : public QWidget {
public:
    explicit MarkedFrame(QWidget* parent) : QWidget(parent), bar_(new MarkBar(this)) {}

protected:
    void resizeEvent(QResizeEvent*) override {
        bar_->setGeometry(0, 0, 3, height());
        // The node's content joins the frame after the bar was made and so stacks above it;
        // raising on each resize brings the bar back to the top.
        bar_->raise();
    }

private:
    MarkBar* bar_;
};

// Counts characters rather than bytes, since column widths are estimated from a width per
// character. The bytes are made valid UTF-8 before they are split.
std::size_t characterCount(const MDCell& cell) {
    return DocsText::Characters(DocsText::validUTF8(plainText(cell))).size();
}

// The width policy is fixed but the minimum is shared, so short markers such as "1." and "9." line
// up on their right edge, while a marker wider than the minimum widens its own row only.
QLabel* markerLabel(const QString& text, const MarkdownStyle& style, QFont::Weight weight, double minimumWidth) {
    auto* label = new QLabel(text);
    label->setFont(KOVA::systemFont(style.scaled(13.5), weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, KOVA::Palette::textSecondary.current());
    label->setPalette(palette);
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    label->setMinimumWidth(markdownPixels(style.scaled(minimumWidth)));
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    // The palette holds a colour already resolved for the current appearance, so it has to be set
    // again when that changes. The label is the connection's context, which ends the connection
    // when the label is destroyed.
    QObject::connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, label,
                     [label] {
                         QPalette p = label->palette();
                         p.setColor(QPalette::WindowText, KOVA::Palette::textSecondary.current());
                         label->setPalette(p);
                     });
    return label;
}

// An unordered list paints its bullets beside its items rather than holding them in labels:
// assistive technology reads every label, and "•" before each item says nothing.
class BulletList : public QWidget {
public:
    // The colour is looked up while painting, so a change of appearance needs no more than a
    // repaint.
    explicit BulletList(const MarkdownStyle& style) : font_(KOVA::systemFont(style.scaled(13.5), QFont::Bold)) {
        connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, this,
                [this] { update(); });
    }
    // The place of one item's bullet: the marker column and the gap after it (a box layout puts
    // no spacing beside a spacer), as tall as a line.
    QSpacerItem* addBullet(double minimumWidth) {
        const QFontMetrics metrics(font_);
        // With a minimum of 12 the spacer is 12 + 8 = 20 wide and the bullet is drawn
        // right-aligned in the first 12. A bullet wider than the minimum widens the column instead
        // of being cut.
        const int column = std::max(markdownPixels(minimumWidth), metrics.horizontalAdvance(bullet));
        bullets_.push_back(new QSpacerItem(column + gap, metrics.height(), QSizePolicy::Fixed, QSizePolicy::Minimum));
        return bullets_.back();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(font_);
        p.setPen(KOVA::Palette::textSecondary.current());
        // The row layouts give each spacer its geometry in this widget's coordinates, so the
        // bullets follow their items when text above them wraps differently. The gap is taken off
        // the right to leave just the marker column.
        for (QSpacerItem* place : bullets_)
            p.drawText(place->geometry().adjusted(0, 0, -gap, 0), Qt::AlignRight | Qt::AlignTop, bullet);
    }

private:
    static inline const QString bullet = QStringLiteral("\u2022");
    static constexpr int gap = 8;  // between the marker and the item, as for an ordered list
    QFont font_;
    std::vector<QSpacerItem*> bullets_;  // owned by the rows' layouts
};

// Headings are read as headings: the role Qt offers for it, not a description. An element made
// while the text was set (its name announced) would keep the plain role, so it is dropped.
void markHeading(QWidget& text) {
    makeAccessibleElement(text, QAccessible::Heading);
    if (QAccessibleInterface* element = QAccessible::queryAccessibleInterface(&text);
        element != nullptr && element->role() != QAccessible::Heading)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(element));
}

}  // namespace

MarkdownNodeView::MarkdownNodeView(MDNode node, const MarkdownStyle& style, AppModel* model, QWidget* parent)
    : MarkdownNodeView(std::move(node), style, model, parent, nullptr) {}

// Takes along text converted ahead of time; build() uses it for paragraphs and code blocks, and
// the other kinds leave it alone.
MarkdownNodeView::MarkdownNodeView(MDNode node, PreparedBlock prepared, const MarkdownStyle& style, AppModel* model,
                                   QWidget* parent)
    : MarkdownNodeView(std::move(node), style, model, parent, nullptr, std::move(prepared)) {}

// Makes a view without copying a table's cells: the node handed on is a shell with the id, the
// lines and the kind, and build() reads the cells through the pointer to the original block. Every
// other kind is copied whole, because building moves the content out of the node.
MarkdownNodeView* MarkdownNodeView::borrowing(const MDNode& node, const MarkdownStyle& style, AppModel* model,
                                              QWidget* parent) {
    if (node.block.kind != MDBlock::Kind::table) return new MarkdownNodeView(node, style, model, parent);
    MDNode shell;
    shell.id = node.id;
    shell.line = node.line;
    shell.lastLine = node.lastLine;
    shell.block.kind = MDBlock::Kind::table;
    return new MarkdownNodeView(std::move(shell), style, model, parent, &node.block);
}

// The node is this constructor's own value and build() empties it, so the id and the mark are read
// from it before the body runs. Whether the node is marked is settled here, once, from the style.
MarkdownNodeView::MarkdownNodeView(MDNode node, const MarkdownStyle& style, AppModel* model, QWidget* parent,
                                   const MDBlock* borrowed, PreparedBlock prepared)
    : QWidget(parent), borrowed_(borrowed), id_(node.id), marked_(style.markedNode && *style.markedNode == node.id) {
    setObjectName(QStringLiteral("docs-node-%1").arg(node.id));
    QWidget* host = this;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // A marked node gets one more frame around it, with its content moved in by 10 pixels to clear
    // the 3 pixel bar.
    if (marked_) {
        host = new MarkedFrame(this);
        outer->addWidget(host);
        auto* inner = new QVBoxLayout(host);
        inner->setContentsMargins(10, 0, 0, 0);
        content_ = build(node, style, model, std::move(prepared));
        inner->addWidget(content_);
    } else {
        content_ = build(node, style, model, std::move(prepared));
        outer->addWidget(content_);
    }
}

// Makes the widget for one block and moves the block's text, cells or child nodes into it, so it
// can run only once for a node. Quotes and list items hand their nodes to a new MarkdownBlocks,
// which comes back here for each of them.
QWidget* MarkdownNodeView::build(MDNode& node, const MarkdownStyle& style, AppModel* model, PreparedBlock prepared) {
    MDBlock& block = node.block;
    switch (block.kind) {
    case MDBlock::Kind::heading: {
        auto* box = new QWidget;
        auto* column = new QVBoxLayout(box);
        // Level 2 gets the widest space above, since it separates sections. A level 3 heading, for
        // example, has 6 above it, size 15 in semi-bold and no divider, which only levels 1 and 2
        // carry.
        const double top = block.level == 1 ? 4 : block.level == 2 ? 12 : 6;
        column->setContentsMargins(0, markdownPixels(style.scaled(top)), 0, 0);
        column->setSpacing(markdownPixels(style.scaled(6)));
        const double size = block.level == 1 ? 24 : block.level == 2 ? 18 : block.level == 3 ? 15 : 13;
        auto* text = new MarkdownTextLabel(std::move(block.inlines), style, size, block.level == 1 ? QFont::Bold : QFont::DemiBold,
                                           KOVA::Palette::textPrimary, box);
        markHeading(*text);
        column->addWidget(text);
        if (block.level <= 2) column->addWidget(new Divider(Qt::Horizontal, box));
        return box;
    }
    case MDBlock::Kind::paragraph: {
        auto* text = new MarkdownTextLabel(std::move(block.inlines), std::move(prepared.joined), style, 13.5, QFont::Normal,
                                           KOVA::Palette::textPrimary);
        text->setLineSpacing(style.scaled(3.5));
        // Caps the length of a line in a wide window. Only paragraphs are capped, so code and
        // tables can still use the full width.
        text->setMaximumWidth(markdownPixels(style.scaled(820)));
        return text;
    }
    case MDBlock::Kind::code:
        return new DocsCodeBlock(model, std::move(block.language), std::move(block.text), style, nullptr,
                                 std::move(prepared.code));
    case MDBlock::Kind::quote: {
        // Four tints cover 97 % of the way to the raised surface: a deeper quote keeps its bar
        // and indent over them but adds no tint of its own, which would change its colour by
        // little and cost a blend of its whole area on every repaint (quotes nest eleven deep).
        constexpr int tintedQuotes = 4;
        // Depths 0 to 3 are tinted, and each tint covers 60 % of what the ones below left: 1 - 0.4
        // to the fourth power is about 0.97.
        auto* card = new RoundedFill(KOVA::Palette::surfaceRaised, style.quoteDepth < tintedQuotes ? 0.6 : 0.0,
                                     KOVA::Radius::control);
        // The depth is raised in a copy handed to the nested blocks, so blocks beside this quote
        // keep the depth they had.
        MarkdownStyle inner = style;
        ++inner.quoteDepth;
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(10, 8, 10, 8);
        row->setSpacing(10);
        auto* bar = new RoundedFill(KOVA::Palette::accentSecondary, 1.0, 1.5, card);
        bar->setFixedWidth(3);
        row->addWidget(bar);
        row->addWidget(new MarkdownBlocks(std::move(block.nodes), inner, 8, model, card), 1);
        return card;
    }
    case MDBlock::Kind::list: {
        // The unordered list is itself the widget that paints the bullets, so its rows must be
        // laid out directly in it for the spacers' positions to fit its coordinates. An ordered
        // list is a plain widget with a label for each marker.
        BulletList* bullets = block.ordered ? nullptr : new BulletList(style);
        QWidget* box = bullets != nullptr ? bullets : new QWidget;
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(4, 0, 0, 0);
        column->setSpacing(markdownPixels(style.scaled(6)));
        for (auto& item : block.items) {
            auto* row = new QHBoxLayout();
            row->setSpacing(8);
            if (bullets != nullptr)
                row->addItem(bullets->addBullet(style.scaled(12)));
            else
                row->addWidget(markerLabel(QString::fromStdString(item.marker), style, QFont::Medium, 22), 0, Qt::AlignTop);
            row->addWidget(new MarkdownBlocks(std::move(item.nodes), style, 6, model, box), 1);
            column->addLayout(row);
        }
        return box;
    }
    case MDBlock::Kind::table:
        // The shell node made by borrowing() has no cells of its own, so this test has to come
        // before the line that moves them out of the block.
        if (borrowed_ != nullptr) return new MarkdownTable(*borrowed_, style);
        return new MarkdownTable(std::move(block.header), std::move(block.alignments), std::move(block.rows), style);
    case MDBlock::Kind::rule: {
        auto* box = new QWidget;
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(0, markdownPixels(style.scaled(6)), 0, markdownPixels(style.scaled(6)));
        column->addWidget(new Divider(Qt::Horizontal, box));
        return box;
    }
    }
    // A kind that no case handles still yields an empty widget, so the constructor has something
    // to put in its layout.
    return new QWidget;
}

namespace {
// Nodes built in the constructor, and again in each later pass of fill().
constexpr std::size_t blockBatch = 16;
}  // namespace

namespace {
// Past this many characters a block's text is converted with the parse.
constexpr std::size_t preparedWithTheParse = 16 * 1024;

// Adds up a run's own text and, through recursion, that of its children, so text inside nested
// emphasis or links counts as well.
std::size_t inlineCharacters(const std::vector<MDInline>& runs) {
    std::size_t n = 0;
    for (const MDInline& run : runs) n += run.text.size() + inlineCharacters(run.children);
    return n;
}
}  // namespace

// Converts the long texts before any widget exists, so building their views has less to do. The
// results are keyed by the node's index, which MarkdownBlocks::build() looks up again: nodes must
// not be added, removed or reordered in between. Short blocks get no entry and are converted when
// their view is made.
PreparedNodes prepareNodes(std::vector<MDNode> nodes) {
    PreparedNodes prepared;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const MDBlock& block = nodes[i].block;
        if (block.kind == MDBlock::Kind::paragraph && inlineCharacters(block.inlines) > preparedWithTheParse)
            prepared.blocks[i].joined = joinedText(block.inlines);
        else if (block.kind == MDBlock::Kind::code && block.text.size() > preparedWithTheParse)
            prepared.blocks[i].code = QString::fromStdString(block.text);
    }
    // The nodes move last, as the loop still reads their text.
    prepared.nodes = std::move(nodes);
    return prepared;
}

MarkdownBlocks::MarkdownBlocks(std::vector<MDNode> nodes, const MarkdownStyle& style, double spacing,
                               AppModel* model, QWidget* parent)
    : MarkdownBlocks(PreparedNodes{std::move(nodes), {}}, style, spacing, model, parent) {}

// The first batch is built here, so the stack has content and a height before it is shown. The
// rest waits for showEvent().
MarkdownBlocks::MarkdownBlocks(PreparedNodes nodes, const MarkdownStyle& style, double spacing, AppModel* model,
                               QWidget* parent)
    : QWidget(parent), nodes_(std::move(nodes.nodes)), prepared_(std::move(nodes.blocks)), style_(style), model_(model) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(markdownPixels(spacing * style.scale));
    build(blockBatch);
}

// The count is the total wanted, not the number to add. The number of views is also the index of
// the next node, so with 40 nodes the calls ask for 16, 32 and 48, and the last is cut to 40.
// Nodes before that index have been moved from and must not be read again.
void MarkdownBlocks::build(std::size_t count) {
    count = std::min(count, nodes_.size());
    while (views_.size() < count) {
        // The node is built once: its content moves into the view.
        PreparedBlock prepared;
        if (const auto found = prepared_.find(views_.size()); found != prepared_.end()) {
            prepared = std::move(found->second);
            // The entry has been emptied into the view and its index does not come up again.
            prepared_.erase(found);
        }
        auto* view = new MarkdownNodeView(std::move(nodes_[views_.size()]), std::move(prepared), style_, model_, this);
        views_.push_back(view);
        column_->addWidget(view);
    }
}

void MarkdownBlocks::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // fill() stops without a new pass while the stack is hidden, so being shown is what starts it
    // again.
    scheduleFill();
}

// Asks for one pass of fill() on the next turn of the event loop. The flag folds a burst of scroll
// signals into a single pass, and with `this` as context the timer does nothing once the stack is
// gone.
void MarkdownBlocks::scheduleFill() {
    if (scheduled_ || views_.size() >= nodes_.size()) return;
    scheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        scheduled_ = false;
        fill();
    });
}

// Adds one batch if the built part ends too close to what is on screen, then asks for the next
// pass, which checks again. Outside a scroll area there is no position to check, so the batches
// follow one another until all nodes are built.
void MarkdownBlocks::fill() {
    if (views_.size() >= nodes_.size() || !isVisible()) return;
    QScrollArea* area = nullptr;
    for (QWidget* w = parentWidget(); w != nullptr && area == nullptr; w = w->parentWidget())
        area = qobject_cast<QScrollArea*>(w);
    if (area != nullptr && area->widget() != nullptr && area->widget()->isAncestorOf(this)) {
        // The scroll area is known only once the stack sits in its parents, so the scroll bar is
        // followed from here. The flag keeps later passes from connecting again, which would call
        // scheduleFill() several times for each move.
        if (!following_) {
            following_ = true;
            connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { scheduleFill(); });
        }
        // Where the built part ends, in the viewport: this stack's top there plus the built
        // nodes' height at the stack's width.
        QWidget* viewport = area->viewport();
        const int top = mapTo(viewport, QPoint(0, 0)).y();
        const int built = column_->totalHeightForWidth(std::max(1, width()));
        // Stops once the built part reaches more than three viewport heights below the viewport's
        // top. With a viewport of 800, a top of -1000 and 3000 built, the end is at 2000, under
        // 2400, so another batch is added; with 3500 built it is at 2500 and filling rests until
        // the next scroll.
        if (top + built > 3 * viewport->height()) return;
    }
    build(views_.size() + blockBatch);
    scheduleFill();
}

// Estimates a column's width from its longest cell. The header counts two characters more than it
// has, and one body cell that starts with code switches the whole column to the wider 7.4 per
// character. A longest cell of 20 characters gives 6.6 * 20 + 22 = 154, or 170 with code. The
// limits of 64 and 380 apply before scaling.
double MarkdownTable::width(const std::vector<MDCell>& header, const std::vector<std::vector<MDCell>>& rows,
                            std::size_t column, double scale) {
    std::size_t chars = (column < header.size() ? characterCount(header[column]) : 0) + 2;
    double perCharacter = 6.6;
    for (const auto& row : rows) {
        if (column >= row.size()) continue;
        const MDCell& cell = row[column];
        chars = std::max(chars, characterCount(cell));
        if (!cell.empty() && cell.front().kind == MDInline::Kind::code) perCharacter = 7.4;
    }
    return std::clamp(perCharacter * static_cast<double>(chars) + 22, 64.0, 380.0) * scale;
}

// The same estimate from the counts the grid has gathered, or -1 until it has measured its cells.
// The width the grid draws can be larger, because step() also makes room for the longest word.
double MarkdownTable::width(std::size_t column) const {
    if (!grid_->measured_ || column >= grid_->characters_.size()) return -1;
    const double perCharacter = grid_->codeColumn_[column] ? 7.4 : 6.6;
    return std::clamp(perCharacter * static_cast<double>(grid_->characters_[column]) + 22, 64.0, 380.0) *
           grid_->style_.scale;
}

namespace {

// Work per pass of the event loop while a large table is measured, and the cells measured in the
// constructor before the rest goes to the passes.
constexpr double stepMilliseconds = 6;
// Counts cells with the header's included: four columns and 1024 rows in all are measured in the
// constructor, one row more goes to the passes.
constexpr std::size_t measuredAtOnce = 4096;
// How many laid-out cells are cached before layout() empties the cache and starts again.
constexpr std::size_t keptLayouts = 6000;

// Bytes of a multi-byte character fail the test whether char is signed or not. Text that passes
// has one byte for each character, and each byte can index the table of advances.
bool printableASCII(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// Walks a cell's runs as the inline conversion does, handing each run's text and whether it is
// code; a line break is handed as nullptr.
template <typename Visit>
void walkCell(const std::vector<MDInline>& runs, Visit&& visit) {
    for (const MDInline& run : runs) {
        switch (run.kind) {
        case MDInline::Kind::text: visit(&run.text, false); break;
        case MDInline::Kind::code: visit(&run.text, true); break;
        case MDInline::Kind::strong:
        case MDInline::Kind::emphasis:
        // Only the text inside a link or an emphasis is handed on; a link's address is not shown
        // and must not add to the width.
        case MDInline::Kind::link: walkCell(run.children, visit); break;
        case MDInline::Kind::lineBreak: visit(nullptr, false); break;
        }
    }
}

}  // namespace

namespace {
// Declared ahead because start() installs it, while the element it makes needs the grid's methods
// and is defined further down.
QAccessibleInterface* tableFactory(const QString& className, QObject* object);
}  // namespace

// The cells are moved into the owned members, and header_ and rows_ are set from those, since the
// parameters have been emptied by then.
MarkdownTableGrid::MarkdownTableGrid(std::vector<MDCell> header, std::vector<MDAlignment> alignments,
                                     std::vector<std::vector<MDCell>> rows, const MarkdownStyle& style, QWidget* parent)
    : QWidget(parent),
      ownedHeader_(std::move(header)),
      ownedRows_(std::move(rows)),
      header_(ownedHeader_),
      alignments_(std::move(alignments)),
      rows_(ownedRows_),
      style_(style) {
    start();
}

MarkdownTableGrid::MarkdownTableGrid(const MDBlock& table, const MarkdownStyle& style, QWidget* parent)
    : QWidget(parent), header_(table.header), alignments_(table.alignments), rows_(table.rows), style_(style) {
    start();
}

// The set-up shared by both constructors, run once the cells are in place. The order matters:
// fonts before advances, advances before measuring, and line heights before the first row heights.
void MarkdownTableGrid::start() {
    // Before anything asks for the grid's element (naming it does), so the first one made is the
    // table's.
    static const bool accessible = [] {
        QAccessible::installFactory(tableFactory);
        return true;
    }();
    (void)accessible;
    setObjectName(QStringLiteral("docs-table-grid"));
    // The name counts body rows only. In the rest of the grid row 0 is the header and body row n
    // is rows_[n - 1].
    setAccessibleName(QStringLiteral("Table, %1 columns, %2 rows").arg(header_.size()).arg(rows_.size()));
    // Without tracking, moves with no button held would not arrive, and the cursor could not
    // change over a link.
    setMouseTracking(true);
    // A stop of Tab, where a screen reader reads the table by its cells; the arrows, which the
    // grid leaves alone, scroll the table across inside its scroll area.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::IBeamCursor);
    // An upper bound of each printable character's advance in every font a cell may use: text
    // measured with it fits on one line whenever the sum fits.
    const double scale = style_.scale;
    const QFont fonts[] = {
        KOVA::systemFont(12.5 * scale, QFont::Normal),       KOVA::systemFont(12.5 * scale, QFont::DemiBold),
        KOVA::systemFont(11.5 * scale, QFont::DemiBold),     KOVA::systemFont(12 * scale, QFont::Normal, true),
        KOVA::systemFont(12 * scale, QFont::DemiBold, true),
    };
    // Each of the five fonts is taken upright and italic, ten in all, as a cell may set any part
    // of its text in italics.
    for (QFont font : fonts) {
        for (const bool italic : {false, true}) {
            font.setItalic(italic);
            metrics_.emplace_back(font);
        }
    }
    // advanceOf() takes the widest value over metrics_, so the list of fonts must be complete
    // before this table is filled from it.
    for (int c = 0x20; c < 0x7f; ++c) advance_[std::size_t(c)] = advanceOf(char32_t(c));
    const QFontMetricsF body(KOVA::systemFont(12.5 * scale));
    const QFontMetricsF head(KOVA::systemFont(11.5 * scale, QFont::DemiBold));
    const QFontMetricsF mono(KOVA::systemFont(12 * scale, QFont::Normal, true));
    // The order is body, body with code, header, header with code, and oneLineHeight() relies on
    // it for its index. A line that mixes text and code is as tall as the taller font.
    lineHeights_ = {body.ascent() + body.descent(),
                    std::max(body.ascent() + body.descent(), mono.ascent() + mono.descent()),
                    head.ascent() + head.descent(),
                    std::max(head.ascent() + head.descent(), mono.ascent() + mono.descent())};
    const std::size_t columns = header_.size();
    characters_.assign(columns, 0);
    longestWord_.assign(columns, 0.0);
    codeColumn_.assign(columns, false);
    heights_.assign(static_cast<std::size_t>(rowCount()), 0.0f);
    // Every row starts out as if it had one line, which gives the grid a usable height before its
    // cells have been looked at. step() later corrects the rows that wrap.
    for (int r = 0; r < rowCount(); ++r) heights_[std::size_t(r)] = static_cast<float>(oneLineHeight(r, false) + 2 * vertical(r));
    // A small table is measured here, so it shows at its size at once; a large one in the passes
    // that follow.
    if (static_cast<std::size_t>(rowCount()) * columns <= measuredAtOnce) step(std::numeric_limits<double>::infinity());
    scheduleStep();
    connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, this, [this] {
        // Cached layouts keep the colours they were made with, so they are made again on the next
        // paint. Widths and heights do not depend on colour and stay.
        layouts_.clear();
        update();
    });
}

MarkdownTableGrid::~MarkdownTableGrid() = default;

const std::vector<MDCell>* MarkdownTableGrid::rowCells(int row) const {
    return row == 0 ? &header_ : &rows_[std::size_t(row - 1)];
}

// A row may have fewer cells than the header; the cells it lacks read as one shared empty cell.
// The row number itself is not checked here.
const MDCell& MarkdownTableGrid::cell(int row, int column) const {
    static const MDCell empty;
    const std::vector<MDCell>& cells = *rowCells(row);
    return std::size_t(column) < cells.size() ? cells[std::size_t(column)] : empty;
}

QFont MarkdownTableGrid::baseFont(int row) const {
    return KOVA::systemFont((row == 0 ? 11.5 : 12.5) * style_.scale);
}

// The text has 10 pixels free on each side of its column. The lower bound keeps the width given to
// a text line positive.
double MarkdownTableGrid::textWidth(int column) const { return std::max(1.0, widths_[std::size_t(column)] - 20); }

double MarkdownTableGrid::columnWidth(int column) const {
    return measured_ ? widths_[std::size_t(column)] : -1;
}

double MarkdownTableGrid::oneLineHeight(int row, bool code) const {
    return lineHeights_[(row == 0 ? 2 : 0) + (code ? 1 : 0)];
}

// Finds an upper bound of the cell's width on one line without laying it out. It raises
// longestWord, so the caller starts it at 0, and sets the character count and whether the cell
// begins with code. A natural width of -1 marks a cell with a line break, whose height only a
// layout can tell.
MarkdownTableGrid::Measure MarkdownTableGrid::measure(const MDCell& cell, double& longestWord,
                                                      std::size_t& characters, bool& startsWithCode) const {
    Measure found;
    startsWithCode = !cell.empty() && cell.front().kind == MDInline::Kind::code;
    bool ascii = true;
    std::size_t bytes = 0;
    walkCell(cell, [&](const std::string* text, bool code) {
        if (text == nullptr) {
            ascii = false;  // a line break: laid out
            ++bytes;
            return;
        }
        found.code = found.code || code;
        bytes += text->size();
        ascii = ascii && printableASCII(*text);
    });
    // Plain ASCII needs just a table look-up for each byte. A line break has cleared the flag
    // above, so the walk below never meets the null text that stands for one.
    if (ascii) {
        characters = bytes;
        double line = 0;
        double word = 0;
        walkCell(cell, [&](const std::string* text, bool) {
            for (const char c : *text) {
                const double a = advance_[std::size_t(c)];
                line += a;
                // Only a space ends a word, so in "set mode" the second word counts alone, while a
                // name joined by hyphens or underscores is measured whole.
                word = c == ' ' ? 0 : word + a;
                longestWord = std::max(longestWord, word);
            }
        });
        found.natural = static_cast<float>(line);
        return found;
    }
    characters = DocsText::Characters(DocsText::validUTF8(plainText(cell))).size();
    // Any other text from its characters' advances too, each looked up once per table; a line
    // break makes the cell be laid out to find its height, and starts a word.
    double line = 0;
    double word = 0;
    bool broken = false;
    walkCell(cell, [&](const std::string* text, bool) {
        if (text == nullptr) {
            broken = true;
            word = 0;
            return;
        }
        const QString piece = QString::fromUtf8(text->data(), static_cast<qsizetype>(text->size()));
        for (const char32_t c : piece.toUcs4()) {
            const double a = c < 0x80 ? (c >= 0x20 && c < 0x7f ? advance_[std::size_t(c)] : advanceOf(c)) : advanceOf(c);
            line += a;
            word = (c == ' ' || c == 0x3000) ? 0 : word + a;
            longestWord = std::max(longestWord, word);
        }
    });
    found.natural = broken ? -1.0f : static_cast<float>(line);
    return found;
}

// Looks up a character's widest advance over all cell fonts and keeps the answer. The quarter
// pixel added to each leaves a margin for rounding: a widest advance of 7 is stored as 7.25, so
// ten such characters count as 72.5.
float MarkdownTableGrid::advanceOf(char32_t c) const {
    const auto known = advances_.find(c);
    if (known != advances_.end()) return known->second;
    const QString text = QString::fromUcs4(&c, 1);
    float widest = 0;
    for (const QFontMetricsF& metrics : metrics_) widest = std::max(widest, static_cast<float>(metrics.horizontalAdvance(text)));
    widest += 0.25f;
    advances_.emplace(c, widest);
    return widest;
}

// Does as much work as the time allows and tells whether rows are left. The first phase measures
// every cell and fixes the column widths, the second settles the row heights, which need those
// widths. The position lives in members, so a pass can stop in the middle of a row and the next
// goes on from there. An infinite allowance finishes both phases in one call.
bool MarkdownTableGrid::step(double milliseconds) {
    QElapsedTimer clock;
    clock.start();
    const std::size_t columns = header_.size();
    const auto rows = static_cast<std::size_t>(rowCount());
    std::size_t cells = 0;
    // The clock is read every 32 cells: a cell costs a few microseconds at most.
    const auto spent = [&] {
        return (++cells & 31) == 0 && static_cast<double>(clock.nsecsElapsed()) / 1e6 > milliseconds;
    };
    if (!measured_) {
        for (; measuredCells_ < rows * columns;) {
            // Cells are numbered row by row: with three columns, cell 7 is row 2, column 1.
            const std::size_t r = measuredCells_ / columns;
            const std::size_t c = measuredCells_ % columns;
            const std::vector<MDCell>& row = *rowCells(static_cast<int>(r));
            if (c < row.size()) {
                double word = 0;
                std::size_t characters = 0;
                bool code = false;
                if (measuredCells_ / measureBlock >= measures_.size())
                    measures_.push_back(std::make_unique<Measure[]>(measureBlock));
                measureAt(measuredCells_) = measure(row[c], word, characters, code);
                longestWord_[c] = std::max(longestWord_[c], word);
                characters_[c] = std::max(characters_[c], r == 0 ? characters + 2 : characters);
                // Code in the header does not count, as in the static width().
                if (r > 0 && code) codeColumn_[c] = true;
            }
            // Counted before the clock is asked, so a pass that stops here does not measure this
            // cell a second time.
            ++measuredCells_;
            if (spent()) return true;
        }
        widths_.resize(columns);
        lefts_.resize(columns + 1);
        lefts_[0] = 0;
        // At scale 1 a longest cell of 20 characters gives a rule of 154. If its longest word
        // measures 150.2, the column becomes 151 + 20 = 171 instead. lefts_ has one entry more
        // than there are columns, and that last one is the total width.
        for (std::size_t c = 0; c < columns; ++c) {
            const double perCharacter = codeColumn_[c] ? 7.4 : 6.6;
            const double rule = std::round(std::clamp(perCharacter * static_cast<double>(characters_[c]) + 22, 64.0, 380.0) *
                                           style_.scale);
            // A column is never narrower than its longest word: the description column wraps
            // before a name or a number is broken inside itself.
            widths_[c] = std::max(rule, std::ceil(longestWord_[c]) + 20);
            lefts_[c + 1] = lefts_[c] + widths_[c];
        }
        totalWidth_ = lefts_[columns];
        // From here on the widths may be used: painting, hit testing and cellRect() hold back
        // until this is set, and the row heights below are worked out from them.
        measured_ = true;
        topsDirty_ = true;
        updateGeometry();
        update();
    }
    bool changed = false;
    while (nextRow_ < rows) {
        const int r = static_cast<int>(nextRow_);
        bool out = false;
        for (; nextColumn_ < columns && !out; ++nextColumn_) {
            tallest_ = std::max(tallest_, cellHeight(r, static_cast<int>(nextColumn_)));
            out = spent();
        }
        // Time ran out inside the row. tallest_ and nextColumn_ keep what was found so far, and
        // the row's height is left as it was until its last cell has been seen. If time runs out
        // on that last cell, the row is still finished first.
        if (nextColumn_ < columns) break;
        const auto height = static_cast<float>(tallest_ + 2 * vertical(r));
        // Rows start at the height of one line, so a pass over rows that do not wrap changes
        // nothing and causes no new layout.
        if (height != heights_[nextRow_]) {
            heights_[nextRow_] = height;
            changed = true;
        }
        ++nextRow_;
        nextColumn_ = 0;
        tallest_ = 0;
        if (out) break;
    }
    if (changed) {
        topsDirty_ = true;
        updateGeometry();
        update();
    }
    return nextRow_ < rows;
}

// Runs one short pass for each turn of the event loop and then asks for the next, so input and
// painting get their turn while a large table is being measured.
void MarkdownTableGrid::scheduleStep() {
    if (stepScheduled_ || isMeasured()) return;
    stepScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        stepScheduled_ = false;
        step(stepMilliseconds);
        scheduleStep();
    });
}

// Most of the cost of a table is avoided here: a cell whose upper bound fits has the height of one
// line and is not laid out. In a column of 154 the text has 134, so a bound of 120 is answered at
// once, while 200, or the -1 of a line break, goes through layout().
double MarkdownTableGrid::cellHeight(int row, int column) const {
    const std::size_t at = std::size_t(row) * header_.size() + std::size_t(column);
    static const Measure absent;  // a cell the row does not have
    const Measure& m = at / measureBlock < measures_.size() ? measureAt(at) : absent;
    if (m.natural >= 0 && m.natural <= textWidth(column)) return oneLineHeight(row, m.code);
    QTextLayout& made = layout(row, column);
    const int lines = made.lineCount();
    return lines == 0 ? 0 : made.lineAt(lines - 1).y() + made.lineAt(lines - 1).height();
}

// Returns the cell's layout, making it on first use; the column widths must be known. The
// reference holds only until a later call, which may empty the cache, so use one layout before
// asking for another.
QTextLayout& MarkdownTableGrid::layout(int row, int column) const {
    const std::uint64_t key = std::uint64_t(row) * header_.size() + std::uint64_t(column);
    auto found = layouts_.find(key);
    if (found != layouts_.end()) return *found->second;
    if (layouts_.size() >= keptLayouts) layouts_.clear();
    const bool isHeader = row == 0;
    const FormattedRuns runs = style_.formatted(cell(row, column), isHeader ? 11.5 : 12.5,
                                                isHeader ? QFont::DemiBold : QFont::Normal,
                                                isHeader ? KOVA::Palette::textSecondary : KOVA::Palette::textPrimary);
    auto made = std::make_unique<QTextLayout>(runs.text, baseFont(row));
    made->setFormats(runs.formats);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    const MDAlignment a = std::size_t(column) < alignments_.size() ? alignments_[std::size_t(column)] : MDAlignment::leading;
    option.setAlignment(a == MDAlignment::center ? Qt::AlignHCenter : a == MDAlignment::trailing ? Qt::AlignRight : Qt::AlignLeft);
    made->setTextOption(option);
    made->beginLayout();
    double h = 0;
    for (QTextLine line = made->createLine(); line.isValid(); line = made->createLine()) {
        // Body lines stand 2 pixels apart and header lines touch. Three body lines of 16 start at
        // 0, 18 and 36, which makes the cell 52 tall, the same value cellHeight() reads from the
        // last line.
        if (h > 0 && !isHeader) h += 2;
        line.setLineWidth(textWidth(column));
        line.setPosition(QPointF(0, h));
        h += line.height();
    }
    made->endLayout();
    // A cell measured from its characters' advances may still wrap where shaping made it wider:
    // its row grows to hold it as soon as it is laid out.
    const auto needed = static_cast<float>(h + 2 * vertical(row));
    // Only rows step() has already settled are corrected here; a later row gets its height from
    // step() itself. The half pixel keeps rounding from causing growth.
    if (std::size_t(row) < nextRow_ && needed > heights_[std::size_t(row)] + 0.5f) {
        heights_[std::size_t(row)] = needed;
        topsDirty_ = true;
        // layout() also runs in the middle of a paint, so the new size is announced on the next
        // turn of the event loop. Several cells that grow in one paint share that single
        // announcement.
        if (!regrowScheduled_) {
            regrowScheduled_ = true;
            QTimer::singleShot(0, const_cast<MarkdownTableGrid*>(this), [this] {
                regrowScheduled_ = false;
                const_cast<MarkdownTableGrid*>(this)->updateGeometry();
                const_cast<MarkdownTableGrid*>(this)->update();
            });
        }
    }
    return *layouts_.emplace(key, std::move(made)).first->second;
}

// Adds up the row positions again only after a height has changed. Heights of 24, 30 and 30 give
// 0, 25 and 56, each body row coming after a divider of one pixel, and a last entry of 86, the
// total height.
void MarkdownTableGrid::tops() const {
    if (!topsDirty_) return;
    tops_.resize(heights_.size() + 1);
    double y = 0;
    for (std::size_t r = 0; r < heights_.size(); ++r) {
        if (r > 0) y += 1;  // the divider above a body row
        tops_[r] = y;
        y += heights_[r];
    }
    tops_[heights_.size()] = y;
    topsDirty_ = false;
}

QSize MarkdownTableGrid::sizeHint() const {
    tops();
    // The two extra pixels are the frame, one on each side. This is why positions taken from tops_
    // and lefts_ are drawn with 1 added.
    return {static_cast<int>(std::ceil(totalWidth_)) + 2, static_cast<int>(std::ceil(tops_.back())) + 2};
}

// Finds the last row that starts at or above the point, after taking off the frame's pixel. With
// rows at 0, 25 and 56, a y of 30 looks for 29 and gives row 1. Points outside are held to the
// first or last row, so a drag beyond the table still selects.
int MarkdownTableGrid::rowAt(double y) const {
    tops();
    const auto at = std::upper_bound(tops_.begin(), tops_.end() - 1, y - 1);
    return std::clamp(static_cast<int>(at - tops_.begin()) - 1, 0, rowCount() - 1);
}

int MarkdownTableGrid::columnAt(double x) const {
    if (lefts_.size() < 2) return 0;
    const auto at = std::upper_bound(lefts_.begin(), lefts_.end() - 1, x - 1);
    return std::clamp(static_cast<int>(at - lefts_.begin()) - 1, 0, columnCount() - 1);
}

// Empty until the columns are measured and for a cell outside the table. Fractional edges are
// widened to whole pixels, so the rectangles of neighbours can overlap slightly.
QRect MarkdownTableGrid::cellRect(int row, int column) const {
    tops();
    if (!measured_ || row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return {};
    return QRectF(1 + lefts_[std::size_t(column)], 1 + tops_[std::size_t(row)], widths_[std::size_t(column)],
                  heights_[std::size_t(row)])
        .toAlignedRect();
}

QString MarkdownTableGrid::cellText(int row, int column) const {
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return {};
    return QString::fromStdString(plainText(cell(row, column)));
}

// Draws only the rows and columns that meet the area to repaint, and laying out on demand keeps
// even a very long table cheap to scroll. Row positions are brought up to date once at the start;
// a row that grows while its cells are laid out here moves the others at the next paint.
void MarkdownTableGrid::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    tops();
    const double height = tops_.back();
    const QRectF frame(0.5, 0.5, totalWidth_ + 1, height + 1);
    QPainterPath shape;
    shape.addRoundedRect(frame, KOVA::Radius::control, KOVA::Radius::control);
    p.fillPath(shape, KOVA::Palette::surface.current());
    if (measured_ && columnCount() > 0) {
        const QRect clip = event->rect();
        const int firstRow = rowAt(clip.top() - 1);
        const int lastRow = rowAt(clip.bottom());
        const int firstColumn = columnAt(clip.left() - 1);
        const int lastColumn = columnAt(clip.right());
        p.save();
        // The header's fill and the dividers reach the edges and would otherwise show outside the
        // rounded corners.
        p.setClipPath(shape);
        if (firstRow == 0) p.fillRect(QRectF(1, 1, totalWidth_, heights_[0]), KOVA::Palette::surfaceRaised.current());
        // Row r's content starts at 1 + tops_[r], so a divider at tops_[r] fills the pixel just
        // above it.
        for (int r = std::max(1, firstRow); r <= lastRow; ++r)
            p.fillRect(QRectF(1, tops_[std::size_t(r)], totalWidth_, 1), KOVA::Palette::hairline.current());
        p.restore();
        // The two ends may lie either way round, depending on the direction of the drag. The
        // selection runs in reading order, as text does, and is not a rectangle of cells.
        const Place from = std::min(anchor_, cursor_);
        const Place to = std::max(anchor_, cursor_);
        for (int r = firstRow; r <= lastRow; ++r) {
            for (int c = firstColumn; c <= lastColumn; ++c) {
                QTextLayout& made = layout(r, c);
                QList<QTextLayout::FormatRange> selection;
                const Place start{r, c, 0};
                const Place end{r, c, static_cast<int>(made.text().size())};
                if (from < to && !(end < from) && !(to < start)) {
                    // The cell where the selection starts is marked from its offset, the one where
                    // it ends up to its offset, and a cell between them in full.
                    const int a = (from.row == r && from.column == c) ? from.offset : 0;
                    const int b = (to.row == r && to.column == c) ? to.offset : end.offset;
                    QTextLayout::FormatRange range{a, std::max(0, b - a), {}};
                    range.format.setBackground(palette().highlight());
                    range.format.setForeground(palette().highlightedText());
                    selection.push_back(range);
                    // A range without characters would show nothing, so an empty cell, or one
                    // entered only at its end, gets a narrow block to show that the selection
                    // passes through it.
                    if (made.text().isEmpty() || (a == b && b == end.offset))
                        p.fillRect(QRectF(1 + lefts_[std::size_t(c)] + 10, 1 + tops_[std::size_t(r)] + vertical(r), 4,
                                          oneLineHeight(r, false)),
                                   palette().highlight());
                }
                made.draw(&p, QPointF(1 + lefts_[std::size_t(c)] + 10, 1 + tops_[std::size_t(r)] + vertical(r)), selection);
            }
        }
    }
    p.setPen(QPen(KOVA::Palette::hairline.current(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
}

// Gives the text position nearest to a point. A point below the last line counts as on that line,
// and the gap between two lines belongs to the lower one.
MarkdownTableGrid::Place MarkdownTableGrid::placeAt(const QPointF& point) const {
    if (!measured_ || columnCount() == 0) return {};
    const int r = rowAt(point.y());
    const int c = columnAt(point.x());
    QTextLayout& made = layout(r, c);
    const QPointF local = point - QPointF(1 + lefts_[std::size_t(c)] + 10, 1 + tops_[std::size_t(r)] + vertical(r));
    if (made.lineCount() == 0) return {r, c, 0};
    int line = made.lineCount() - 1;
    for (int i = 0; i < made.lineCount(); ++i)
        if (local.y() < made.lineAt(i).y() + made.lineAt(i).height()) {
            line = i;
            break;
        }
    return {r, c, made.lineAt(line).xToCursor(local.x())};
}

// Stricter than placeAt(): the point must be on a line's own text, so the blank space beside a
// short link does not count as the link.
QString MarkdownTableGrid::anchorAt(const QPointF& point) const {
    if (!measured_ || columnCount() == 0) return {};
    const int r = rowAt(point.y());
    const int c = columnAt(point.x());
    QTextLayout& made = layout(r, c);
    const QPointF local = point - QPointF(1 + lefts_[std::size_t(c)] + 10, 1 + tops_[std::size_t(r)] + vertical(r));
    for (int i = 0; i < made.lineCount(); ++i) {
        const QTextLine line = made.lineAt(i);
        if (local.y() < line.y() || local.y() > line.y() + line.height()) continue;
        if (local.x() < line.x() || local.x() > line.x() + line.naturalTextWidth()) continue;
        // Asks for the character under the point and not the nearest gap between characters;
        // otherwise the right half of a link's last letter would fall outside the link.
        const int at = line.xToCursor(local.x(), QTextLine::CursorOnCharacter);
        for (const auto& range : made.formats())
            if (at >= range.start && at < range.start + range.length && range.format.isAnchor())
                return range.format.anchorHref();
    }
    return {};
}

void MarkdownTableGrid::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // Both ends on one place means nothing is selected, so a press clears the old selection and
    // begins a new one.
    anchor_ = cursor_ = placeAt(event->position());
    dragged_ = false;
    update();
}

void MarkdownTableGrid::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) {
        const Place at = placeAt(event->position());
        // A small movement that stays at the same text position does not count as a drag, so a
        // slightly unsteady click still opens a link.
        if (at != cursor_) {
            cursor_ = at;
            dragged_ = true;
            update();
        }
        return;
    }
    setCursor(anchorAt(event->position()).isEmpty() ? Qt::IBeamCursor : Qt::PointingHandCursor);
}

void MarkdownTableGrid::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QString href = anchorAt(event->position());
    // Links open on release and only without a drag, so text inside a link can be selected.
    if (!dragged_ && !href.isEmpty()) openMarkdownLink(this, QUrl(href));
}

void MarkdownTableGrid::selectAll() {
    if (columnCount() == 0) return;
    anchor_ = {};
    const int last = rowCount() - 1;
    // The end offset is the length of the last cell's formatted text, the same text the layouts
    // use. The font size given does not affect the length.
    cursor_ = {last, columnCount() - 1,
               static_cast<int>(style_.formatted(cell(last, columnCount() - 1), 12.5, QFont::Normal, KOVA::Palette::textPrimary)
                                    .text.size())};
    update();
}

// Joins cells with tabs and rows with line breaks. With two columns, a selection from offset 2 in
// row 1, column 1 to offset 3 in row 2, column 0 gives the first cell's text from its third
// character, a line break, and three characters of the second.
QString MarkdownTableGrid::selectedText() const {
    const Place from = std::min(anchor_, cursor_);
    const Place to = std::max(anchor_, cursor_);
    if (!(from < to)) return {};
    QString text;
    const auto partial = [this](int r, int c, int a, int b) {
        QString shown = style_.formatted(cell(r, c), 12.5, QFont::Normal, KOVA::Palette::textPrimary).text;
        // One character replaces one character, so offsets taken from the layouts still fit. A
        // negative end stands for the rest of the cell.
        shown.replace(QChar::LineSeparator, QLatin1Char(' '));
        return shown.mid(a, b < 0 ? -1 : b - a);
    };
    for (int r = from.row; r <= to.row; ++r) {
        if (r > from.row) text += QLatin1Char('\n');
        const int first = r == from.row ? from.column : 0;
        const int last = r == to.row ? to.column : columnCount() - 1;
        for (int c = first; c <= last; ++c) {
            if (c > first) text += QLatin1Char('\t');
            const bool starts = r == from.row && c == from.column;
            const bool ends = r == to.row && c == to.column;
            if (starts || ends) text += partial(r, c, starts ? from.offset : 0, ends ? to.offset : -1);
            else text += cellText(r, c);
        }
    }
    return text;
}

void MarkdownTableGrid::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        const QString selected = selectedText();
        // With nothing selected the clipboard keeps what it had.
        if (!selected.isEmpty()) QGuiApplication::clipboard()->setText(selected);
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    QWidget::keyPressEvent(event);
}

namespace {

// What assistive technology reads of one cell: its text, its row and column (the header is row
// 0), and whether the selection takes it in.
class TableCellAccessible : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    // The element is registered with Qt apart from the grid, so it holds the grid by a guarded
    // pointer and checks it before use.
    TableCellAccessible(MarkdownTableGrid* grid, int row, int column) : grid_(grid), row_(row), column_(column) {}

    bool isValid() const override { return grid_ && row_ < grid_->rowCount() && column_ < grid_->columnCount(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return grid_ ? grid_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return table(); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        if (!grid_ || (t != QAccessible::Name && t != QAccessible::Value)) return {};
        return grid_->cellText(row_, column_);
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!grid_) return {};
        const QRect local = grid_->cellRect(row_, column_);
        return QRect(grid_->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return row_ == 0 ? QAccessible::ColumnHeader : QAccessible::Cell; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.readOnly = true;
        s.selectable = true;
        s.selected = isSelected();
        // Covers cells scrolled out of the table's own area as well as out of the page. Before the
        // columns are measured the rectangle is empty, so the cell is reported as off screen.
        if (grid_ && !grid_->visibleRegion().intersects(grid_->cellRect(row_, column_))) s.offscreen = true;
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::TableCellInterface ? static_cast<QAccessibleTableCellInterface*>(this) : nullptr;
    }

    bool isSelected() const override { return grid_ && grid_->cellSelected(row_, column_); }
    // A body cell names the header cell of its column; a header cell has none above it.
    QList<QAccessibleInterface*> columnHeaderCells() const override {
        if (row_ == 0 || !grid_) return {};
        auto* t = table();
        return t ? QList<QAccessibleInterface*>{t->tableInterface()->cellAt(0, column_)} : QList<QAccessibleInterface*>{};
    }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return column_; }
    int rowIndex() const override { return row_; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return grid_ ? QAccessible::queryAccessibleInterface(grid_) : nullptr; }

private:
    QPointer<MarkdownTableGrid> grid_;
    int row_;
    int column_;
};

// The grid as a table: one child per cell, row by row, each made when first asked for and kept
// until the grid goes.
class TableAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit TableAccessible(MarkdownTableGrid* grid) : QAccessibleWidget(grid, QAccessible::Table) {}
    // Cells have no QObject whose end would remove their elements from Qt's registry, so the table
    // removes each one it registered.
    ~TableAccessible() override {
        for (const auto& [key, id] : cells_) QAccessible::deleteAccessibleInterface(id);
    }

    MarkdownTableGrid* grid() const { return static_cast<MarkdownTableGrid*>(widget()); }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return grid()->accessibleName();
        return QAccessibleWidget::text(t);
    }
    int childCount() const override { return grid()->rowCount() * grid()->columnCount(); }
    QAccessibleInterface* child(int index) const override {
        const int columns = grid()->columnCount();
        if (index < 0 || columns == 0 || index >= childCount()) return nullptr;
        return cellAt(index / columns, index % columns);
    }
    // The reverse of child(): row times columns plus column. An element that is not a cell of this
    // table gives -1.
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child == nullptr || child->role() == QAccessible::Table) return -1;
        auto* cell = const_cast<QAccessibleInterface*>(child)->tableCellInterface();
        if (cell == nullptr || cell->table() != this) return -1;
        return cell->rowIndex() * grid()->columnCount() + cell->columnIndex();
    }
    // Takes screen coordinates. The row is found by its vertical extent first, so the columns are
    // searched only in a row that can hold the point.
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint local = grid()->mapFromGlobal(QPoint(x, y));
        for (int r = 0; r < grid()->rowCount(); ++r) {
            const QRect first = grid()->cellRect(r, 0);
            if (local.y() < first.top() || local.y() > first.bottom()) continue;
            for (int c = 0; c < grid()->columnCount(); ++c)
                if (grid()->cellRect(r, c).contains(local)) return cellAt(r, c);
        }
        return nullptr;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    // Makes and registers a cell's element on the first request and keeps its id, so later
    // requests return the same element and a large table has elements only for the cells that were
    // asked for.
    QAccessibleInterface* cellAt(int row, int column) const override {
        if (row < 0 || column < 0 || row >= grid()->rowCount() || column >= grid()->columnCount()) return nullptr;
        const std::uint64_t key = std::uint64_t(row) * std::uint64_t(grid()->columnCount()) + std::uint64_t(column);
        auto found = cells_.find(key);
        if (found == cells_.end())
            found = cells_.emplace(key, QAccessible::registerAccessibleInterface(new TableCellAccessible(grid(), row, column)))
                        .first;
        return QAccessible::accessibleInterface(found->second);
    }
    int selectedCellCount() const override { return static_cast<int>(selectedCells().size()); }
    QList<QAccessibleInterface*> selectedCells() const override {
        QList<QAccessibleInterface*> cells;
        const auto [from, to] = grid()->selectedCells();
        // For an empty selection the grid gives rows -1 to -2, and the test for r >= 0 ends the
        // loop before it begins.
        for (int r = from.first; r >= 0 && r <= to.first; ++r) {
            const int first = r == from.first ? from.second : 0;
            const int last = r == to.first ? to.second : grid()->columnCount() - 1;
            for (int c = first; c <= last; ++c) cells.push_back(cellAt(r, c));
        }
        return cells;
    }
    QString columnDescription(int column) const override { return grid()->cellText(0, column); }
    QString rowDescription(int) const override { return {}; }
    // The selection is a run of text, so no whole rows or columns are reported as selected, and
    // requests to select them are refused.
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return 0; }
    int columnCount() const override { return grid()->columnCount(); }
    int rowCount() const override { return grid()->rowCount(); }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override { return {}; }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int) const override { return false; }
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent*) override {}

private:
    mutable std::unordered_map<std::uint64_t, QAccessible::Id> cells_;
};

QAccessibleInterface* tableFactory(const QString& className, QObject* object) {
    // Compared with the meta-object's class name, namespace included, so renaming either without
    // changing this string would lose the table element. For other classes the null answer lets Qt
    // try its other factories.
    if (className == QLatin1String("kova::MarkdownTableGrid"))
        return new TableAccessible(static_cast<MarkdownTableGrid*>(object));
    return nullptr;
}

}  // namespace

// A cell counts as selected when any part of it lies between the two ends. The largest offset
// stands for the cell's end, which avoids laying the cell out to learn its length. A selection
// that stops right at the cell's start leaves it out, in agreement with selectedCells().
bool MarkdownTableGrid::cellSelected(int row, int column) const {
    const Place from = std::min(anchor_, cursor_);
    const Place to = std::max(anchor_, cursor_);
    if (!(from < to)) return false;
    const Place start{row, column, 0};
    const Place end{row, column, std::numeric_limits<int>::max()};
    return !(end < from) && !(to < start) && !(to.row == row && to.column == column && to.offset == 0);
}

std::pair<std::pair<int, int>, std::pair<int, int>> MarkdownTableGrid::selectedCells() const {
    const Place from = std::min(anchor_, cursor_);
    Place to = std::max(anchor_, cursor_);
    // With nothing selected the end comes before the start, so a loop from one to the other does
    // nothing.
    if (!(from < to)) return {{-1, -1}, {-2, -2}};
    if (to.offset == 0 && (to.row != from.row || to.column != from.column)) {
        // A selection ending at a cell's start does not take that cell in.
        if (to.column > 0) --to.column;
        else {
            // Stepping back from the first column leads to the last cell of the row above: with
            // three columns, an end at the start of row 2 becomes row 1, column 2.
            --to.row;
            to.column = columnCount() - 1;
        }
    }
    return {{from.row, from.column}, {to.row, to.column}};
}

// The grid takes its vectors by value, so this form copies the cells; the next one moves them in,
// and the one from a block hands the block itself to the grid.
MarkdownTable::MarkdownTable(const std::vector<MDCell>& header, const std::vector<MDAlignment>& alignments,
                             const std::vector<std::vector<MDCell>>& rows, const MarkdownStyle& style, QWidget* parent)
    : QWidget(parent) {
    build(new MarkdownTableGrid(header, alignments, rows, style));
}

MarkdownTable::MarkdownTable(std::vector<MDCell>&& header, std::vector<MDAlignment>&& alignments,
                             std::vector<std::vector<MDCell>>&& rows, const MarkdownStyle& style, QWidget* parent)
    : QWidget(parent) {
    build(new MarkdownTableGrid(std::move(header), std::move(alignments), std::move(rows), style));
}

MarkdownTable::MarkdownTable(const MDBlock& table, const MarkdownStyle& style, QWidget* parent) : QWidget(parent) {
    build(new MarkdownTableGrid(table, style));
}

namespace {

// The grid's scroll area is as tall as the grid and its scroll bar: it follows the grid's
// height as its rows' heights become known.
class TableScroll : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override {
        const QWidget* held = widget();
        const int h = held == nullptr ? 0 : held->sizeHint().height();
        // Room for the scroll bar is included whether or not it is showing, so the table's height
        // does not jump when it appears.
        return {QScrollArea::sizeHint().width(), h + horizontalScrollBar()->sizeHint().height()};
    }
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    // QScrollArea watches the widget it holds. When the grid announces a new size, the holder gets
    // a layout request; it is resized here and the change is passed on to the layout around the
    // table.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget() && event->type() == QEvent::LayoutRequest) {
            widget()->adjustSize();
            updateGeometry();
        }
        return QScrollArea::eventFilter(watched, event);
    }
};

}  // namespace

// Wraps the grid in a holder and the holder in a scroll area. The table scrolls across only: its
// full height is given to the page, which does the scrolling down.
void MarkdownTable::build(MarkdownTableGrid* grid) {
    setAccessibleName(grid->accessibleName());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new TableScroll(this);
    scroll_ = scroll;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The holder keeps the grid's own width instead of being fitted to the viewport, which is what
    // lets a wide table scroll.
    scroll->setWidgetResizable(false);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    outer->addWidget(scroll);
    holder_ = new QWidget;
    auto* column = new QVBoxLayout(holder_);
    column->setContentsMargins(0, 0, 0, 10);
    // Ties the holder's size to the grid's size hint, with 10 pixels left free below the grid,
    // above the scroll bar.
    column->setSizeConstraint(QLayout::SetFixedSize);
    grid_ = grid;
    grid_->setParent(holder_);
    column->addWidget(grid_);
    holder_->adjustSize();
    scroll->setWidget(holder_);
    // Has to follow setWidget(), which turns the background fill on for the widget it takes.
    holder_->setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

}  // namespace kova

#include "moc_MarkdownView.cpp"
