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
// Painting draws only the segments inside the exposed area.
class FormattedText : public QWidget {
    Q_OBJECT
public:
    explicit FormattedText(QWidget* parent = nullptr);
    ~FormattedText() override;

    void setRuns(const std::vector<MarkdownRun>& runs, const QFont& font, const QColor& color);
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

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return wrap_; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Segment {
        int start = 0;
        int length = 0;
        std::unique_ptr<QTextLayout> layout;
        double top = 0;
        double bottom = 0;
    };
    // One line as shown: the pieces of segments' lines that share it, at one baseline.
    struct Row {
        double top = 0;
        double bottom = 0;
        std::vector<std::pair<int, int>> parts;  // segment, line
    };

    void invalidate();
    void cut() const;
    // Lays the text out at the width; with a limit, stops (leaving the layout incomplete) once a
    // line has wrapped, for the natural-width probe.
    void layout(double width, bool probe = false) const;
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
    mutable double laidWidth_ = -1;
    mutable double height_ = 0;
    mutable double laidExtent_ = 0;
    mutable std::vector<std::pair<int, int>> heights_;
    mutable std::optional<double> natural_;
    mutable int layouts_ = 0;
    mutable bool estimated_ = false;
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

    std::vector<MarkdownRun> runs() const;
    QString plainText() const;

private:
    void rebuild();

    std::vector<MDInline> runs_;
    MarkdownStyle style_;
    double size_;
    QFont::Weight weight_;
    KOVA::Color color_;
};

}  // namespace kova
