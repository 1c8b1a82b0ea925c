#pragma once

#include <QLabel>
#include <QWidget>

#include <string>

#include "design/DesignTokens.h"

class QHBoxLayout;
class QTimer;

namespace kova {

// Text of the studio's panels in a token colour and a font, on one line or wrapped to its full
// height; the colour follows an appearance switch.
class PanelText : public QLabel {
    Q_OBJECT
public:
    PanelText(const QString& text, QFont font, KOVA::Color color, bool wraps = false, QWidget* parent = nullptr);
    void setColor(KOVA::Color color);
    KOVA::Color color() const { return color_; }
    // One line that ends in an ellipsis when narrower than its text.
    void setElides(bool elides);

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool elides_ = false;
    void applyColor();
    KOVA::Color color_;
};

// An area of a panel filled with a token colour behind its children (the surface of a list, the
// raised input row); the colour follows an appearance switch.
class PanelFill : public QWidget {
    Q_OBJECT
public:
    explicit PanelFill(KOVA::Color color = KOVA::Palette::surface, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    KOVA::Color color_;
};

// The bar along the top of a bottom panel: `height` points high with its controls 12 points from
// either edge and `spacing` apart. The panel puts it at the head of its column, above a divider.
struct PanelHeader {
    QWidget* bar;
    QHBoxLayout* row;
};
PanelHeader panelHeader(QWidget* panel, int height, int spacing);

// The row of a failed simulation or debug start: an octagon symbol and the message on a faint
// danger-coloured band.
class PanelMessageRow : public QWidget {
    Q_OBJECT
public:
    explicit PanelMessageRow(QWidget* parent = nullptr);
    void setMessage(const QString& message);
    QString message() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PanelText* text_;
};

// A small turning arc shown while work is in flight.
class BusyIndicator : public QWidget {
    Q_OBJECT
public:
    explicit BusyIndicator(QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(14, 14); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer* timer_;
    int angle_ = 0;
};

// A statistic: its title in the tertiary colour, its value in the primary one, one accessible
// element of both.
class StatChip : public QWidget {
    Q_OBJECT
public:
    StatChip(const QString& title, QWidget* parent = nullptr);
    void setValue(const QString& value);
    QString value() const;

private:
    QString title_;
    PanelText* value_;
};

}  // namespace kova
