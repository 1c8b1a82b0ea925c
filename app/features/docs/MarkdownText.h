#pragma once

#include "features/docs/MarkdownStyle.h"

#include <QTextLayout>
#include <QWidget>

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

// Formatted runs laid out and drawn directly (one QTextLayout, no rich-text document): wrapped to
// the width or at their natural width, selectable with the mouse and copied with the copy key,
// links clickable. A chapter holds hundreds of these, so they stay light.
class FormattedText : public QWidget {
    Q_OBJECT
public:
    explicit FormattedText(QWidget* parent = nullptr);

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

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return wrap_; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layout(double width) const;
    int cursorAt(const QPointF& point) const;
    QString anchorAt(int position) const;

    QString text_;
    QFont font_;
    QColor color_;
    QVector<QTextLayout::FormatRange> formats_;
    bool wrap_ = true;
    double lineSpacing_ = 0;
    Qt::Alignment alignment_ = Qt::AlignLeft;
    mutable QTextLayout layout_;
    mutable double laidWidth_ = -1;
    mutable double height_ = 0;
    mutable double naturalWidth_ = 0;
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
