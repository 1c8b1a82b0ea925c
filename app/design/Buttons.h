#pragma once

#include "design/DesignTokens.h"

#include <QAbstractButton>

#include <string>

namespace kova {

// An on/off chip. It does not flip itself: its action (clicked) tells the owner, who sets isOn.
class ToggleChip : public QAbstractButton {
    Q_OBJECT
public:
    ToggleChip(const QString& title, std::string symbol, KOVA::Color tint, QWidget* parent = nullptr);
    void setOn(bool on);
    bool isOn() const { return on_; }
    void setTint(KOVA::Color tint);
    void setSymbol(const std::string& symbol);
    const std::string& symbol() const { return symbol_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    KOVA::Color tint_;
    bool on_ = false;
};

// A performance pad: a tinted outline or, when filled, a tinted block; title shown verbatim.
class PadButton : public QAbstractButton {
    Q_OBJECT
public:
    PadButton(const QString& title, std::string symbol, KOVA::Color tint, double minWidth, double height,
              QWidget* parent = nullptr);
    void setFilled(bool filled);
    void setTint(KOVA::Color tint);
    void setTitle(const QString& title);
    bool filled() const { return filled_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double contentWidth() const;

    std::string symbol_;
    KOVA::Color tint_;
    bool filled_ = false;
    double minWidth_;
    double height_;
};

// The square badge with a deck's letter on its colour.
class DeckBadge : public QWidget {
    Q_OBJECT
public:
    DeckBadge(int index, double size, QWidget* parent = nullptr);
    QString letter() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int index_;
    double size_;
};

}  // namespace kova
