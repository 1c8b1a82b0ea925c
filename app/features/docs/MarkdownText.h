#pragma once

#include "features/docs/MarkdownStyle.h"

#include <QTextLayout>
#include <QWidget>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kova {

// A screen that takes some of the links clicked in Markdown inside it (the documentation screen
// takes the "kovadoc" ones). A link nobody takes goes to the desktop's default handler.
class MarkdownLinkHandler {
public:
    virtual ~MarkdownLinkHandler() = default;
    // True when the link was handled.
    virtual bool handleLink(const QUrl& url) = 0;
};

// Hands a clicked link to the nearest handler among `from`'s ancestors, else to the desktop.
void openMarkdownLink(QWidget* from, const QUrl& url);

// Formatted runs laid out and drawn directly (QTextLayouts, no rich-text document): wrapped to
// the width or at their natural width, selectable with the mouse and copied with the copy key,
// links clickable. A chapter holds hundreds of these, so they stay light.
//
// Design: Qt's line layout costs the number of format runs times the number of lines, so a long
// text is laid out in segments of a bounded size and run count, each continuing on the line where
// the one before it ended; an ordinary paragraph is one segment. A layout is made once per width
// and text: the heights asked for other widths are kept, and the natural width is measured once.
// A text of more than a few segments is laid out progressively at the width it is shown at: a
// step of segments when asked, what painting needs, and a step per pass of the event loop after
// that, its height counting the part not yet laid out at the density of the part that is. So
// however long the text, no pass of the event loop lays out more than a step or a screen. Past a
// quarter of a million characters the steps stop a screen below what shows and go on as it is
// scrolled, so a resize of a text of megabytes lays out only what shows.
// Painting draws only the segments inside the exposed area.
class FormattedText : public QWidget {
    Q_OBJECT
public:
    explicit FormattedText(QWidget* parent = nullptr);
    ~FormattedText() override;

    void setRuns(const std::vector<MarkdownRun>& runs, const QFont& font, const QColor& color);
    void setText(FormattedRuns runs, const QFont& font, const QColor& color);
    void setWrapping(bool wrap);
    // Extra space between lines, in points (already scaled).
    void setLineSpacing(double points);
    void setAlignment(Qt::Alignment alignment);

    // The text as shown (line breaks as line feeds), and the selected part of it.
    QString text() const;
    QString selectedText() const;
    const QVector<QTextLayout::FormatRange>& formats() const { return formats_; }
    const QFont& textFont() const { return font_; }
    double lineSpacing() const { return lineSpacing_; }
    // How many separately laid out pieces the text is cut into, and how many layouts were made.
    int segmentCount() const { return static_cast<int>(segments_.size()); }
    int layoutCount() const { return layouts_; }
    // How many segments are laid out at the width now.
    int laidOutSegments() const { return static_cast<int>(flow_.next); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return wrap_; }
    int heightForWidth(int width) const override;

    // True once the text is laid out to its end at the width it is shown at.
    bool isLaidOut() const { return flow_.done && flow_.width == laidWidth(); }
    // Whether a step of the layout waits for the next pass of the event loop.
    bool stepping() const { return stepScheduled_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Segment {
        int start = 0;
        int length = 0;
        int firstRun = 0;  // the first format range not wholly before `start`
        std::unique_ptr<QTextLayout> layout;  // made when the flow first reaches the segment
        double top = 0;
        double bottom = 0;
    };
    // One line as shown: the pieces of segments' lines that share it, at one baseline.
    struct Row {
        double top = 0;
        double bottom = 0;
        std::vector<std::pair<int, int>> parts;  // segment, line
    };
    // The layout in progress at one width: segments before `next` are laid out, rows before the
    // open `row` are final; the open row's lines are placed provisionally so they can be drawn.
    struct Flow {
        double width = -1;
        std::size_t next = 0;
        double x = 0;  // where the next segment continues the open row
        double y = 0;  // the bottom of the last finished row
        double extent = 0;
        Row row;
        bool wrapped = false;
        bool done = false;
    };

    void invalidate();
    void cut() const;
    bool progressive() const;
    double laidWidth() const;
    QTextLayout& segmentLayout(std::size_t s) const;
    void restart(double width) const;
    // Lays out up to `budget` more segments, stopping early once the finished rows reach `bottom`
    // or, for the natural-width probe, once a line has wrapped.
    void advance(std::size_t budget, double bottom, bool probe = false) const;
    void finishRow(bool provisional) const;
    // Lays the whole text out at the width.
    void layout(double width) const;
    // Lays out at least down to `bottom` at the width, within a bounded number of segments, and
    // leaves the rest to the following passes of the event loop.
    void layOutTo(double width, double bottom) const;
    void scheduleStep() const;
    // How far down the steps lay out: to the end, or for a very long text, a screen below what shows.
    double wantedBottom() const;
    void step();
    double flowHeight() const;
    double estimate(double width, double characters) const;
    double naturalWidth() const;
    int cursorAt(const QPointF& point) const;
    QString anchorAt(int position) const;

    QString text_;
    QFont font_;
    QColor color_;
    QVector<QTextLayout::FormatRange> formats_;
    bool wrap_ = true;
    double lineSpacing_ = 0;
    Qt::Alignment alignment_ = Qt::AlignLeft;
    mutable std::vector<Segment> segments_;
    mutable std::vector<Row> rows_;
    mutable bool cut_ = false;
    mutable Flow flow_;
    mutable std::vector<std::pair<int, int>> heights_;
    mutable std::optional<double> natural_;
    mutable int layouts_ = 0;
    mutable bool estimated_ = false;
    mutable bool stepScheduled_ = false;
    int anchor_ = -1;
    int cursor_ = -1;
    QPointF pressedAt_;
};

// Converted inline Markdown: the runs of `MarkdownStyle::attributed`, converted again when the
// appearance changes so their colours follow it.
class MarkdownTextLabel : public FormattedText {
    Q_OBJECT
public:
    MarkdownTextLabel(std::vector<MDInline> runs, MarkdownStyle style, double size, QFont::Weight weight,
                      KOVA::Color color, QWidget* parent = nullptr);
    // With the runs' text joined already (elsewhere, for a long text).
    MarkdownTextLabel(std::vector<MDInline> runs, JoinedText joined, MarkdownStyle style, double size,
                      QFont::Weight weight, KOVA::Color color, QWidget* parent = nullptr);

    std::vector<MarkdownRun> runs() const;
    QString plainText() const;

private:
    void rebuild();

    std::vector<MDInline> runs_;
    // Joined once: a change of appearance changes only the formats.
    JoinedText joined_;
    MarkdownStyle style_;
    double size_;
    QFont::Weight weight_;
    KOVA::Color color_;
};

}  // namespace kova
