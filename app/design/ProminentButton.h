#pragma once

#include "design/DesignTokens.h"

#include <QAbstractButton>

#include <string>

namespace kova {

// A prominent bordered button: a block filled with its tint (the accent for a start, the danger
// colour for a stop) holding a symbol and a semibold title in the on-tint colour, 26 points high.
// Disabled, it is drawn at 40 % opacity.
class ProminentButton : public QAbstractButton {
    Q_OBJECT
public:
    ProminentButton(std::string symbol, const QString& title, KOVA::Color tint, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    KOVA::Color tint_;
};

}  // namespace kova
