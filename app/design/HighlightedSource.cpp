#include "design/HighlightedSource.h"

#include "design/DesignTokens.h"
#include "design/ScriptHighlighter.h"

#include <QTextCursor>

#include <algorithm>

namespace kova {

namespace {
constexpr double fontSize = 12;
}  // namespace

HighlightedSource::HighlightedSource(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setFrameShape(QFrame::NoFrame);
    setFont(KOVA::Typeface::mono());
    // Nothing here is typed: the document keeps no undo history of the texts it was given.
    document()->setUndoRedoEnabled(false);
    refill();
    connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, this,
            &HighlightedSource::refill);
}

namespace {

// The text as the document holds it. A document turns CR LF into one paragraph break, so runs
// measured on the raw text would count one unit per line more than the document has, and a
// patch placed by them would land in the wrong place; with the breaks made LF first, run
// lengths and document positions agree. A lone CR is a paragraph break in the document too.
QString shownText(const QString& text) {
    if (!text.contains(QLatin1Char('\r'))) return text;
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

std::vector<HighlightedRun> colouredRuns(const QString& text) {
    // Comments are coloured only, never set in italics, in the source views.
    return ScriptHighlighter::attributed(shownText(text), fontSize, ScriptHighlighter::Comments::plain);
}

// Runs of one view share its size and (until the appearance changes, which refills the view)
// its colours, so the style stands for the format.
bool sameRun(const HighlightedRun& a, const HighlightedRun& b) { return a.style == b.style && a.text == b.text; }

}  // namespace

std::vector<HighlightedSource::RunHunk> HighlightedSource::differingRuns(const std::vector<HighlightedRun>& before,
                                                                         const std::vector<HighlightedRun>& after) {
    // How far ahead a difference looks for the runs to agree again, and how many runs in a row
    // must agree to count: enough for an edited value or line, and bounded, so a wholly new text
    // costs one pass and becomes one hunk.
    constexpr std::size_t reach = 48;
    constexpr std::size_t agreeing = 3;
    std::size_t oldEnd = before.size(), newEnd = after.size();
    while (oldEnd > 0 && newEnd > 0 && sameRun(before[oldEnd - 1], after[newEnd - 1])) --oldEnd, --newEnd;
    const auto agree = [&](std::size_t i, std::size_t j) {
        for (std::size_t k = 0; k < agreeing; ++k, ++i, ++j) {
            if (i == oldEnd || j == newEnd) return i == oldEnd && j == newEnd;
            if (!sameRun(before[i], after[j])) return false;
        }
        return true;
    };
    std::vector<RunHunk> hunks;
    std::size_t i = 0, j = 0;
    while (i < oldEnd || j < newEnd) {
        if (i < oldEnd && j < newEnd && sameRun(before[i], after[j])) {
            ++i, ++j;
            continue;
        }
        // The nearest place, by runs skipped on both sides, where the two agree again.
        RunHunk hunk{i, oldEnd, j, newEnd};
        bool found = false;
        for (std::size_t d = 1; d <= 2 * reach && !found; ++d) {
            for (std::size_t a = 0; a <= d && !found; ++a) {
                const std::size_t oi = i + a, nj = j + (d - a);
                if (oi > oldEnd || nj > newEnd) continue;
                if ((oi == oldEnd && nj == newEnd) || (oi < oldEnd && nj < newEnd && agree(oi, nj))) {
                    hunk.oldTo = oi;
                    hunk.newTo = nj;
                    found = true;
                }
            }
        }
        hunks.push_back(hunk);
        i = hunk.oldTo;
        j = hunk.newTo;
    }
    return hunks;
}

void HighlightedSource::setSource(const QString& text) {
    if (text == source_ && !document()->isEmpty()) return;
    source_ = text;
    if (runs_.empty()) {
        refill();
        return;
    }
    // Only the runs that differ from the shown ones are rewritten, hunk by hunk, so two versions
    // that differ here and there lay out only the lines around each difference. The result
    // equals a fresh view of the text because the runs and the document measure the same text.
    std::vector<HighlightedRun> runs = colouredRuns(source_);
    const std::vector<RunHunk> hunks = differingRuns(runs_, runs);
    std::vector<qsizetype> oldStart(runs_.size() + 1, 0);
    for (std::size_t i = 0; i < runs_.size(); ++i) oldStart[i + 1] = oldStart[i] + runs_[i].text.size();
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    // From the last hunk back, so the positions of the earlier ones still hold.
    for (auto hunk = hunks.rbegin(); hunk != hunks.rend(); ++hunk) {
        cursor.setPosition(static_cast<int>(oldStart[hunk->oldFrom]));
        cursor.setPosition(static_cast<int>(oldStart[hunk->oldTo]), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        for (std::size_t i = hunk->newFrom; i < hunk->newTo; ++i) cursor.insertText(runs[i].text, runs[i].format);
    }
    cursor.endEditBlock();
    runs_ = std::move(runs);
}

void HighlightedSource::refill() {
    QPalette p = palette();
    p.setColor(QPalette::Base, KOVA::Palette::surface.current());
    p.setColor(QPalette::Text, KOVA::Palette::textPrimary.current());
    setPalette(p);
    runs_ = colouredRuns(source_);
    document()->clear();
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    for (const HighlightedRun& run : runs_) cursor.insertText(run.text, run.format);
    cursor.endEditBlock();
}

}  // namespace kova

#include "moc_HighlightedSource.cpp"
