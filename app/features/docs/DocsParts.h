#pragma once

#include "design/DesignTokens.h"
#include "design/RoundedFill.h"

#include <QAbstractButton>
#include <QWidget>

#include <optional>
#include <string>

class QTimer;

namespace kova {

// The small spinning progress indicator.
class DocsSpinner : public QWidget {
    Q_OBJECT
public:
    explicit DocsSpinner(double side = 16, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    double side_;
    int step_ = 0;
    QTimer* timer_;
};

// A borderless button: a symbol and, when given, a title, in a token colour (disabled: faded).
class DocsButton : public QAbstractButton {
    Q_OBJECT
public:
    DocsButton(std::string symbol, const QString& title, QFont font, KOVA::Color color, QWidget* parent = nullptr);
    void setSymbol(std::string symbol);
    void setTitle(const QString& title);
    void setColor(KOVA::Color color);
    QString title() const { return text(); }
    const std::string& symbol() const { return symbol_; }
    // A fixed frame (the text-size buttons' 24 × 22); otherwise the content's size.
    void setFrame(QSize frame) { frame_ = frame; updateGeometry(); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    QFont font_;
    KOVA::Color color_;
    QSize frame_;
};

}  // namespace kova
