#pragma once

#include <QLayout>
#include <QList>
#include <QPointF>
#include <QSizeF>

#include <optional>
#include <vector>

namespace kova {

// Wraps its children into rows: each child at its ideal size (sizeHint), never shrunk, a new
// row when the next one would pass the width. Height depends on width, so it reports
// heightForWidth.
class FlowLayout : public QLayout {
public:
    struct Arrangement {
        QSizeF size;
        std::vector<QPointF> origins;
    };

    explicit FlowLayout(QWidget* parent = nullptr, double spacing = 8, double lineSpacing = 8);
    ~FlowLayout() override;

    // The placement rule: x, y advance along rows; a child that does not fit after another
    // starts a new row. No width means one row.
    static Arrangement arrange(const std::vector<QSizeF>& sizes, std::optional<double> width, double spacing,
                               double lineSpacing);
    // The size answered for a proposed width (the arranged width clamped to the proposal).
    QSizeF sizeThatFits(std::optional<double> width) const;
    // When set, a child wider than the whole width is given that width, down to its own minimum
    // size (a chip whose text shortens itself); otherwise every child keeps its ideal size.
    void setFitsWideChildren(bool fits);

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    std::vector<QSizeF> idealSizes(std::optional<double> width = std::nullopt) const;

    QList<QLayoutItem*> items_;
    double spacing_;
    double lineSpacing_;
    bool fitsWideChildren_ = false;
};

}  // namespace kova
