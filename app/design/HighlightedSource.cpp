#include "design/HighlightedSource.h"

#include "design/DesignTokens.h"
#include "design/ScriptHighlighter.h"

#include <QTextCursor>

#include <algorithm>

namespace kova {

namespace {
constexpr double fontSize = 12;
}  // namespace

HighlightedSource::HighlightedSource(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setFrameShape(QFrame::NoFrame);
    setFont(KOVA::Typeface::mono());
    refill();
    connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, this,
            &HighlightedSource::refill);
}

void HighlightedSource::setSource(const QString& text) {
    if (text == source_ && !document()->isEmpty()) return;
    source_ = text;
    if (runs_.empty()) {
        refill();
        return;
    }
    std::vector<HighlightedRun> runs = ScriptHighlighter::attributed(source_, fontSize);
    const auto same = [](const HighlightedRun& a, const HighlightedRun& b) {
        return a.text == b.text && a.format == b.format;
    };
    const std::size_t shared = std::min(runs.size(), runs_.size());
    std::size_t head = 0;
    qsizetype from = 0;
    while (head < shared && same(runs[head], runs_[head])) from += runs[head++].text.size();
    std::size_t tail = 0;
    qsizetype oldTail = 0;
    while (tail < shared - head && same(runs[runs.size() - 1 - tail], runs_[runs_.size() - 1 - tail]))
        oldTail += runs_[runs_.size() - 1 - tail++].text.size();
    qsizetype oldLength = 0;
    for (const HighlightedRun& run : runs_) oldLength += run.text.size();
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.setPosition(static_cast<int>(from));
    cursor.setPosition(static_cast<int>(oldLength - oldTail), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    for (std::size_t i = head; i < runs.size() - tail; ++i) cursor.insertText(runs[i].text, runs[i].format);
    cursor.endEditBlock();
    runs_ = std::move(runs);
}

void HighlightedSource::refill() {
    QPalette p = palette();
    p.setColor(QPalette::Base, KOVA::Palette::surface.current());
    p.setColor(QPalette::Text, KOVA::Palette::textPrimary.current());
    setPalette(p);
    runs_ = ScriptHighlighter::attributed(source_, fontSize);
    document()->clear();
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    for (const HighlightedRun& run : runs_) cursor.insertText(run.text, run.format);
    cursor.endEditBlock();
}

}  // namespace kova

#include "moc_HighlightedSource.cpp"
