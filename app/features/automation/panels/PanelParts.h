#pragma once

#include <QLabel>
#include <QPersistentModelIndex>
#include <QTextLayout>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
    const QString& text() const { return text_; }
    void draw(QPainter& painter, QPointF topLeft) const;
    // The character position nearest to `point`, given from where the text is drawn.
    int positionAt(QPointF point) const;
    // What characters [start, end) cover on their lines, from where the text is drawn.
    std::vector<QRectF> rangeRects(int start, int end) const;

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

// A row's text measured without building it, where that can be done: plain ASCII (given as UTF-8)
// in a fixed-pitch face is counted with the breaks of WrappedText. `std::nullopt` when the text
// has to be laid out to know (another face, other characters).
class OneLineFit {
public:
    explicit OneLineFit(const QFont& font);
    // Whether the text stands on one line of `width`.
    std::optional<bool> fits(std::string_view utf8, int width) const;
    // The height WrappedText gives the text at `width`.
    std::optional<int> height(std::string_view utf8, int width) const;

private:
    bool counted(std::string_view utf8) const;
    bool fixed_ = false;
    qreal advance_ = 0;
    qreal lineHeight_ = 0;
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
    // The row's text changed: its height is measured again when next asked for.
    void forget(std::int64_t id) { heights_.erase(id); }

private:
    int width_ = -1;
    std::unordered_map<std::int64_t, int> heights_;
};

// A stretch of characters inside one wrapped row of a list, chosen with the mouse: a drag that
// stays inside the row's text selects from where it began to where the pointer is; one that leaves
// the row gives way to the list's own selection of whole rows. `place` gives a row's text as its
// delegate draws it and where inside the row it starts. The row is held by a persistent index, so
// rows joining or leaving around it keep the stretch on its line.
class LineStretchSelection : public QObject {
    Q_OBJECT
public:
    struct Placed {
        WrappedText text;
        QPoint offset;
    };
    LineStretchSelection(QAbstractItemView* view, std::function<Placed(const QModelIndex&)> place);

    // The selected characters of the row, when the stretch is in it and not empty.
    std::optional<std::pair<int, int>> stretch(const QModelIndex& index) const;
    QString selectedText() const;
    void clear();
    // Fills what the stretch covers, when it is in this row, under text drawn at `topLeft`.
    void paint(QPainter& painter, const QModelIndex& index, const WrappedText& text, QPointF topLeft) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int positionAt(const QModelIndex& index, QPoint inViewport) const;
    void updateRow();

    QAbstractItemView* view_;
    std::function<Placed(const QModelIndex&)> place_;
    QPersistentModelIndex row_;
    int anchor_ = -1;
    int cursor_ = -1;
    bool pressed_ = false;
    QPoint pressedAt_;
};

// Lets a list of read-only lines be selected (a range with Shift, single rows with Control) and
// copied with the platform's Copy keys; `text` gives what each selected row puts on the
// clipboard, rows joined by line breaks in list order. With a `stretch` that holds a selection,
// Copy takes that stretch instead.
void makeRowsCopyable(QAbstractItemView* view, std::function<QString(const QModelIndex&)> text,
                      const LineStretchSelection* stretch = nullptr);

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
