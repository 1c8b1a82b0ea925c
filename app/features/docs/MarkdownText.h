#pragma once

#include "features/docs/MarkdownStyle.h"

#include <QLabel>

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

// Converted inline text: wrapped, selectable, links clickable. The text is converted again when
// the appearance changes, so its colours follow it.
class MarkdownTextLabel : public QLabel {
    Q_OBJECT
public:
    MarkdownTextLabel(std::vector<MDInline> runs, MarkdownStyle style, double size, QFont::Weight weight,
                      KOVA::Color color, QWidget* parent = nullptr);

    // Extra space between lines, in points (already scaled).
    void setLineSpacing(double points);
    // The text's runs, as formats (tests read link targets and fonts here).
    std::vector<MarkdownRun> runs() const;
    QString plainText() const;

private:
    void rebuild();

    std::vector<MDInline> runs_;
    MarkdownStyle style_;
    double size_;
    QFont::Weight weight_;
    KOVA::Color color_;
    double lineSpacing_ = 0;
};

}  // namespace kova
