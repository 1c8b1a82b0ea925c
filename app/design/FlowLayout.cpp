/*
 * Places child items left to right in rows and derives the layout's sizes from that same
 * placement. The size queries and setGeometry both measure children through idealSizes and pass
 * the result to arrange, so the height reported for a width matches the rows later drawn at it.
 * arrange is pure arithmetic on sizes; only setGeometry moves items. Hidden items count for
 * nothing in measuring or placing.
 */
#include "design/FlowLayout.h"

#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kova {

FlowLayout::FlowLayout(QWidget* parent, double spacing, double lineSpacing)
    : QLayout(parent), spacing_(spacing), lineSpacing_(lineSpacing) {
    // Placement uses the whole rectangle and never reads the margins, so they must stay zero.
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items; takeAt unlinks each one before it is deleted and returns null once
// the list is empty, ending the loop.
FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

FlowLayout::Arrangement FlowLayout::arrange(const std::vector<QSizeF>& sizes, std::optional<double> width,
                                            double spacing, double lineSpacing) {
    const double limit = width.value_or(std::numeric_limits<double>::infinity());
    double x = 0, y = 0, rowHeight = 0, widest = 0;
    Arrangement result;
    for (const QSizeF& size : sizes) {
        // x is 0 at a row's start, so an over-wide child stays there instead of leaving an empty
        // row. With limit 100, spacing 8 and widths 40, 50, 30: the second ends at 98 and fits,
        // the third would start at 106 and wraps.
        if (x > 0 && x + size.width() > limit) {
            x = 0;
            y += rowHeight + lineSpacing;
            rowHeight = 0;
        }
        result.origins.emplace_back(x, y);
        x += size.width() + spacing;
        // x already includes the gap after this child, which is no part of the row's width.
        widest = std::max(widest, x - spacing);
        rowHeight = std::max(rowHeight, size.height());
    }
    result.size = QSizeF(widest, y + rowHeight);
    return result;
}

std::vector<QSizeF> FlowLayout::idealSizes(std::optional<double> width) const {
    std::vector<QSizeF> sizes;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        QSizeF size = item->sizeHint();
        if (fitsWideChildren_ && width && size.width() > *width)
            size.setWidth(std::max(*width, static_cast<double>(item->minimumSize().width())));
        sizes.emplace_back(size);
    }
    return sizes;
}

void FlowLayout::setFitsWideChildren(bool fits) {
    fitsWideChildren_ = fits;
    invalidate();
}

QSizeF FlowLayout::sizeThatFits(std::optional<double> width) const {
    const Arrangement a = arrange(idealSizes(width), width, spacing_, lineSpacing_);
    if (!width) return a.size;
    // The inner max keeps the clamp's bounds in order for a negative width.
    return QSizeF(std::clamp(a.size.width(), 0.0, std::max(*width, 0.0)), a.size.height());
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

int FlowLayout::heightForWidth(int width) const {
    return static_cast<int>(std::ceil(sizeThatFits(static_cast<double>(width)).height()));
}

QSize FlowLayout::sizeHint() const {
    const QSizeF s = sizeThatFits(std::nullopt);
    return QSize(static_cast<int>(std::ceil(s.width())), static_cast<int>(std::ceil(s.height())));
}

QSize FlowLayout::minimumSize() const {
    // The narrowest the layout can go is its widest child alone on a row.
    double widest = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const QSize size = fitsWideChildren_ ? item->minimumSize() : item->sizeHint();
        widest = std::max(widest, static_cast<double>(size.width()));
    }
    return QSize(static_cast<int>(std::ceil(widest)), 0);
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const std::vector<QSizeF> sizes = idealSizes(static_cast<double>(rect.width()));
    const Arrangement a = arrange(sizes, static_cast<double>(rect.width()), spacing_, lineSpacing_);
    // Counts only non-empty items, matching the entries idealSizes produced; the skip below must
    // stay the same as the one there.
    std::size_t i = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const QPointF o = a.origins[i];
        const QSize size(static_cast<int>(std::floor(sizes[i].width())), item->sizeHint().height());
        ++i;
        item->setGeometry(QRect(QPoint(rect.x() + static_cast<int>(std::lround(o.x())),
                                       rect.y() + static_cast<int>(std::lround(o.y()))),
                                size));
    }
}

}  // namespace kova
