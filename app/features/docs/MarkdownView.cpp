#include "features/docs/MarkdownView.h"

#include "design/Divider.h"
#include "features/decks/DeckAccessibility.h"
#include "design/ShapeTokens.h"
#include "docs/DocsText.h"
#include "features/docs/DocsCodeBlock.h"
#include "features/docs/DocsParts.h"
#include "features/docs/MarkdownText.h"

#include <QAccessible>
#include <QGridLayout>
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
#include <memory>

namespace kova {

namespace {

int markdownPixels(double points) { return static_cast<int>(std::lround(points)); }

// The accent bar over the leading edge of a marked node.
class MarkBar : public QWidget {
public:
    explicit MarkBar(QWidget* parent) : QWidget(parent) {
        setAccessibleName(QStringLiteral("Search match"));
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
        bar_->raise();
    }

private:
    MarkBar* bar_;
};

std::size_t characterCount(const MDCell& cell) {
    return DocsText::Characters(DocsText::validUTF8(plainText(cell))).size();
}

QLabel* markerLabel(const QString& text, const MarkdownStyle& style, QFont::Weight weight, double minimumWidth) {
    auto* label = new QLabel(text);
    label->setFont(KOVA::systemFont(style.scaled(13.5), weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, KOVA::Palette::textSecondary.current());
    label->setPalette(palette);
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    label->setMinimumWidth(markdownPixels(style.scaled(minimumWidth)));
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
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
    explicit BulletList(const MarkdownStyle& style) : font_(KOVA::systemFont(style.scaled(13.5), QFont::Bold)) {
        connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, this,
                [this] { update(); });
    }
    // The place of one item's bullet: the marker column and the gap after it (a box layout puts
    // no spacing beside a spacer), as tall as a line.
    QSpacerItem* addBullet(double minimumWidth) {
        const QFontMetrics metrics(font_);
        const int column = std::max(markdownPixels(minimumWidth), metrics.horizontalAdvance(bullet));
        bullets_.push_back(new QSpacerItem(column + gap, metrics.height(), QSizePolicy::Fixed, QSizePolicy::Minimum));
        return bullets_.back();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(font_);
        p.setPen(KOVA::Palette::textSecondary.current());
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
    : QWidget(parent), id_(node.id), marked_(style.markedNode && *style.markedNode == node.id) {
    setObjectName(QStringLiteral("docs-node-%1").arg(node.id));
    QWidget* host = this;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    if (marked_) {
        host = new MarkedFrame(this);
        outer->addWidget(host);
        auto* inner = new QVBoxLayout(host);
        inner->setContentsMargins(10, 0, 0, 0);
        content_ = build(node, style, model);
        inner->addWidget(content_);
    } else {
        content_ = build(node, style, model);
        outer->addWidget(content_);
    }
}

QWidget* MarkdownNodeView::build(MDNode& node, const MarkdownStyle& style, AppModel* model) {
    MDBlock& block = node.block;
    switch (block.kind) {
    case MDBlock::Kind::heading: {
        auto* box = new QWidget;
        auto* column = new QVBoxLayout(box);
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
        auto* text = new MarkdownTextLabel(std::move(block.inlines), style, 13.5, QFont::Normal, KOVA::Palette::textPrimary);
        text->setLineSpacing(style.scaled(3.5));
        text->setMaximumWidth(markdownPixels(style.scaled(820)));
        return text;
    }
    case MDBlock::Kind::code:
        return new DocsCodeBlock(model, std::move(block.language), std::move(block.text), style);
    case MDBlock::Kind::quote: {
        auto* card = new RoundedFill(KOVA::Palette::surfaceRaised, 0.6, KOVA::Radius::control);
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(10, 8, 10, 8);
        row->setSpacing(10);
        auto* bar = new RoundedFill(KOVA::Palette::accentSecondary, 1.0, 1.5, card);
        bar->setFixedWidth(3);
        row->addWidget(bar);
        row->addWidget(new MarkdownBlocks(std::move(block.nodes), style, 8, model, card), 1);
        return card;
    }
    case MDBlock::Kind::list: {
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
        return new MarkdownTable(block.header, block.alignments, block.rows, style);
    case MDBlock::Kind::rule: {
        auto* box = new QWidget;
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(0, markdownPixels(style.scaled(6)), 0, markdownPixels(style.scaled(6)));
        column->addWidget(new Divider(Qt::Horizontal, box));
        return box;
    }
    }
    return new QWidget;
}

namespace {
constexpr std::size_t blockBatch = 16;
}  // namespace

MarkdownBlocks::MarkdownBlocks(std::vector<MDNode> nodes, const MarkdownStyle& style, double spacing,
                               AppModel* model, QWidget* parent)
    : QWidget(parent), nodes_(std::move(nodes)), style_(style), model_(model) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(markdownPixels(spacing * style.scale));
    build(blockBatch);
}

void MarkdownBlocks::build(std::size_t count) {
    count = std::min(count, nodes_.size());
    while (views_.size() < count) {
        // The node is built once: its content moves into the view.
        auto* view = new MarkdownNodeView(std::move(nodes_[views_.size()]), style_, model_, this);
        views_.push_back(view);
        column_->addWidget(view);
    }
}

void MarkdownBlocks::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    scheduleFill();
}

void MarkdownBlocks::scheduleFill() {
    if (scheduled_ || views_.size() >= nodes_.size()) return;
    scheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        scheduled_ = false;
        fill();
    });
}

void MarkdownBlocks::fill() {
    if (views_.size() >= nodes_.size() || !isVisible()) return;
    QScrollArea* area = nullptr;
    for (QWidget* w = parentWidget(); w != nullptr && area == nullptr; w = w->parentWidget())
        area = qobject_cast<QScrollArea*>(w);
    if (area != nullptr && area->widget() != nullptr && area->widget()->isAncestorOf(this)) {
        if (!following_) {
            following_ = true;
            connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { scheduleFill(); });
        }
        // Where the built part ends, in the viewport: this stack's top there plus the built
        // nodes' height at the stack's width.
        QWidget* viewport = area->viewport();
        const int top = mapTo(viewport, QPoint(0, 0)).y();
        const int built = column_->totalHeightForWidth(std::max(1, width()));
        if (top + built > 3 * viewport->height()) return;
    }
    build(views_.size() + blockBatch);
    scheduleFill();
}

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

namespace {

// The table's grid, drawn in one widget: a text layout per cell at its column's width, rows as
// tall as their tallest cell, the header on the raised colour, hairlines between rows. A table of
// hundreds of cells stays one widget.
class TableGrid : public QWidget {
public:
    TableGrid(const MarkdownTable& table, const std::vector<MDCell>& header, const std::vector<MDAlignment>& alignments,
              const std::vector<std::vector<MDCell>>& rows, const MarkdownStyle& style, QWidget* parent)
        : QWidget(parent), style_(style), header_(header), alignments_(alignments), rows_(rows) {
        for (std::size_t c = 0; c < header.size(); ++c) widths_.push_back(std::round(table.width(c)));
        setMouseTracking(true);
        rebuild();
        connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, this,
                [this] { rebuild(); });
    }

    QSize sizeHint() const override { return {static_cast<int>(std::ceil(totalWidth_)) + 2, static_cast<int>(std::ceil(totalHeight_)) + 2}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF frame(0.5, 0.5, totalWidth_ + 1, totalHeight_ + 1);
        QPainterPath shape;
        shape.addRoundedRect(frame, KOVA::Radius::control, KOVA::Radius::control);
        p.fillPath(shape, KOVA::Palette::surface.current());
        p.save();
        p.setClipPath(shape);
        if (!rowTops_.empty()) p.fillRect(QRectF(1, 1, totalWidth_, rowTops_[1] - rowTops_[0]), KOVA::Palette::surfaceRaised.current());
        for (std::size_t r = 1; r + 1 < rowTops_.size(); ++r)
            p.fillRect(QRectF(1, 1 + rowTops_[r], totalWidth_, 1), KOVA::Palette::hairline.current());
        p.restore();
        for (const Cell& cell : cells_) cell.layout->draw(&p, cell.origin);
        p.setPen(QPen(KOVA::Palette::hairline.current(), 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(shape);
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        setCursor(anchorAt(event->position()).isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        const QString href = anchorAt(event->position());
        if (event->button() == Qt::LeftButton && !href.isEmpty()) openMarkdownLink(this, QUrl(href));
    }

private:
    struct Cell {
        std::shared_ptr<QTextLayout> layout;
        QPointF origin;
        QRectF box;
    };

    void rebuild() {
        // A column is never narrower than its longest word: the description column wraps
        // before a name or a number is broken inside itself.
        std::vector<double> needed(header_.size(), 0.0);
        layOut(needed);
        bool widened = false;
        for (std::size_t c = 0; c < widths_.size(); ++c)
            if (std::ceil(needed[c]) + 20 > widths_[c]) {
                widths_[c] = std::ceil(needed[c]) + 20;
                widened = true;
            }
        if (widened) layOut(needed);
        updateGeometry();
        update();
    }

    void layOut(std::vector<double>& needed) {
        cells_.clear();
        rowTops_.clear();
        const std::size_t columns = header_.size();
        double y = 0;
        static const MDCell empty;
        const auto addRow = [&](const std::vector<const MDCell*>& row, bool isHeader) {
            if (!isHeader) y += 1;  // the divider
            rowTops_.push_back(y);
            const double vertical = isHeader ? 7 : 6;
            double tallest = 0;
            const std::size_t first = cells_.size();
            double x = 0;
            for (std::size_t c = 0; c < columns; ++c) {
                const double textWidth = std::max(1.0, widths_[c] - 20);
                auto runs = style_.attributed(*row[c], isHeader ? 11.5 : 12.5, isHeader ? QFont::DemiBold : QFont::Normal,
                                              isHeader ? KOVA::Palette::textSecondary : KOVA::Palette::textPrimary);
                QString text;
                QVector<QTextLayout::FormatRange> formats;
                for (const auto& run : runs) {
                    if (run.text == QLatin1String("\n")) {
                        text += QChar::LineSeparator;
                        continue;
                    }
                    formats.push_back({static_cast<int>(text.size()), static_cast<int>(run.text.size()), run.format});
                    text += run.text;
                }
                auto layout = std::make_shared<QTextLayout>(text, KOVA::systemFont((isHeader ? 11.5 : 12.5) * style_.scale));
                layout->setFormats(formats);
                QTextOption option;
                option.setWrapMode(QTextOption::WordWrap);
                const MDAlignment a = c < alignments_.size() ? alignments_[c] : MDAlignment::leading;
                option.setAlignment(a == MDAlignment::center ? Qt::AlignHCenter : a == MDAlignment::trailing ? Qt::AlignRight : Qt::AlignLeft);
                layout->setTextOption(option);
                layout->beginLayout();
                double h = 0;
                for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
                    if (h > 0 && !isHeader) h += 2;
                    line.setLineWidth(textWidth);
                    line.setPosition(QPointF(0, h));
                    h += line.height();
                }
                layout->endLayout();
                needed[c] = std::max(needed[c], layout->minimumWidth());
                tallest = std::max(tallest, h);
                cells_.push_back({layout, QPointF(1 + x + 10, 1 + y + vertical), QRectF(1 + x, 1 + y, widths_[c], 0)});
                x += widths_[c];
            }
            const double rowHeight = tallest + 2 * vertical;
            for (std::size_t i = first; i < cells_.size(); ++i) cells_[i].box.setHeight(rowHeight);
            y += rowHeight;
            totalWidth_ = x;
        };
        std::vector<const MDCell*> row;
        for (const auto& cell : header_) row.push_back(&cell);
        addRow(row, true);
        for (const auto& body : rows_) {
            row.clear();
            for (std::size_t c = 0; c < columns; ++c) row.push_back(c < body.size() ? &body[c] : &empty);
            addRow(row, false);
        }
        rowTops_.push_back(y);
        totalHeight_ = y;
    }

    QString anchorAt(const QPointF& point) const {
        for (const Cell& cell : cells_) {
            if (!cell.box.contains(point)) continue;
            const QPointF local = point - cell.origin;
            for (int i = 0; i < cell.layout->lineCount(); ++i) {
                const QTextLine line = cell.layout->lineAt(i);
                if (local.y() < line.y() || local.y() > line.y() + line.height()) continue;
                const int at = line.xToCursor(local.x());
                for (const auto& range : cell.layout->formats())
                    if (at >= range.start && at < range.start + range.length && range.format.isAnchor())
                        return range.format.anchorHref();
            }
        }
        return {};
    }

    MarkdownStyle style_;
    std::vector<MDCell> header_;
    std::vector<MDAlignment> alignments_;
    std::vector<std::vector<MDCell>> rows_;
    std::vector<double> widths_;
    std::vector<Cell> cells_;
    std::vector<double> rowTops_;
    double totalWidth_ = 0;
    double totalHeight_ = 0;
};

}  // namespace

MarkdownTable::MarkdownTable(const std::vector<MDCell>& header, const std::vector<MDAlignment>& alignments,
                             const std::vector<std::vector<MDCell>>& rows, const MarkdownStyle& style, QWidget* parent)
    : QWidget(parent), header_(header), rows_(rows), style_(style) {
    setAccessibleName(QStringLiteral("Table, %1 columns, %2 rows").arg(header.size()).arg(rows.size()));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(false);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 10);
    grid_ = new TableGrid(*this, header, alignments, rows, style, holder);
    grid_->setObjectName(QStringLiteral("docs-table-grid"));
    column->addWidget(grid_);
    holder->adjustSize();
    scroll->setWidget(holder);
    holder->setAutoFillBackground(false);
    scroll->setFixedHeight(holder->sizeHint().height() + scroll->horizontalScrollBar()->sizeHint().height());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

}  // namespace kova

#include "moc_MarkdownView.cpp"
