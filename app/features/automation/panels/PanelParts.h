#pragma once

#include <QLabel>
#include <QTextLayout>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "design/DesignTokens.h"

class QAbstractItemView;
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

// Lays `layout` out in lines of `width`, breaking at word boundaries and inside a word only when
// it is wider than the column (a long path or number never runs out of view); returns the height.
int layOutWrapped(QTextLayout& layout, int width);

// A text wrapped to a width the same way, measured and drawn from the same breaks so that a row is
// exactly as tall as what it paints. Plain ASCII in a fixed-pitch face (every console and log line
// the engine writes) is broken by counting characters, some fifty times cheaper than shaping it,
// which keeps a burst of a thousand new lines within a frame; any other text goes through a
// QTextLayout. `bold` characters at the start are drawn in the bold weight of the same face.
class WrappedText {
public:
    WrappedText(const QString& text, const QFont& font, int width, int bold = 0);
    int height() const { return height_; }
    void draw(QPainter& painter, QPointF topLeft) const;

private:
    QString text_;
    QFont font_;
    int bold_;
    int height_ = 0;
    qreal lineHeight_ = 0;
    qreal ascent_ = 0;
    qreal advance_ = 0;
    std::vector<std::pair<int, int>> lines_;  // start and length, in the counted case
    std::unique_ptr<QTextLayout> layout_;     // any other text
};

// Heights of list rows whose text wraps, kept per line id while the width stays, so that lines
// arriving in a long list measure only themselves rather than every row again.
class WrappedRowHeights {
public:
    template <typename Measure>
    int height(std::int64_t id, int width, Measure measure) {
        if (width != width_ || heights_.size() > 8192) {
            heights_.clear();
            width_ = width;
        }
        const auto found = heights_.find(id);
        if (found != heights_.end()) return found->second;
        return heights_[id] = measure();
    }

private:
    int width_ = -1;
    std::unordered_map<std::int64_t, int> heights_;
};

// Lets a list of read-only lines be selected (a range with Shift, single rows with Control) and
// copied with the platform's Copy keys; `text` gives what each selected row puts on the
// clipboard, rows joined by line breaks in list order.
void makeRowsCopyable(QAbstractItemView* view, std::function<QString(const QModelIndex&)> text);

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
