#include "features/docs/MarkdownText.h"

#include <QDesktopServices>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace kova {

void openMarkdownLink(QWidget* from, const QUrl& url) {
    for (QWidget* w = from; w != nullptr; w = w->parentWidget()) {
        if (auto* handler = dynamic_cast<MarkdownLinkHandler*>(w)) {
            if (handler->handleLink(url)) return;
            break;
        }
    }
    QDesktopServices::openUrl(url);
}

MarkdownTextLabel::MarkdownTextLabel(std::vector<MDInline> runs, MarkdownStyle style, double size,
                                     QFont::Weight weight, KOVA::Color color, QWidget* parent)
    : QLabel(parent), runs_(std::move(runs)), style_(std::move(style)), size_(size), weight_(weight), color_(color) {
    setTextFormat(Qt::RichText);
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    setOpenExternalLinks(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    connect(this, &QLabel::linkActivated, this, [this](const QString& link) { openMarkdownLink(this, QUrl(link)); });
    connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, this,
            &MarkdownTextLabel::rebuild);
    setAccessibleName(plainText());
    rebuild();
}

void MarkdownTextLabel::setLineSpacing(double points) {
    lineSpacing_ = points;
    rebuild();
}

std::vector<MarkdownRun> MarkdownTextLabel::runs() const { return style_.attributed(runs_, size_, weight_, color_); }

QString MarkdownTextLabel::plainText() const { return QString::fromStdString(kova::plainText(runs_)); }

void MarkdownTextLabel::rebuild() {
    QTextDocument document;
    QTextCursor cursor(&document);
    if (lineSpacing_ > 0) {
        QTextBlockFormat block;
        block.setLineHeight(lineSpacing_, QTextBlockFormat::LineDistanceHeight);
        cursor.setBlockFormat(block);
    }
    QTextCharFormat base;
    base.setFont(KOVA::systemFont(size_ * style_.scale, weight_));
    base.setForeground(color_.current());
    cursor.setCharFormat(base);
    style_.insert(cursor, runs_, size_, weight_, color_);
    // A label's own font sizes the empty text's line and the selection.
    setFont(KOVA::systemFont(size_ * style_.scale, weight_));
    setText(document.toHtml());
}

}  // namespace kova
