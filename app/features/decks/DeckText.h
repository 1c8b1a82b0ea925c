#pragma once

#include <QWidget>

#include "design/DesignTokens.h"
#include "features/common/TextWidths.h"

namespace kova {

// One line of text in a token colour (resolved at paint time, so it follows the appearance),
// aligned inside its frame, elided when too narrow. Repaints only when its text or colour change.
// A screen reader reads it as a label of its text, unless a readout reads it with its neighbour.
class DeckText : public QWidget {
    Q_OBJECT
public:
    DeckText(const QFont& font, KOVA::Color color, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter,
             QWidget* parent = nullptr);
    void setText(const QString& text);
    void setColor(KOVA::Color color);
    void setColor(const QColor& fixed);
    // One of the lines a readout reads as one element (the tempo over the pitch): no element of
    // its own, and its changes, many a second, are not told.
    void setInsideReadout();
    QString text() const { return text_; }
    // The colour the text is drawn in now.
    QColor color() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont font_;
    TextWidths widths_;
    KOVA::Color color_;
    std::optional<QColor> fixed_;
    Qt::Alignment alignment_;
    QString text_;
    bool insideReadout_ = false;
    int textWidth_ = 0;  // whole pixels of text_, measured once per text
};

// Greys a row out while it is disabled (the design system's pads and chips draw no disabled look
// of their own); does nothing when the state is unchanged.
void showEnabled(QWidget& row, bool enabled);

}  // namespace kova
