#pragma once

#include <QWidget>

#include <optional>

#include "design/DesignTokens.h"

namespace kova {

// A rounded fill at an opacity, optionally outlined by a 1-point line inside the same shape,
// behind its children: text wells, cards, the error block, diff rows. Its layout is the caller's.
class RoundedFill : public QWidget {
    Q_OBJECT
public:
    RoundedFill(KOVA::Color fill, double opacity, double radius, QWidget* parent = nullptr);
    void setBorder(std::optional<KOVA::Color> border, double opacity = 1);
    void setFill(KOVA::Color fill, double opacity);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    KOVA::Color fill_;
    double opacity_;
    double radius_;
    std::optional<KOVA::Color> border_;
    double borderOpacity_ = 1;
};

}  // namespace kova
