#include "features/docs/MarkdownView.h"

#include "docs/DocsText.h"
#include "features/docs/DocsCodeBlock.h"
#include "features/docs/DocsParts.h"
#include "features/docs/MarkdownText.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kova {

namespace {

int px(double points) { return static_cast<int>(std::lround(points)); }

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
    label->setMinimumWidth(px(style.scaled(minimumWidth)));
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    QObject::connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, label,
                     [label] {
                         QPalette p = label->palette();
                         p.setColor(QPalette::WindowText, KOVA::Palette::textSecondary.current());
                         label->setPalette(p);
                     });
    return label;
}

}  // namespace

MarkdownNodeView::MarkdownNodeView(const MDNode& node, const MarkdownStyle& style, AppModel* model, QWidget* parent)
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

QWidget* MarkdownNodeView::build(const MDNode& node, const MarkdownStyle& style, AppModel* model) {
    const MDBlock& block = node.block;
    switch (block.kind) {
    case MDBlock::Kind::heading: {
        auto* box = new QWidget;
        auto* column = new QVBoxLayout(box);
        const double top = block.level == 1 ? 4 : block.level == 2 ? 12 : 6;
        column->setContentsMargins(0, px(style.scaled(top)), 0, 0);
        column->setSpacing(px(style.scaled(6)));
        const double size = block.level == 1 ? 24 : block.level == 2 ? 18 : block.level == 3 ? 15 : 13;
        auto* text = new MarkdownTextLabel(block.inlines, style, size, block.level == 1 ? QFont::Bold : QFont::DemiBold,
                                           KOVA::Palette::textPrimary, box);
        text->setAccessibleDescription(QStringLiteral("Heading"));
        column->addWidget(text);
        if (block.level <= 2) column->addWidget(new DocsRule(Qt::Horizontal, KOVA::Palette::hairline, box));
        return box;
    }
    case MDBlock::Kind::paragraph: {
        auto* text = new MarkdownTextLabel(block.inlines, style, 13.5, QFont::Normal, KOVA::Palette::textPrimary);
        text->setLineSpacing(style.scaled(3.5));
        text->setMaximumWidth(px(style.scaled(820)));
        return text;
    }
    case MDBlock::Kind::code:
        return new DocsCodeBlock(model, block.language, block.text, style);
    case MDBlock::Kind::quote: {
        auto* card = new DocsCard(KOVA::Palette::surfaceRaised, 0.6, 8);
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(10, 8, 10, 8);
        row->setSpacing(10);
        auto* bar = new DocsCard(KOVA::Palette::accentSecondary, 1.0, 1.5, card);
        bar->setFixedWidth(3);
        row->addWidget(bar);
        row->addWidget(new MarkdownBlocks(block.nodes, style, 8, model, card), 1);
        return card;
    }
    case MDBlock::Kind::list: {
        auto* box = new QWidget;
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(4, 0, 0, 0);
        column->setSpacing(px(style.scaled(6)));
        for (const auto& item : block.items) {
            auto* row = new QHBoxLayout();
            row->setSpacing(8);
            QLabel* marker = block.ordered
                                 ? markerLabel(QString::fromStdString(item.marker), style, QFont::Medium, 22)
                                 : markerLabel(QStringLiteral("\u2022"), style, QFont::Bold, 12);
            if (!block.ordered) marker->setAccessibleName(QString());
            row->addWidget(marker, 0, Qt::AlignTop);
            row->addWidget(new MarkdownBlocks(item.nodes, style, 6, model, box), 1);
            column->addLayout(row);
        }
        return box;
    }
    case MDBlock::Kind::table:
        return new MarkdownTable(block.header, block.alignments, block.rows, style);
    case MDBlock::Kind::rule: {
        auto* box = new QWidget;
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(0, px(style.scaled(6)), 0, px(style.scaled(6)));
        column->addWidget(new DocsRule(Qt::Horizontal, KOVA::Palette::hairline, box));
        return box;
    }
    }
    return new QWidget;
}

MarkdownBlocks::MarkdownBlocks(const std::vector<MDNode>& nodes, const MarkdownStyle& style, double spacing,
                               AppModel* model, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(px(spacing * style.scale));
    for (const auto& node : nodes) {
        auto* view = new MarkdownNodeView(node, style, model, this);
        views_.push_back(view);
        column->addWidget(view);
    }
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

MarkdownTable::MarkdownTable(const std::vector<MDCell>& header, const std::vector<MDAlignment>& alignments,
                             const std::vector<std::vector<MDCell>>& rows, const MarkdownStyle& style, QWidget* parent)
    : QWidget(parent), header_(header), rows_(rows), style_(style) {
    const std::size_t columns = header.size();
    setAccessibleName(QStringLiteral("Table, %1 columns, %2 rows").arg(columns).arg(rows.size()));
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
    holder->setAutoFillBackground(false);
    auto* holderColumn = new QVBoxLayout(holder);
    holderColumn->setContentsMargins(0, 0, 0, 10);
    auto* grid = new DocsCard(KOVA::Palette::surface, 1.0, 8);
    grid->setStroke(KOVA::Palette::hairline);
    holderColumn->addWidget(grid);
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);

    std::vector<int> widths;
    for (std::size_t c = 0; c < columns; ++c) widths.push_back(px(width(c)));
    const auto alignmentOf = [&](std::size_t c) {
        const MDAlignment a = c < alignments.size() ? alignments[c] : MDAlignment::leading;
        switch (a) {
        case MDAlignment::leading:
            return Qt::AlignLeft;
        case MDAlignment::center:
            return Qt::AlignHCenter;
        case MDAlignment::trailing:
            return Qt::AlignRight;
        }
        return Qt::AlignLeft;
    };
    const auto cellView = [&](const MDCell& cell, std::size_t c, bool isHeader) {
        auto* box = isHeader ? static_cast<QWidget*>(new DocsCard(KOVA::Palette::surfaceRaised, 1.0, 0)) : new QWidget;
        box->setFixedWidth(widths[c]);
        auto* inner = new QVBoxLayout(box);
        inner->setContentsMargins(10, isHeader ? 7 : 6, 10, isHeader ? 7 : 6);
        auto* text = new MarkdownTextLabel(cell, style, isHeader ? 11.5 : 12.5, isHeader ? QFont::DemiBold : QFont::Normal,
                                           isHeader ? KOVA::Palette::textSecondary : KOVA::Palette::textPrimary, box);
        if (!isHeader) text->setLineSpacing(2);
        text->setAlignment(alignmentOf(c) | Qt::AlignTop);
        inner->addWidget(text, 0, alignmentOf(c) | Qt::AlignTop);
        inner->addStretch(1);
        return box;
    };
    for (std::size_t c = 0; c < columns; ++c) layout->addWidget(cellView(header[c], c, true), 0, static_cast<int>(c));
    int gridRow = 1;
    static const MDCell empty;
    for (const auto& row : rows) {
        layout->addWidget(new DocsRule(Qt::Horizontal, KOVA::Palette::hairline), gridRow++, 0, 1,
                          std::max<int>(1, static_cast<int>(columns)));
        for (std::size_t c = 0; c < columns; ++c)
            layout->addWidget(cellView(c < row.size() ? row[c] : empty, c, false), gridRow, static_cast<int>(c));
        ++gridRow;
    }
    holder->adjustSize();
    scroll->setWidget(holder);
    scroll->setFixedHeight(holder->sizeHint().height() + 14);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

}  // namespace kova
