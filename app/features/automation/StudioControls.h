#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <string>

#include "design/DesignTokens.h"

namespace kova {

// The studio's compact icon button: a symbol and, when asked, its title, in one tint on a raised
// rounded rectangle. The title is always its tooltip and accessible name, shown or not.
class StudioIconButton : public QAbstractButton {
    Q_OBJECT
public:
    StudioIconButton(std::string symbol, const QString& title, KOVA::Color tint, bool showsTitle,
                     QWidget* parent = nullptr);

    bool showsTitle() const { return showsTitle_; }
    void setShowsTitle(bool shows);
    KOVA::Color tint() const { return tint_; }
    void setTint(KOVA::Color tint);
    const std::string& symbol() const { return symbol_; }
    // A new symbol and title (tooltip and accessible name with it).
    void setLook(std::string symbol, const QString& title);
    // The width the button asks for with or without its title.
    int widthFor(bool showsTitle) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    KOVA::Color tint_;
    bool showsTitle_;
};

// A symbol beside a line of text in one colour, at its natural size; pressable when enabled as a
// button (the status bar's error and warning counts), inert otherwise.
class StudioLabel : public QAbstractButton {
    Q_OBJECT
public:
    StudioLabel(std::string symbol, const QString& text, QFont font, KOVA::Color color,
                QWidget* parent = nullptr);

    void set(std::string symbol, const QString& text, KOVA::Color color);
    void setPressable(bool pressable);
    bool pressable() const { return pressable_; }
    // An outline in the text colour (the emergency stop) with this horizontal inset.
    void setOutlined(double inset);
    const std::string& symbol() const { return symbol_; }
    KOVA::Color color() const { return color_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    QFont font_;
    KOVA::Color color_;
    bool pressable_ = false;
    double outlineInset_ = -1;
};

// The studio's search well: a rounded rectangle in the well colour that a search row sits on.
class StudioSearchWell : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The title row of a studio pane: 30 points high on the surface colour, the title as a section
// label and the trailing controls at the right.
class PaneHeader : public QWidget {
    Q_OBJECT
public:
    PaneHeader(const QString& title, QWidget* trailing, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace kova
