#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <string>

#include "design/DesignTokens.h"

class QHBoxLayout;
class QMenu;
class QVBoxLayout;

namespace kova {

// The frame of one block of the builder's flow (and of its start card): a header of a tinted
// symbol, the title and the block's controls right after it, the content below; a rounded
// surface card at least 400 points wide with a bar of the tint along its left edge.
class VBCard : public QWidget {
    Q_OBJECT
public:
    VBCard(std::string symbol, const QString& title, KOVA::Color tint, QWidget* parent = nullptr);

    void setTint(KOVA::Color tint);
    KOVA::Color tint() const { return tint_; }
    const std::string& symbol() const { return symbol_; }
    QString title() const { return title_; }
    // At least 400 wide, and wider when a nested lane's cards need it: a fixed minimum would cut
    // the lanes inside it off.
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;
    // The header's controls, placed right after the title.
    void setControls(QWidget* controls);
    // The content's column: rows and lanes are added here, top to bottom.
    QVBoxLayout* content() const { return content_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    QString title_;
    KOVA::Color tint_;
    QHBoxLayout* header_;
    QVBoxLayout* content_;
};

// The short line between two cards of a list.
class VBConnector : public QWidget {
    Q_OBJECT
public:
    explicit VBConnector(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {17, 10}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A borderless button of the builder: a symbol (and a title when given) in one tint, dimmed when
// disabled; with a menu it opens the menu under itself when pressed. Its title, or its accessible
// name when it shows none, is its tooltip.
class VBPlainButton : public QAbstractButton {
    Q_OBJECT
public:
    VBPlainButton(std::string symbol, const QString& title, QFont font, KOVA::Color tint,
                  QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setMenu(QMenu* menu);
    QMenu* menu() const { return menu_; }
    const std::string& symbol() const { return symbol_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double symbolSide() const;

    std::string symbol_;
    QFont font_;
    KOVA::Color tint_;
    QMenu* menu_ = nullptr;
};

}  // namespace kova
