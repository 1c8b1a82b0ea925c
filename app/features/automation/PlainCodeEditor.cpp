/*
 * Wraps a plain text view as the studio's script editor. Edits and caret moves in the view go out
 * through the base class's callbacks, while the studio's own changes come in through reveal,
 * replaceAll, perform and sync. A flag raised during a non-undoable replacement keeps text the
 * studio supplied from being reported back to it as an edit. Lines and columns are 1-based at this
 * boundary and 0-based in Qt's text blocks.
 */
#include "features/automation/PlainCodeEditor.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>
#include <charconv>
#include <vector>

namespace kova {

namespace {

// Splits the text and drops empty pieces. A missing separator is read as the end of the text,
// which yields the last piece and then ends the loop: "a;;b" gives "a" and "b".
std::vector<std::string> pieces(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        const std::size_t end = std::min(text.find(separator, begin), text.size());
        if (end > begin) out.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return out;
}

// Accepts a number only when it fills the whole text. from_chars takes no leading plus, so one is
// skipped first: "+7" gives 7, while "+", "12x" and a value too large for int give nothing.
std::optional<int> decimal(const std::string& text) {
    int value = 0;
    const char* first = text.data();
    if (!text.empty() && text.front() == '+') ++first;
    const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || first == text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace

PlainCodeEditor::PlainCodeEditor(const QUuid& docID, const std::string& source)
    : CodeEditorController(docID, source) {
    view_ = new QPlainTextEdit;
    view_->setObjectName("automation-editor");
    view_->setAccessibleName("Script editor");
    // The text is set before the signals are connected, so the initial source is not reported as
    // an edit.
    view_->setPlainText(QString::fromStdString(source));
    QObject::connect(view_, &QPlainTextEdit::textChanged, view_, [this] {
        if (applyingExternalText_ || !onTextChange) return;
        onTextChange(view_->toPlainText().toStdString());
    });
    QObject::connect(view_, &QPlainTextEdit::cursorPositionChanged, view_, [this] {
        if (!onCaret) return;
        const QTextCursor cursor = view_->textCursor();
        // This editor resolves no dotted path, so it reports none with each position.
        onCaret(std::nullopt, cursor.blockNumber() + 1, cursor.positionInBlock() + 1);
    });
}

PlainCodeEditor::~PlainCodeEditor() {
    // A view placed in a screen is removed from it with its document.
    delete view_.data();
}

void PlainCodeEditor::reveal(int line, int column, bool select) {
    const std::optional<TextRange> range = rangeOfLine(line);
    if (!range) return;
    QTextCursor cursor(view_->document());
    // The column is kept within the line: on a line of 10 units, column 50 lands at offset 10, its
    // end, and column 0 at offset 0.
    cursor.setPosition(range->location + std::clamp(column - 1, 0, range->length));
    if (select) {
        view_->setTextCursor(cursor);
        view_->setFocus();
        view_->ensureCursorVisible();
    } else {
        const QTextCursor saved = view_->textCursor();
        view_->setTextCursor(cursor);
        view_->ensureCursorVisible();
        view_->setTextCursor(saved);
    }
}

std::optional<TextRange> PlainCodeEditor::rangeOfLine(int line) const {
    if (line < 1) return std::nullopt;
    const QTextBlock block = view_->document()->findBlockByNumber(line - 1);
    if (!block.isValid()) return std::nullopt;
    return TextRange{block.position(), std::max(block.length() - 1, 0)};
}

void PlainCodeEditor::replaceAll(const std::string& text, bool undoable) {
    // The line is read before the text changes, because replacing the text moves the caret.
    const int line = view_->textCursor().blockNumber() + 1;
    if (undoable) {
        QTextCursor cursor(view_->document());
        cursor.select(QTextCursor::Document);
        // Inserting over a full selection keeps the undo history, and the flag stays down so the
        // change reaches onTextChange.
        cursor.insertText(QString::fromStdString(text));
    } else {
        applyingExternalText_ = true;
        const bool undo = view_->document()->isUndoRedoEnabled();
        // Turning undo off also clears the existing history, so the user cannot undo back into the
        // replaced text. The earlier setting is restored afterwards.
        view_->document()->setUndoRedoEnabled(false);
        view_->setPlainText(QString::fromStdString(text));
        view_->document()->setUndoRedoEnabled(undo);
        applyingExternalText_ = false;
    }
    const int lines = view_->document()->blockCount();
    QTextCursor caret(view_->document()->findBlockByNumber(std::min(line, lines) - 1));
    view_->setTextCursor(caret);
}

void PlainCodeEditor::perform(const std::string& actions) {
    for (const std::string& piece : pieces(actions, ';')) {
        const std::size_t equals = piece.find('=');
        std::vector<std::string> parts;
        if (equals == std::string::npos) {
            parts.push_back(piece);
        } else {
            for (std::string part : {piece.substr(0, equals), piece.substr(equals + 1)})
                if (!part.empty()) parts.push_back(part);
        }
        if (parts.empty()) continue;
        const std::string& name = parts[0];
        const std::string argument = parts.size() > 1 ? parts[1] : "";
        if (name == "caret") {
            std::vector<int> numbers;
            for (const std::string& part : pieces(argument, ':'))
                if (const auto n = decimal(part)) numbers.push_back(*n);
            reveal(numbers.empty() ? 1 : numbers[0], numbers.size() > 1 ? numbers[1] : 1, true);
        } else if (name == "type") {
            // One insertion per character makes each a separate edit, reported as it would be when
            // typed.
            for (const QChar c : QString::fromStdString(argument)) view_->insertPlainText(QString(c));
        } else if (name == "return") {
            view_->insertPlainText("\n");
        }
        // Folding and completion belong to the full editor; here they change nothing.
    }
}

void PlainCodeEditor::sync(const std::string& source, const std::vector<Diagnostic>&, const std::set<int>&,
                           std::optional<int>) {
    // Equal text is left alone, since replacing it would reset the caret's column and the undo
    // history each time the studio returns the text it was just given.
    if (view_ && view_->toPlainText().toStdString() != source) replaceAll(source, false);
}

QWidget* PlainCodeEditor::widget() const {
    return view_;
}

}  // namespace kova
