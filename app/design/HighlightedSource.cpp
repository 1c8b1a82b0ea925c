#include "design/HighlightedSource.h"

#include "design/DesignTokens.h"
#include "design/ScriptHighlighter.h"

#include <QElapsedTimer>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace kova {

namespace {
constexpr double fontSize = 12;
// The longest the view spends putting text in at one pass of the event loop.
constexpr qint64 fillStepMs = 8;
// More new runs than this are not patched in at once (well over the frame for a long text).
constexpr std::size_t wholeRewrite = 2048;
}  // namespace

HighlightedSource::HighlightedSource(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setFrameShape(QFrame::NoFrame);
    setFont(KOVA::Typeface::mono());
    // Nothing here is typed: the document keeps no undo history of the texts it was given.
    document()->setUndoRedoEnabled(false);
    fill_ = new QTimer(this);
    fill_->setSingleShot(true);
    fill_->setInterval(0);
    connect(fill_, &QTimer::timeout, this, &HighlightedSource::fillSome);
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

// Comments are coloured only, never set in italics, in the source views.
void giveFormats(std::vector<HighlightedRun>& runs) {
    const auto formats = ScriptHighlighter::formats(fontSize, ScriptHighlighter::Comments::plain);
    for (HighlightedRun& run : runs) run.format = formats[run.style];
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

HighlightedSource::Coloured HighlightedSource::colour(const QString& text) {
    return {text, ScriptHighlighter::styledRuns(shownText(text))};
}

void HighlightedSource::setSource(const QString& text) {
    const std::uint64_t generation = ++generation_;
    pending_ = false;
    if (text == source_ && !document()->isEmpty()) return;
    if (background_ && text.size() >= backgroundLength) {
        pending_ = true;
        const bool submitted = background_(
            this, [text] { return colour(text); },
            [this, generation](Coloured coloured) {
                if (generation != generation_) return;  // a newer text was given meanwhile
                pending_ = false;
                showColoured(std::move(coloured));
            });
        if (submitted) return;
        pending_ = false;
    }
    showColoured(colour(text));
}

void HighlightedSource::setSource(Coloured coloured) {
    ++generation_;
    pending_ = false;
    if (coloured.text == source_ && !document()->isEmpty()) return;
    showColoured(std::move(coloured));
}

void HighlightedSource::showColoured(Coloured coloured) {
    source_ = std::move(coloured.text);
    std::vector<HighlightedRun> runs = std::move(coloured.runs);
    giveFormats(runs);
    if (runs_.empty() || filled_ < runs_.size()) {
        runs_ = std::move(runs);
        refill();
        return;
    }
    // Only the runs that differ from the shown ones are rewritten, hunk by hunk, so two versions
    // that differ here and there lay out only the lines around each difference. The result
    // equals a fresh view of the text because the runs and the document measure the same text.
    const std::vector<RunHunk> hunks = differingRuns(runs_, runs);
    // A text mostly new is put in afresh, a few milliseconds at a time, as a first one is.
    std::size_t rewritten = 0;
    for (const RunHunk& hunk : hunks) rewritten += hunk.newTo - hunk.newFrom;
    if (rewritten > wholeRewrite) {
        runs_ = std::move(runs);
        refill();
        return;
    }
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
    // The document was whole before the patch and holds every new run after it.
    filled_ = runs_.size();
}

void HighlightedSource::refill() {
    QPalette p = palette();
    p.setColor(QPalette::Base, KOVA::Palette::surface.current());
    p.setColor(QPalette::Text, KOVA::Palette::textPrimary.current());
    setPalette(p);
    // The runs keep their styles through a change of appearance: only their formats change.
    giveFormats(runs_);
    document()->clear();
    filled_ = 0;
    fillSome();
}

void HighlightedSource::fillSome() {
    QElapsedTimer spent;
    spent.start();
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    while (filled_ < runs_.size()) {
        cursor.insertText(runs_[filled_].text, runs_[filled_].format);
        ++filled_;
        if (filled_ % 64 == 0 && spent.elapsed() >= fillStepMs) break;
    }
    cursor.endEditBlock();
    if (filled_ < runs_.size()) fill_->start();
}

}  // namespace kova

#include "moc_HighlightedSource.cpp"
