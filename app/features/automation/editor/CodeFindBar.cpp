/*
 * Searches and replaces directly on the text view's own cursor and document: the current match is
 * the view's selection, and no list of matches is kept. Typing, the buttons and Return all lead to
 * findFrom, which moves that selection; replacing one match acts on the selection and then steps
 * on. A replacement is first offered to the gates installed with setGates, and goes straight
 * through when there are none. The match count is worked out afresh from the whole text whenever
 * it is refreshed.
 */
#include "features/automation/editor/CodeFindBar.h"

#include "design/DesignTokens.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

namespace kova {

namespace {
// One rule for counting, finding and replacing, the text finder's: letters match whatever their
// case. QTextDocument::find without FindCaseSensitively follows it too.
constexpr Qt::CaseSensitivity matchCase = Qt::CaseInsensitive;
}  // namespace

CodeFindBar::CodeFindBar(QPlainTextEdit& view, QWidget* parent) : QWidget(parent), view_(view) {
    setObjectName("automation-editor-findbar");
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 4, 8, 4);
    column->setSpacing(4);

    auto* findRow = new QHBoxLayout;
    field_ = new QLineEdit;
    field_->setObjectName("automation-editor-find");
    field_->setPlaceholderText("Find");
    field_->setClearButtonEnabled(true);
    count_ = new QLabel;
    count_->setObjectName("automation-editor-find-count");
    count_->setMinimumWidth(70);
    auto* previous = new QPushButton("Previous");
    auto* next = new QPushButton("Next");
    auto* done = new QPushButton("Done");
    findRow->addWidget(field_, 1);
    findRow->addWidget(count_);
    findRow->addWidget(previous);
    findRow->addWidget(next);
    findRow->addWidget(done);
    column->addLayout(findRow);

    replaceRow_ = new QWidget;
    auto* replaceLayout = new QHBoxLayout(replaceRow_);
    replaceLayout->setContentsMargins(0, 0, 0, 0);
    replacement_ = new QLineEdit;
    replacement_->setObjectName("automation-editor-replace");
    replacement_->setPlaceholderText("Replace");
    auto* replaceOne = new QPushButton("Replace");
    auto* replaceEvery = new QPushButton("All");
    replaceLayout->addWidget(replacement_, 1);
    replaceLayout->addWidget(replaceOne);
    replaceLayout->addWidget(replaceEvery);
    column->addWidget(replaceRow_);

    // textEdited reports the user's edits and not setText, so showFind can fill the field without
    // moving the selection. Searching from the selection's start, not its end, lets a match grow
    // in place: with "fo" selected, typing another "o" can select "foo" at the same spot.
    connect(field_, &QLineEdit::textEdited, this, [this] {
        findFrom(view_.textCursor().selectionStart(), true);
        updateCount();
    });
    connect(previous, &QPushButton::clicked, this, [this] { findNext(false); });
    connect(next, &QPushButton::clicked, this, [this] { findNext(true); });
    connect(done, &QPushButton::clicked, this, [this] {
        hide();
        view_.setFocus();
    });
    connect(replaceOne, &QPushButton::clicked, this, &CodeFindBar::replaceCurrent);
    connect(replaceEvery, &QPushButton::clicked, this, &CodeFindBar::replaceAll);
    // Both fields hand their key presses to eventFilter first, so Escape closes the bar from
    // either one.
    field_->installEventFilter(this);
    replacement_->installEventFilter(this);
    hide();
}

void CodeFindBar::showFind(bool withReplace) {
    replaceRow_->setVisible(withReplace);
    const QString selected = view_.textCursor().selectedText();
    // selectedText marks line breaks with the paragraph separator. A selection across lines is not
    // taken as the needle, and the previous one stays.
    if (!selected.isEmpty() && !selected.contains(QChar::ParagraphSeparator)) field_->setText(selected);
    show();
    field_->setFocus();
    field_->selectAll();
    updateCount();
}

bool CodeFindBar::findFrom(int position, bool forward) {
    const QString needle = field_->text();
    if (needle.isEmpty()) return false;
    QTextDocument* document = view_.document();
    const QTextDocument::FindFlags flags = forward ? QTextDocument::FindFlags() : QTextDocument::FindBackward;
    QTextCursor found = document->find(needle, position, flags);
    // Wraps around: forward starts again at 0, backward from the document's end. With a single
    // match this selects the same one again, and the view is left alone only when the document
    // holds none.
    if (found.isNull()) found = document->find(needle, forward ? 0 : document->characterCount(), flags);
    if (found.isNull()) return false;
    view_.setTextCursor(found);
    view_.ensureCursorVisible();
    return true;
}

bool CodeFindBar::findNext(bool forward) {
    const QTextCursor cursor = view_.textCursor();
    // Starting at the far edge of the selection in the search direction keeps the current match
    // from being found again before the others.
    return findFrom(forward ? cursor.selectionEnd() : cursor.selectionStart(), forward);
}

void CodeFindBar::replaceCurrent() {
    QTextCursor cursor = view_.textCursor();
    // Without a selection that equals the needle, ignoring case, nothing is replaced and the call
    // just moves to the next match.
    if (cursor.hasSelection() && cursor.selectedText().compare(field_->text(), matchCase) == 0) {
        // A refusal returns before findNext, so the refused match stays selected.
        if (gate_ && !gate_(cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart(),
                            replacement_->text()))
            return;
        cursor.insertText(replacement_->text());
    }
    findNext(true);
    updateCount();
}

void CodeFindBar::replaceAll() {
    const QString needle = field_->text();
    if (needle.isEmpty()) return;
    QTextDocument* document = view_.document();
    if (gate_) {
        // The span from the first match to the end of the last, replaced as the loop below will
        // replace it: one check of the lines it touches and of the size it comes to.
        const QString text = view_.toPlainText();
        const qsizetype first = text.indexOf(needle, 0, matchCase);
        if (first < 0) return updateCount();
        // In "xabyabz" with the needle "ab", first is 1 and last is 4 + 2 = 6, so the gate is
        // asked about one edit of 5 units at 1.
        const qsizetype last = text.lastIndexOf(needle, -1, matchCase) + needle.size();
        // A result that is too long whatever it holds is refused before it is built.
        const qsizetype matches = text.count(needle, matchCase);
        // Arithmetic alone gives the size: 100 units with 3 matches of "ab" replaced by "abcd"
        // come to 100 + 3 * (4 - 2) = 106.
        if (lengthGate_ && !lengthGate_(text.size() + matches * (replacement_->text().size() - needle.size())))
            return;
        QString span = text.mid(first, last - first);
        span.replace(needle, replacement_->text(), matchCase);
        if (!gate_(int(first), int(last - first), span)) return;
    }
    QTextCursor edit(document);
    // The edit block makes all the insertions a single undo step, though other cursors make them.
    edit.beginEditBlock();
    // After insertText the cursor stands behind the new text, so the search goes on from there.
    // Replacing "a" by "aa" therefore ends instead of matching its own output.
    for (QTextCursor found = document->find(needle, 0); !found.isNull();
         found = document->find(needle, found.selectionEnd()))
        found.insertText(replacement_->text());
    edit.endEditBlock();
    updateCount();
}

void CodeFindBar::updateCount() {
    const QString needle = field_->text();
    if (needle.isEmpty()) {
        count_->clear();
        return;
    }
    const qsizetype n = view_.toPlainText().count(needle, matchCase);
    count_->setText(n == 1 ? QStringLiteral("1 match") : QStringLiteral("%1 matches").arg(n));
}

bool CodeFindBar::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            hide();
            view_.setFocus();
            return true;
        }
        // Return steps only from the find field; in the replacement field it goes on to the field
        // itself.
        if (watched == field_ && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            findNext(!(key->modifiers() & Qt::ShiftModifier));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace kova
