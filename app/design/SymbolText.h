#pragma once

#include "design/DesignTokens.h"

#include <QWidget>

#include <string>

namespace kova {

// A label made of an optional symbol and one line of text in one colour, elided when narrow.
class SymbolText : public QWidget {
    Q_OBJECT
public:
    explicit SymbolText(QWidget* parent = nullptr);
    // Each setter repaints only when the value changed.
    void setSymbol(const std::string& symbol);
    void setText(const QString& text);
    void setColor(KOVA::Color color);
    void setSymbolColor(KOVA::Color color);
    void setFont(const QFont& font);
    void setSpacing(double spacing);
    // A text that changes several times a second (a load figure) keeps `label` as the name a
    // screen reader reads, and the text shown, less the label where it begins with it ("DSP 12 %"
    // reads "DSP", "12 %"), becomes its value: the element is not renamed.
    void setAccessibleLabel(const QString& label);

    QString text() const { return text_; }
    const std::string& symbol() const { return symbol_; }
    KOVA::Color color() const { return color_; }
    KOVA::Color symbolColor() const { return symbolColor_.value_or(color_); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double symbolSide() const;
    QString accessibleValueOf(const QString& text) const;

    std::string symbol_;
    QString text_;
    QString accessibleLabel_;
    KOVA::Color color_ = KOVA::Palette::textSecondary;
    std::optional<KOVA::Color> symbolColor_;
    QFont font_;
    double spacing_ = 5;
};

}  // namespace kova
