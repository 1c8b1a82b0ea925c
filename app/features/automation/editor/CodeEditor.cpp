/*
 * Runs the text editor of one script: it keeps a plain copy of the document's text and derives the
 * line index, colours, bracket pairs, folds, marks and completion list from it. A change to the
 * document reaches contentsChanged, which compares it with the copy, moves folds and breakpoints
 * along and passes on to textDidChange; colouring ends in applySpans, which renews what depends on
 * the lexer. Changes the editor makes itself are fenced by flags: quiet_ for formats and
 * visibility, applyingExternalText_ for replaced text and silentChange_ for changes no listener
 * may hear of. Edits by the typing aids, the find bar and scripted actions must first pass the
 * limits in editRefusal.
 */
#include "features/automation/editor/CodeEditor.h"

#include "files/ScriptTextCap.h"

#include "design/ControlAccessibility.h"
#include "design/DesignTokens.h"
#include "features/automation/editor/CodeFindBar.h"
#include "features/automation/editor/CodeGutter.h"
#include "features/automation/editor/CodeHighlighter.h"
#include "features/automation/editor/CodeTextView.h"
#include "features/automation/editor/CompletionPopupView.h"
#include "script/compiler/ScriptCompiler.h"
#include "script/syntax/Lexer.h"
#include "script/tools/ToolText.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QThreadPool>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

namespace kova {

namespace {

// Long texts are lexed through this on a pool thread, so it must not touch the editor. The lexer
// gets a view into the local byte array, which has to live until the spans are returned.
std::vector<HighlightSpan> lex(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return Lexer::highlight(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

QColor withAlpha(const KOVA::Color& colour, double alpha) {
    QColor c = colour.current();
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

std::optional<std::string> utf8(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    return text->toStdString();
}

// Covers the text from the first position up to, but not including, the second: 4 and 5 mark the
// one character at 4. QTextCursor does not move to a position outside the document, so callers
// check their bounds first.
QTextEdit::ExtraSelection mark(QTextDocument* document, int from, int to, const QTextCharFormat& format) {
    QTextEdit::ExtraSelection selection;
    selection.cursor = QTextCursor(document);
    selection.cursor.setPosition(from);
    selection.cursor.setPosition(to, QTextCursor::KeepAnchor);
    selection.format = format;
    return selection;
}

// The editor area: lays the find bar over the text view and keeps the completion list placed
// when it is resized.
class EditorArea final : public QWidget {
public:
    explicit EditorArea(std::function<void()> resized) : resized_(std::move(resized)) {}

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (resized_) resized_();
    }

private:
    std::function<void()> resized_;
};

}  // namespace

CodeEditor::CodeEditor(const QUuid& docID, const std::string& source) : CodeEditorController(docID, source) {
    auto* area = new EditorArea([this] { placeCompletion(); });
    area->setObjectName("automation-editor-area");
    widget_ = area;
    auto* column = new QVBoxLayout(area);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    view_ = new CodeTextView(*this);
    findBar_ = new CodeFindBar(*view_);
    // The find bar gets the editor's limits as callbacks: the first judges one replacement at its
    // place, the second only the length a text would reach.
    findBar_->setGates(
        [this](int from, int removed, const QString& inserted) {
            return admits(from, removed, inserted, EditKind::replace);
        },
        [this](qsizetype units) { return admitsLength(units, EditKind::replace); });
    column->addWidget(findBar_);
    column->addWidget(view_, 1);

    QTextDocument* document = view_->document();
    document->setDocumentMargin(6);
    document->setDefaultFont(KOVA::systemFont(12.5, QFont::Normal, true));
    refusal_ = new QLabel(area);
    refusal_->setObjectName("automation-editor-too-large");
    refusal_->setWordWrap(true);
    refusal_->setContentsMargins(12, 8, 12, 8);
    refusal_->hide();
    column->insertWidget(0, refusal_);
    const bool refused = openRefusal(source).has_value();
    view_->setPlainText(refused ? QString()
                                : QString::fromStdString(ToolText::normalizedLineEndings(source)));
    // Has to follow the empty setPlainText above: refuse() then finds the document already empty
    // and skips its clearing step, which would use the highlighter and the gutter before they are
    // made.
    if (refused) refuse(source);
    highlighter_ = new CodeHighlighter(document);
    gutter_ = new CodeGutter(*this, *view_);
    view_->placeGutter();
    popup_ = new CompletionPopupView(*this, area);
    // Repaints through the highlighter, the gutter and the popup, so it can only be called once
    // all three exist.
    appearanceChanged();

    // Connected after the first text was set, so that loading it does not count as an edit. The
    // area is the context object of these connections, which therefore end when the widget is
    // deleted.
    QObject::connect(
        document, &QTextDocument::contentsChange, area,
        [this](int position, int removed, int added) { contentsChanged(position, removed, added); });
    QObject::connect(view_, &QPlainTextEdit::cursorPositionChanged, area, [this] { caretMoved(); });
    QObject::connect(view_, &QPlainTextEdit::updateRequest, area,
                     [this](const QRect&, int) { gutter_->update(); });
    QObject::connect(view_->verticalScrollBar(), &QScrollBar::valueChanged, area, [this] {
        // The list is placed in the widget's coordinates, so when the text scrolls away beneath
        // it, it has to be placed again.
        if (completion_) placeCompletion();
    });
    QObject::connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged,
                     area, [this] { appearanceChanged(); });
    // Takes over the initial text by hand, since no signal was connected when it was set, and
    // tells no listener about it.
    text_ = view_->toPlainText();
    textDidChange(false);
}

CodeEditor::~CodeEditor() {
    // The widget is ours even while a host shows it; a host only borrows it.
    delete widget_.data();
}

QPlainTextEdit* CodeEditor::textView() {
    return view_;
}

void CodeEditor::appearanceChanged() {
    QPalette palette = view_->palette();
    palette.setColor(QPalette::Base, KOVA::Palette::surface.current());
    palette.setColor(QPalette::Window, KOVA::Palette::surface.current());
    palette.setColor(QPalette::Text, KOVA::Palette::textPrimary.current());
    palette.setColor(QPalette::Highlight, withAlpha(KOVA::Palette::accent, 0.28));
    palette.setColor(QPalette::HighlightedText, KOVA::Palette::textPrimary.current());
    view_->setPalette(palette);
    // Starts from the application's whole palette, so that no colour of the previous appearance
    // stays behind, and then changes only the background.
    findBar_->setPalette(KOVA::applicationPalette(KOVA::currentAppearance()));
    QPalette barPalette = findBar_->palette();
    barPalette.setColor(QPalette::Window, KOVA::Palette::surfaceRaised.current());
    findBar_->setPalette(barPalette);
    // Recolouring alters formats, which the document can report as a change of its contents; the
    // flag keeps contentsChanged from looking at it.
    quiet_ = true;
    highlighter_->recolourAll();
    quiet_ = false;
    // Underlines and marks carry resolved colours and not tokens, so they have to be built again
    // for the new appearance.
    applyDiagnostics();
    refreshMarks();
    gutter_->update();
    popup_->update();
}

// ---- Text change pipeline

void CodeEditor::contentsChanged(int position, int removed, int added) {
    if (quiet_) return;
    QString now = view_->toPlainText();
    if (now.size() == text_.size() && now == text_) return;  // a layout-only change
    // Text replaced from outside is not compared piece by piece. Its folds are left to applySpans,
    // which drops those that no longer fit a bracket pair, and its breakpoints stay as they are
    // until sync sets them.
    if (!applyingExternalText_ && position >= 0 && position <= text_.size()) {
        // Qt may report a wider range than was edited; narrow it to what really changed.
        removed = std::min(removed, static_cast<int>(text_.size()) - position);
        added = std::min(added, static_cast<int>(now.size()) - position);
        // Trims equal characters from both ends. If "abcd" became "abXd" and Qt reports all 4
        // replaced, start moves to 2 and both ends move back to 3, leaving "c" replaced by "X" at
        // 2. Without this, folds and breakpoints in the unchanged part would count as edited.
        int start = position;
        int oldEnd = position + removed;
        int newEnd = position + added;
        while (start < oldEnd && start < newEnd && text_[start] == now[start]) ++start;
        while (oldEnd > start && newEnd > start && text_[oldEnd - 1] == now[newEnd - 1]) --oldEnd, --newEnd;
        const CodeText::Edit edit{start, oldEnd - start, text_.mid(start, oldEnd - start),
                                  now.mid(start, newEnd - start)};
        const std::vector<TextRange> before = folds_;
        folds_ = CodeText::foldsAfterEdit(folds_, edit);
        // The folds from before are handed over as well, because lines that only they were hiding
        // have to be shown again.
        if (folds_ != before) applyVisibility(before);
        // Relies on lines_ still describing the text before the edit, the one in which the
        // breakpoints' line numbers are counted; textDidChange replaces the index only afterwards.
        std::set<int> moved = CodeText::breakpointsAfterEdit(breakpoints_, lines_, edit);
        if (moved != breakpoints_) {
            breakpoints_ = std::move(moved);
            if (onBreakpointsChange) onBreakpointsChange(breakpoints_);
        }
    }
    // The copy is replaced last, since the comparison above needs the old text.
    text_ = std::move(now);
    textDidChange(!silentChange_);
}

// The line index comes first, because the colouring that follows also places diagnostics and
// marks, and these look lines up. The listener is called only once the index matches the new text.
void CodeEditor::textDidChange(bool notify) {
    lines_ = CodeText::LineIndex(text_);
    rehighlight();
    if (notify && onTextChange) onTextChange(text_.toStdString());
    gutter_->update();
    // An open list follows the new prefix, and closes if nothing fits it any more.
    if (completion_) updateCompletion(false);
}

// Static, as it counts answers whose editor is already gone. It changes only in the callback
// posted to the main thread, so a plain int is enough.
int CodeEditor::droppedColourings_ = 0;

// Each request takes a new number, and an answer counts only while its number is the latest: after
// two quick keystrokes with requests 7 and 8, the answer to 7 is dropped even if it arrives last.
void CodeEditor::rehighlight() {
    const std::uint64_t generation = ++generation_;
    // Short texts are coloured at once. The number was raised before this test, so an answer still
    // under way for an earlier, longer text is ignored too; a pending value of 0 means that
    // nothing is awaited.
    if (text_.size() < asyncThreshold) {
        pendingGeneration_ = 0;
        applySpans(lex(text_), text_.size());
        return;
    }
    pendingGeneration_ = generation;
    // The worker holds only its copy of the text; the answer comes back only while the editor's
    // widget (deleted with the editor, on the main thread) lives. Colours follow every keystroke,
    // so the lexing runs on Qt's shared pool rather than the model's three workers, where it
    // would wait behind listing reads and imports; the editor is made without a model anyway.
    const QString copy = text_;
    // Uses the editor through a bare pointer, so it may run only on the main thread and only after
    // the guard has been looked at.
    auto apply = [this, generation, length = copy.size()](const std::vector<HighlightSpan>& spans) {
        if (generation != generation_) return;  // a newer request is on its way
        pendingGeneration_ = 0;
        applySpans(spans, length);
    };
    QThreadPool::globalInstance()->start([guard = QPointer<QWidget>(widget_.data()), apply, copy] {
        std::vector<HighlightSpan> spans = lex(copy);
        QCoreApplication* app = QCoreApplication::instance();
        // Without an application object there is no main thread to post to, so the spans are
        // dropped.
        if (app == nullptr) return;
        // Posted to the application object, which outlives every editor; the widget is looked at
        // only there, on the main thread.
        QMetaObject::invokeMethod(
            app,
            [guard, apply, spans = std::move(spans)] {
                if (!guard) {
                    ++droppedColourings_;
                    return;
                }
                apply(spans);
            },
            Qt::QueuedConnection);
    });
}

void CodeEditor::applySpans(const std::vector<HighlightSpan>& spans, qsizetype length) {
    // Spans count positions in the text they were made from; laid over a text of another length
    // they would colour the wrong characters.
    if (length != text_.size()) return;
    ++appliedColourings_;
    std::vector<HighlightSpan> inside;
    inside.reserve(spans.size());
    // A span that runs past the end of the text is left out whole, not cut short.
    for (const HighlightSpan& span : spans)
        if (span.range.upperBound <= static_cast<std::size_t>(length)) inside.push_back(span);
    quiet_ = true;
    lastRecoloured_ = highlighter_->apply(inside);
    quiet_ = false;
    bracketPairs_ = CodeText::bracketPairs(text_, inside);
    // Needs the bracket pairs just renewed: a fold lasts only as long as the pair it belongs to,
    // so deleting a brace brings the hidden lines back.
    std::vector<TextRange> surviving = CodeText::survivingFolds(folds_, bracketPairs_);
    if (surviving != folds_) setFolds(std::move(surviving));
    applyDiagnostics();
    refreshMarks();
}

// ---- Diagnostics, marks and bands

void CodeEditor::applyDiagnostics() {
    diagnosticSelections_.clear();
    std::vector<const Diagnostic*> ordered;
    for (const Diagnostic& d : diagnostics_) ordered.push_back(&d);
    // Puts errors last and otherwise keeps the order. Later selections win where several overlap,
    // so an error's underline is not covered by that of a warning.
    std::stable_partition(ordered.begin(), ordered.end(),
                          [](const Diagnostic* d) { return d->severity != DiagnosticSeverity::error; });
    QTextDocument* document = view_->document();
    for (const Diagnostic* d : ordered) {
        const auto range = CodeText::diagnosticRange(text_, lines_, *d);
        // Diagnostics come in through sync and can lag behind the typing, so a range may end
        // beyond the present text; such a one is skipped until newer ones arrive.
        if (!range || range->location + range->length > text_.size()) continue;
        QTextCharFormat format;
        format.setUnderlineStyle(QTextCharFormat::WaveUnderline);
        format.setUnderlineColor(d->severity == DiagnosticSeverity::error ? KOVA::Palette::danger.current()
                                 : d->severity == DiagnosticSeverity::warning
                                     ? KOVA::Palette::warning.current()
                                     : KOVA::Palette::accentSecondary.current());
        diagnosticSelections_.append(
            mark(document, range->location, range->location + range->length, format));
    }
    refreshSelections();
    gutter_->update();
}

// Goes through all diagnostics without stopping, each hit replacing the one before, and errors
// come last. With a warning over 5 to 15 and an error over 8 to 12, offset 10 shows the error and
// offset 13 the warning.
QString CodeEditor::toolTipAt(int offset) const {
    QString tip;
    std::vector<const Diagnostic*> ordered;
    for (const Diagnostic& d : diagnostics_) ordered.push_back(&d);
    std::stable_partition(ordered.begin(), ordered.end(),
                          [](const Diagnostic* d) { return d->severity != DiagnosticSeverity::error; });
    for (const Diagnostic* d : ordered) {
        const auto range = CodeText::diagnosticRange(text_, lines_, *d);
        if (!range || offset < range->location || offset >= range->location + range->length) continue;
        QString name = QString::fromUtf8(toString(d->severity));
        if (!name.isEmpty()) name[0] = name[0].toUpper();
        tip = name + ": " + QString::fromStdString(d->message) + " [" + QString::fromStdString(d->code) + "]";
    }
    return tip;
}

void CodeEditor::refreshMarks() {
    markSelections_.clear();
    matchedBrackets_.clear();
    QTextDocument* document = view_->document();
    QTextCharFormat foldMark;
    foldMark.setBackground(withAlpha(KOVA::Palette::accentSecondary, 0.3));
    for (const TextRange& fold : folds_) {
        // A fold covers what lies between its braces, so the braces are the characters just before
        // its start and at its end. For a brace at 10, three characters and a closing brace, the
        // fold starts at 11, the end is 14, and 10 and 14 are marked.
        const int end = fold.location + fold.length;
        if (fold.location < 1 || end >= text_.size()) continue;
        markSelections_.append(mark(document, fold.location - 1, fold.location, foldMark));
        markSelections_.append(mark(document, end, end + 1, foldMark));
    }
    const QTextCursor cursor = view_->textCursor();
    if (!cursor.hasSelection()) {
        const int c = cursor.position();
        // Pairs that the caret touches from outside are tried first, then those it touches from
        // inside. For "(a)" at 0, positions 0 and 3 match here, 1 and 2 in the second search. In
        // "(())" a caret at 1 thus picks the inner pair.
        auto found = std::find_if(bracketPairs_.begin(), bracketPairs_.end(),
                                  [c](const auto& p) { return p.open == c || p.close == c - 1; });
        if (found == bracketPairs_.end())
            found = std::find_if(bracketPairs_.begin(), bracketPairs_.end(),
                                 [c](const auto& p) { return p.open == c - 1 || p.close == c; });
        // While a long text is being coloured, the pairs still belong to the text before it, so
        // the closing position is checked against the present length.
        if (found != bracketPairs_.end() && found->close < text_.size()) {
            matchedBrackets_ = {found->open, found->close};
            QTextCharFormat bracket;
            bracket.setBackground(withAlpha(KOVA::Palette::accent, 0.35));
            markSelections_.append(mark(document, found->open, found->open + 1, bracket));
            markSelections_.append(mark(document, found->close, found->close + 1, bracket));
        }
    }
    refreshSelections();
}

// setExtraSelections replaces the whole list, so every group is joined again each time. The order
// decides what wins where they overlap: the caret's line is lowest, then the paused line, the
// marks and the diagnostics.
void CodeEditor::refreshSelections() {
    QList<QTextEdit::ExtraSelection> all;
    const QTextCursor caret = view_->textCursor();
    if (!caret.hasSelection()) {
        QTextEdit::ExtraSelection band;
        band.cursor = caret;
        band.format.setBackground(withAlpha(KOVA::Palette::surfaceRaised, 0.7));
        band.format.setProperty(QTextFormat::FullWidthSelection, true);
        all.append(band);
    }
    if (pausedLine_) {
        if (const auto range = lines_.rangeOfLine(*pausedLine_)) {
            QTextEdit::ExtraSelection band;
            // A cursor without a selection, together with the full-width property, colours the
            // whole line and not just its characters.
            band.cursor = QTextCursor(view_->document());
            band.cursor.setPosition(range->location);
            band.format.setBackground(withAlpha(KOVA::Palette::warning, 0.22));
            band.format.setProperty(QTextFormat::FullWidthSelection, true);
            all.append(band);
        }
    }
    all.append(markSelections_);
    all.append(diagnosticSelections_);
    view_->setExtraSelections(all);
}

// ---- Selection, caret and hover

void CodeEditor::caretMoved() {
    const QTextCursor cursor = view_->textCursor();
    const int c = cursor.selectionStart();
    for (const TextRange& fold : folds_) {
        // Both comparisons are strict, so a caret right behind the opening brace or right before
        // the closing one leaves the fold shut.
        if (fold.location < c && c < fold.location + fold.length) {
            // Replaces folds_, the very vector this loop runs over, so the loop has to end right
            // after it.
            unfoldContaining(c);
            break;
        }
    }
    refreshMarks();
    gutter_->update();
    reportCaret();
    if (completion_) {
        if (cursor.hasSelection() ||
            !CodeText::caretKeepsCompletion(completion_->prefixRange, cursor.position()))
            closeCompletion();
    }
}

void CodeEditor::reportCaret() {
    const int c = view_->textCursor().selectionStart();
    if (onCaret) onCaret(utf8(pathAt(c)), lines_.lineAt(c), CodeText::columnAt(text_, lines_, c));
}

// Repeats the present caret and breakpoints to the listener, for instance one that was attached
// after they last changed. An empty set of breakpoints is not reported.
void CodeEditor::restate() {
    reportCaret();
    if (!breakpoints_.empty() && onBreakpointsChange) onBreakpointsChange(breakpoints_);
}

void CodeEditor::hover(std::optional<QString> path) {
    // The listener hears of changes only; moving off a path passes on a single empty value.
    if (path == lastHover_) return;
    lastHover_ = path;
    if (onHover) onHover(utf8(path));
}

void CodeEditor::reveal(int line, int column, bool select) {
    const auto range = lines_.rangeOfLine(line);
    if (!range) return;
    // Unfolds before anything is measured, as a hidden line has no place to scroll to.
    unfoldContaining(range->location);
    // Dereferenced without a check of its own, on the strength of the test above that the line
    // exists.
    const int offset = *CodeText::offsetOf(text_, lines_, line, column);
    QTextCursor cursor(view_->document());
    if (select) {
        cursor.setPosition(offset);
        view_->setTextCursor(cursor);
        view_->setFocus();
        view_->ensureCursorVisible();
    } else {
        const QTextCursor saved = view_->textCursor();
        const int scroll = view_->verticalScrollBar()->value();
        cursor.setPosition(range->location);
        const QRectF band = view_->lineRect(line);
        // A line that is already fully in view is not scrolled, so the text does not jump without
        // need.
        if (band.isEmpty() || band.top() < 0 || band.bottom() > view_->viewport()->height()) {
            // Scroll only; the caret stays where it is.
            const QSignalBlocker block(view_);
            // The caret goes to the line only so that ensureCursorVisible scrolls there, and is
            // then put back; with signals blocked, caretMoved does not hear of the detour. The
            // scroll position is set once more at the end, since restoring the caret may move the
            // view again.
            view_->setTextCursor(cursor);
            view_->ensureCursorVisible();
            const int wanted = view_->verticalScrollBar()->value();
            view_->setTextCursor(saved);
            view_->verticalScrollBar()->setValue(wanted);
        } else {
            view_->verticalScrollBar()->setValue(scroll);
        }
    }
}

// ---- Whole-text replacement and sync

bool CodeEditor::tooLarge(const std::string& source) { return !ScriptTextCap::fits(source); }

bool CodeEditor::hasOverlongLine(const std::string& source) { return ScriptTextCap::hasOverlongLine(source); }

// Counts in one pass the UTF-16 units of the line and the length of the present run of combining
// marks, and stops at the first one over its limit.
bool CodeEditor::hasOverlongLine(const QString& text) {
    qsizetype units = 0;
    qsizetype marks = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator) {
            // Every kind of line end starts the counts again; a CR followed by LF merely does so
            // twice.
            units = 0;
            marks = 0;
            continue;
        }
        // Marks are told by code point: a surrogate half is never a mark, its pair may be.
        char32_t code = c.unicode();
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            code = QChar::surrogateToUcs4(c, text[i + 1]);
            ++i;
            // Counts the second half of the pair here and the first half below, so a character
            // outside the basic plane adds two units to the line.
            ++units;
        }
        // Any character that is not a mark ends the run, so marks spread over many letters do not
        // add up.
        marks = QChar::isMark(code) ? marks + 1 : 0;
        if (++units > maxLineLength || marks > maxCombiningMarks) return true;
    }
    return false;
}

namespace {

// "Not pasted: " and the like: the refusal says which of the user's acts was not carried out.
QString notDone(CodeEditor::EditKind kind) {
    switch (kind) {
        case CodeEditor::EditKind::typing:
            return QStringLiteral("Not typed: ");
        case CodeEditor::EditKind::paste:
            return QStringLiteral("Not pasted: ");
        case CodeEditor::EditKind::drop:
            return QStringLiteral("Not dropped: ");
        case CodeEditor::EditKind::replace:
            return QStringLiteral("Not replaced: ");
        case CodeEditor::EditKind::deletion:
            return QStringLiteral("Not deleted: ");
    }
    return {};
}

QString sizeRefusal(CodeEditor::EditKind kind) {
    return notDone(kind) +
           QStringLiteral("the script would be larger than %1 KB.").arg(ScriptTextCap::maxBytes / 1024);
}

// The store's own words, begun in lower case after "Not pasted: ".
QString nulRefusal(CodeEditor::EditKind kind) {
    QString reason =
        QString::fromUtf8(ScriptTextCap::nulRefusal.data(), qsizetype(ScriptTextCap::nulRefusal.size()));
    // Relies on the refusal having at least one character.
    reason[0] = reason[0].toLower();
    return notDone(kind) + reason;
}

}  // namespace

// An empty answer means the source may be opened. The size is tested first, so the later scans see
// only texts within the cap.
std::optional<QString> CodeEditor::openRefusal(const std::string& source) {
    const QString keptUnchanged = QStringLiteral(" The editor does not open it; its text is kept unchanged.");
    if (tooLarge(source))
        return QString::fromUtf8(ScriptTextCap::refusal.data(), qsizetype(ScriptTextCap::refusal.size())) +
               keptUnchanged;
    if (ScriptTextCap::hasNul(source))
        return QString::fromUtf8(ScriptTextCap::nulRefusal.data(),
                                 qsizetype(ScriptTextCap::nulRefusal.size())) +
               keptUnchanged;
    if (hasOverlongLine(source)) return overlongLineRefusal();
    return std::nullopt;
}

std::optional<QString> CodeEditor::editRefusal(int from, int removed, const QString& inserted,
                                               EditKind kind) const {
    const int size = static_cast<int>(text_.size());
    // Forces the edit into the text before any arithmetic: in a text of 10, a removal of 5 at 12
    // becomes a removal of 0 at 10.
    from = std::clamp(from, 0, size);
    removed = std::clamp(removed, 0, size - from);
    // Every UTF-16 unit is at least one byte: a text that long is over the cap without counting.
    if (size - removed + inserted.size() > qsizetype(ScriptTextCap::maxBytes)) return sizeRefusal(kind);
    // The document holds LF only, so its UTF-8 size is what the cap counts; the inserted text is
    // counted as the document will hold it.
    const QByteArray insertedUtf8 = inserted.toUtf8();
    // Bytes before, less those removed, plus those inserted: replacing "ab" by "é" in a text of
    // 100 bytes leaves 100, as both take two bytes.
    const qsizetype bytes = text_.toUtf8().size() - QStringView(text_).mid(from, removed).toUtf8().size() +
                            qsizetype(ScriptTextCap::editorBytes(
                                std::string_view(insertedUtf8.constData(), std::size_t(insertedUtf8.size()))));
    if (bytes > qsizetype(ScriptTextCap::maxBytes)) return sizeRefusal(kind);
    if (inserted.contains(QChar(0))) return nulRefusal(kind);
    // Only the lines the edit touches can grow: from the start of the line where it begins to the
    // end of the line where it ends.
    const int lineStart = lines_.starts()[std::size_t(lines_.lineAt(from) - 1)];
    const auto lastLine = lines_.rangeOfLine(lines_.lineAt(from + removed));
    // The maximum keeps the line's end from falling before the edit's own end, which would make
    // the length taken below negative.
    const int lineEnd = lastLine ? std::max(lastLine->location + lastLine->length, from + removed) : size;
    // Puts together the touched lines as they would read after the edit. Removing a line break is
    // covered too: the text then holds both the line before it and the line after it, as one.
    const QString touched = QStringView(text_).mid(lineStart, from - lineStart).toString() + inserted +
                            QStringView(text_).mid(from + removed, lineEnd - from - removed).toString();
    if (hasOverlongLine(touched))
        return notDone(kind) +
               QStringLiteral(
                   "a line would be longer than %1 characters, or a character would carry more than %2 "
                   "accents.")
                   .arg(QLocale(QLocale::English).toString(maxLineLength))
                   .arg(maxCombiningMarks);
    return std::nullopt;
}

// A quick test in UTF-16 units, each of which takes at least one byte. Passing it only means the
// text is not certainly too large; the exact count in bytes is left to admits.
bool CodeEditor::admitsLength(qsizetype units, EditKind kind) {
    if (units <= qsizetype(ScriptTextCap::maxBytes)) return true;
    showRefusal(sizeRefusal(kind));
    return false;
}

void CodeEditor::showRefusal(const QString& refusal) {
    lastRefusal_ = refusal;
    QToolTip::showText(view_->viewport()->mapToGlobal(view_->cursorRect().bottomLeft()), refusal, view_->viewport());
    // Heard too: a screen reader reads no tooltip that nobody points at.
    announce(*view_, refusal);
}

// Shows the refusal as well as answering, so it belongs right before an edit that is really to be
// made; editRefusal answers the same question without showing anything.
bool CodeEditor::admits(int from, int removed, const QString& inserted, EditKind kind) {
    const std::optional<QString> refusal = editRefusal(from, removed, inserted, kind);
    if (!refusal) return true;
    showRefusal(*refusal);
    return false;
}

void CodeEditor::refuse(const std::string& source) {
    // The view shows nothing and takes no edits, so nothing is ever written back: the source
    // stays as it is wherever it is kept. A text this long would hold the window for seconds at
    // every layout of its longest line.
    refused_ = source;
    refusal_->setText(openRefusal(source).value_or(QString()));
    refusal_->show();
    view_->setReadOnly(true);
    if (!view_->document()->isEmpty()) {
        // With both flags set, emptying the view neither moves breakpoints nor reaches
        // onTextChange. Otherwise a listener would take the empty text for the user's own and
        // store it over the source that is to be kept.
        applyingExternalText_ = true;
        silentChange_ = true;
        // Setting the text on the document also clears the undo history, so undo cannot bring the
        // earlier text back into the refused view.
        view_->document()->setPlainText(QString());
        silentChange_ = false;
        applyingExternalText_ = false;
        text_.clear();
        textDidChange(false);
    }
}

QString CodeEditor::overlongLineRefusal() {
    return QStringLiteral("A line of this script is longer than %1 characters, or a character carries more than %2 "
                          "accents. The editor does not open it; its text is kept unchanged.")
        .arg(QLocale(QLocale::English).toString(maxLineLength))
        .arg(maxCombiningMarks);
}

// A source that cannot be opened leaves the editor refused, and an acceptable one ends that state.
// The undoable form is a single undo step and is reported to the listener; the other form is
// neither.
void CodeEditor::replaceAll(const std::string& source, bool undoable) {
    if (openRefusal(source)) {
        refuse(source);
        return;
    }
    if (refused_) {
        refused_.reset();
        refusal_->hide();
        view_->setReadOnly(false);
    }
    // The caret is remembered by its line, since an offset into the old text says little about the
    // new one.
    const int line = lines_.lineAt(view_->textCursor().selectionStart());
    const QString text = QString::fromStdString(ToolText::normalizedLineEndings(source));
    applyingExternalText_ = true;
    if (undoable) {
        QTextCursor cursor(view_->document());
        cursor.beginEditBlock();
        cursor.select(QTextCursor::Document);
        cursor.insertText(text);
        cursor.endEditBlock();
    } else {
        // Qt keeps no edit out of the undo history; a replacement that is not an edit of the
        // user's starts a fresh history instead.
        silentChange_ = true;
        view_->document()->setPlainText(text);
        silentChange_ = false;
    }
    applyingExternalText_ = false;
    // As a rule contentsChanged has already taken the new text over and there is nothing left to
    // do; if the two still differ, the copy is brought up to date here.
    if (QString now = view_->toPlainText(); text_ != now) {
        text_ = std::move(now);
        textDidChange(!silentChange_ && undoable);
    }
    const int target = std::min(line, lines_.lineCount());
    QTextCursor caret(view_->document());
    caret.setPosition(
        std::min(lines_.starts()[static_cast<std::size_t>(target - 1)], static_cast<int>(text_.size())));
    view_->setTextCursor(caret);
}

// Brings the editor into line with the state kept by the caller, touching only what differs. The
// text has to come first, as diagnostics, breakpoints and the paused line are all counted in its
// lines.
void CodeEditor::sync(const std::string& source, const std::vector<Diagnostic>& diagnostics,
                      const std::set<int>& breakpoints, std::optional<int> pausedLine) {
    // While a text is refused, text_ is empty, so the comparison is with the refused source;
    // otherwise each call would refuse it afresh. An open text is compared with its line endings
    // normalised as the document holds them, so a source with CRLF does not look changed every
    // time.
    if (refused_ ? *refused_ != source : QString::fromStdString(ToolText::normalizedLineEndings(source)) != text_)
        replaceAll(source, true);
    if (diagnostics != diagnostics_) {
        diagnostics_ = diagnostics;
        applyDiagnostics();
    }
    if (breakpoints != breakpoints_) {
        // onBreakpointsChange is not called here: the set came from the caller, who need not hear
        // it back.
        breakpoints_ = breakpoints;
        gutter_->update();
    }
    // The line is revealed only when it changes, so the user can scroll away while the script
    // stays paused there.
    if (pausedLine != pausedLine_) {
        pausedLine_ = pausedLine;
        refreshSelections();
        view_->viewport()->update();
        gutter_->update();
        if (pausedLine_) {
            if (const auto range = lines_.rangeOfLine(*pausedLine_)) {
                unfoldContaining(range->location);
                reveal(*pausedLine_, 1, false);
            }
        }
    }
}

// ---- Folds and breakpoints

std::optional<CodeText::BracketPair> CodeEditor::foldablePair(int line) const {
    return CodeText::foldablePair(text_, lines_, bracketPairs_, line);
}

bool CodeEditor::isFolded(int line) const {
    const auto pair = foldablePair(line);
    // Folds carry no number of their own: the one that begins right behind a pair's opening
    // bracket is that pair's fold.
    return pair && std::any_of(folds_.begin(), folds_.end(),
                               [&](const TextRange& f) { return f.location == pair->open + 1; });
}

void CodeEditor::toggleFold(int line) {
    const auto pair = foldablePair(line);
    if (!pair) return;
    std::vector<TextRange> folds = folds_;
    const auto existing = std::find_if(folds.begin(), folds.end(),
                                       [&](const TextRange& f) { return f.location == pair->open + 1; });
    if (existing != folds.end()) {
        folds.erase(existing);
    } else {
        const auto fold = CodeText::foldOf(*pair);
        if (!fold) return;
        const int end = fold->location + fold->length;
        // Folds that overlap the new one are dropped: folding 10 to 50 removes an earlier fold
        // from 20 to 30, which is then open when the outer one is unfolded.
        std::erase_if(folds, [&](const TextRange& f) {
            return f.location < end && fold->location < f.location + f.length;
        });
        folds.push_back(*fold);
        const QTextCursor cursor = view_->textCursor();
        const int s = cursor.selectionStart();
        const int e = cursor.selectionEnd();
        // The second test adds the one case the first misses: a caret without a selection right
        // behind the opening bracket, where both ends equal the fold's start. The caret moves in
        // front of the bracket, so that it is not left among hidden lines.
        if ((s < end && fold->location < e) || (fold->location <= s && s < end)) {
            QTextCursor caret(view_->document());
            caret.setPosition(pair->open);
            view_->setTextCursor(caret);
        }
    }
    setFolds(std::move(folds));
    refreshMarks();
}

void CodeEditor::unfoldContaining(int offset) {
    std::vector<TextRange> folds = folds_;
    // Includes the fold's start but not the closing bracket just behind it, so an offset on that
    // bracket leaves the fold shut.
    const auto removed = std::erase_if(folds, [offset](const TextRange& f) {
        return f.location <= offset && offset < f.location + f.length;
    });
    if (removed == 0) return;
    setFolds(std::move(folds));
    refreshMarks();
}

void CodeEditor::setFolds(std::vector<TextRange> folds) {
    const std::vector<TextRange> before = folds_;
    folds_ = std::move(folds);
    applyVisibility(before);
}

// Works out the hidden lines for the folds before and the folds now, and touches only the blocks
// on which the two differ.
void CodeEditor::applyVisibility(const std::vector<TextRange>& before) {
    // Qt hides whole blocks: a fold hides the lines strictly between its two brace lines.
    QTextDocument* document = view_->document();
    auto hiddenLines = [this](const std::vector<TextRange>& folds) {
        std::set<int> hidden;
        for (const TextRange& f : folds) {
            const int first = lines_.lineAt(f.location - 1) + 1;
            const int last = lines_.lineAt(f.location + f.length) - 1;
            for (int l = first; l <= last; ++l) hidden.insert(l);
        }
        return hidden;
    };
    // contentsChanged calls this while lines_ still describes the old text, although the new folds
    // already count in the new one. A fresh index is therefore swapped in for the calculation, and
    // the old one put back because moving the breakpoints still needs it.
    const CodeText::LineIndex current(view_->toPlainText());
    const CodeText::LineIndex saved = lines_;
    lines_ = current;
    const std::set<int> was = hiddenLines(before);
    const std::set<int> now = hiddenLines(folds_);
    lines_ = saved;
    // Marking blocks dirty below makes the document report changes, although no character has
    // changed; contentsChanged has to pass them over.
    quiet_ = true;
    for (int line : was) {
        if (now.count(line)) continue;
        QTextBlock block = document->findBlockByNumber(line - 1);
        if (!block.isValid()) continue;
        block.setVisible(true);
        // Changing a block's visibility does not lay the text out again by itself, so its range is
        // marked for layout.
        document->markContentsDirty(block.position(), block.length());
    }
    for (int line : now) {
        QTextBlock block = document->findBlockByNumber(line - 1);
        if (!block.isValid() || !block.isVisible()) continue;
        block.setVisible(false);
        document->markContentsDirty(block.position(), block.length());
    }
    quiet_ = false;
    view_->viewport()->update();
    gutter_->update();
}

void CodeEditor::toggleBreakpoint(int line) {
    // erase returns how many it removed, so 0 means the line had no breakpoint and gets one now.
    if (!breakpoints_.erase(line)) breakpoints_.insert(line);
    gutter_->update();
    if (onBreakpointsChange) onBreakpointsChange(breakpoints_);
}

// An error ends the search at once. A warning replaces anything lesser, and a lesser one counts
// only if nothing was found before it, so a note and a warning on one line give the warning in
// either order.
std::optional<DiagnosticSeverity> CodeEditor::severity(int line) const {
    std::optional<DiagnosticSeverity> worst;
    for (const Diagnostic& d : diagnostics_) {
        if (d.location.line != line) continue;
        if (d.severity == DiagnosticSeverity::error) return d.severity;
        if (d.severity == DiagnosticSeverity::warning || !worst) worst = d.severity;
    }
    return worst;
}

// ---- Completion

void CodeEditor::updateCompletion(bool force) {
    const QTextCursor cursor = view_->textCursor();
    // With text selected there is no single prefix to complete, so an open list is closed as well.
    if (cursor.hasSelection()) return closeCompletion();
    const int caret = cursor.position();
    const int start = CodeText::prefixStart(text_, caret);
    const QString prefix = text_.mid(start, caret - start);
    if (!CodeText::prefixOpens(prefix, force)) return closeCompletion();
    std::vector<Completion> items = Autocomplete::completions(prefix.toStdString(), declaredNames(), 40);
    if (items.empty()) return closeCompletion();
    int selected = 0;
    // Keeps the same suggestion selected while the list changes with the typing: if it moves from
    // place 3 to place 1, place 1 is selected. If it is gone, the selection returns to the first
    // entry.
    if (completion_ && !completion_->items.empty()) {
        const std::string& previous =
            completion_
                ->items[static_cast<std::size_t>(
                    std::min<int>(completion_->selected, static_cast<int>(completion_->items.size()) - 1))]
                .insert;
        const auto same = std::find_if(items.begin(), items.end(),
                                       [&](const Completion& c) { return c.insert == previous; });
        if (same != items.end()) selected = static_cast<int>(same - items.begin());
    }
    CompletionPopup popup;
    popup.items = std::move(items);
    popup.selected = selected;
    popup.prefixRange = {start, caret - start};
    completion_ = std::move(popup);
    placeCompletion();
}

void CodeEditor::placeCompletion() {
    // Without a completion there is nothing to place, but the popup is still refreshed so that it
    // follows the state.
    if (!completion_) {
        popup_->refresh();
        return;
    }
    QTextCursor at(view_->document());
    // Placed at the start of the prefix and not at the caret, so the list stands still while the
    // word grows. The position is limited to the text, which may have become shorter since.
    at.setPosition(std::min(completion_->prefixRange.location, static_cast<int>(text_.size())));
    const QRect rect = view_->cursorRect(at);
    // The popup is a child of the editor's area, so the position is carried over from the viewport
    // to that widget.
    const QPoint topLeft = view_->viewport()->mapTo(widget_, rect.topLeft());
    completion_->anchor = QPoint(topLeft.x(), topLeft.y() + rect.height());
    completion_->lineHeight = std::max(rect.height(), 14);
    popup_->refresh();
}

void CodeEditor::moveCompletion(int step) {
    if (!completion_) return;
    const int count = static_cast<int>(completion_->items.size());
    // Wraps round at both ends. In C++ the remainder of a negative number is negative, hence the
    // added count: with 5 entries, a step of -1 from 0 gives -1, then 4. updateCompletion stores
    // no empty list, so count is not 0.
    completion_->selected = ((completion_->selected + step) % count + count) % count;
    popup_->refresh();
}

void CodeEditor::closeCompletion() {
    if (!completion_) return;
    completion_.reset();
    popup_->refresh();
}

void CodeEditor::acceptCompletion(std::optional<int> index) {
    if (!completion_) return;
    // A copy, because closing discards the original. Closing comes before the edit, so that the
    // change of text does not work out the list anew.
    const CompletionPopup popup = *completion_;
    closeCompletion();
    const int count = static_cast<int>(popup.items.size());
    const int i = std::min(count - 1, index.value_or(popup.selected));
    const CodeText::Acceptance accepted =
        CodeText::acceptance(QString::fromStdString(popup.items[static_cast<std::size_t>(i)].insert));
    const int start = popup.prefixRange.location;
    const int caret = view_->textCursor().position();
    if (start > text_.size() || caret > text_.size()) return;
    // Replaces everything from the start of the prefix to the present caret. Accepting "play()" at
    // 10 with a caretBack of 1 puts the caret at 10 + 6 - 1 = 15, between the parentheses.
    applyReplacement({{start, std::max(caret - start, 0)},
                      accepted.text,
                      start + static_cast<int>(accepted.text.size()) - accepted.caretBack});
    view_->setFocus();
}

// ---- Edits of the typing aids and commands

void CodeEditor::applyReplacement(const CodeText::Replacement& replacement, EditKind kind) {
    if (!admits(replacement.range.location, replacement.range.length, replacement.text, kind)) return;
    QTextCursor cursor(view_->document());
    if (replacement.range.length == 0 && replacement.text.size() == 1) {
        // A plain typed character joins the typing before it in one undo step, as Qt's own
        // typing does.
        cursor.setPosition(replacement.range.location);
        cursor.insertText(replacement.text);
    } else if (replacement.range.length > 0 || !replacement.text.isEmpty()) {
        // The block makes removal and insertion one undo step.
        cursor.beginEditBlock();
        cursor.setPosition(replacement.range.location);
        cursor.setPosition(replacement.range.location + replacement.range.length, QTextCursor::KeepAnchor);
        cursor.insertText(replacement.text);
        cursor.endEditBlock();
    }
    // characterCount includes the closing paragraph separator, so the last valid position is one
    // less: an empty document counts 1 and allows only 0.
    cursor.setPosition(
        std::clamp(replacement.caret, 0, static_cast<int>(view_->document()->characterCount() - 1)));
    view_->setTextCursor(cursor);
}

void CodeEditor::sendCommand(EditorCommand command) {
    if (onCommand) onCommand(command);
}

void CodeEditor::perform(const std::string& actions) {
    for (const CodeText::Action& action : CodeText::parseActions(QString::fromStdString(actions))) {
        switch (action.kind) {
            case CodeText::Action::Kind::caret:
                reveal(action.line, action.column, true);
                break;
            case CodeText::Action::Kind::type: {
                // The typed text is one edit to the rules: refused whole, never cut where it
                // reaches a limit.
                const QTextCursor at = view_->textCursor();
                // A refusal ends the whole sequence, not only this action, since the later ones
                // would act on a text that lacks what was to be typed.
                if (!admits(at.selectionStart(), at.selectionEnd() - at.selectionStart(), action.text,
                            EditKind::typing))
                    return;
                // Character by character, a character being a whole code point: the two halves of
                // an emoji go in together, never as a lone half the text would have to replace.
                for (qsizetype at = 0; at < action.text.size();) {
                    const qsizetype units =
                        action.text[at].isHighSurrogate() && at + 1 < action.text.size() &&
                                action.text[at + 1].isLowSurrogate()
                            ? 2
                            : 1;
                    const QString typed = action.text.mid(at, units);
                    at += units;
                    // Read afresh for every character, because the replacement before it has moved
                    // the caret and may have inserted more than was typed.
                    const QTextCursor cursor = view_->textCursor();
                    if (cursor.hasSelection()) {
                        applyReplacement(
                            {{cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()},
                             typed,
                             cursor.selectionStart() + static_cast<int>(units)});
                    } else if (units == 1) {
                        // Can rely on text_ being current: the previous insertion ran
                        // contentsChanged before it returned.
                        applyReplacement(CodeText::typeCharacter(text_, cursor.position(), typed[0]));
                        if (typed[0] == u'.') updateCompletion(false);
                    } else {
                        applyReplacement({{cursor.position(), 0}, typed, cursor.position() + 2});
                    }
                }
                break;
            }
            case CodeText::Action::Kind::fold:
                toggleFold(action.line);
                break;
            case CodeText::Action::Kind::complete:
                updateCompletion(true);
                break;
            case CodeText::Action::Kind::newline:
                // With the list open, a new line accepts the selected suggestion and inserts no
                // line break.
                if (completion_) {
                    acceptCompletion();
                } else {
                    const QTextCursor cursor = view_->textCursor();
                    applyReplacement(
                        CodeText::newline(text_, cursor.selectionStart(), cursor.selectionEnd()));
                }
                break;
        }
    }
}

}  // namespace kova
