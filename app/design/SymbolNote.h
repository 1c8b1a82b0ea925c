#pragma once

#include "design/DesignTokens.h"

#include <QStringList>
#include <QWidget>

#include <string>

namespace kova {

// A status symbol beside a text, both in one token colour (a warning, a refused rule): the text
// wraps at word boundaries, and inside a word only where one word is wider than the line, onto as
// many lines as it needs, or onto at most `maximumLines` lines whose last one ends in "…" when
// the text is longer. The symbol stands beside the first line. Its height follows its width, so
// the layout gives it exactly the lines it draws. The whole text is the accessible name (read as
// a label's text) and the tooltip while it is shortened.
class SymbolNote : public QWidget {
    Q_OBJECT
public:
    SymbolNote(std::string symbol, KOVA::Color color, QFont font, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return text_; }
    // 0: as many lines as the text needs.
    void setMaximumLines(int lines);
    int maximumLines() const { return maximumLines_; }
    const QFont& textFont() const { return font_; }
    const std::string& symbol() const { return symbol_; }
    KOVA::Color color() const { return color_; }

    // Where the symbol and the text are drawn at the current size.
    QRectF symbolRect() const;
    QRect textRect() const;
    // The lines drawn at a width of the whole widget, the last one shortened when the text needs
    // more than `maximumLines`.
    QStringList lines(int width) const;
    bool shortened() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Broken {
        QStringList lines;
        bool cut = false;
    };
    Broken layOut(int width) const;
    double symbolSide() const;
    int textLeft() const;
    void updateToolTip();

    std::string symbol_;
    KOVA::Color color_;
    QFont font_;
    QString text_;
    int maximumLines_ = 0;
};

}  // namespace kova
