#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QThreadPool>
#include <QVBoxLayout>

#include "ScreenTestSupport.h"
#include "design/DesignTokens.h"
#include "features/automation/editor/CodeEditor.h"
#include "features/automation/editor/CodeFindBar.h"
#include "features/automation/editor/CodeTextView.h"
#include "features/automation/editor/CompletionPopupView.h"
#include "features/automation/editor/ScriptEditorView.h"
#include "files/ScriptTextCap.h"
#include "support/HangLimit.h"
#include "support/Announced.h"

#include <functional>

namespace kova {
namespace {

// A window holding an editor host (and a field to take the focus away), shown and active.
struct EditorWindow {
    QWidget window;
    ScriptEditorView* host = nullptr;
    QLineEdit* other = nullptr;
    std::unique_ptr<CodeEditor> editor;

    explicit EditorWindow(const std::string& source, QSize size = QSize(700, 400)) {
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        other = new QLineEdit;
        column->addWidget(other);
        host = new ScriptEditorView;
        column->addWidget(host, 1);
        window.resize(size);
        editor = std::make_unique<CodeEditor>(QUuid::createUuid(), source);
        host->update(*editor, source, {}, {}, std::nullopt);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window, test::hangLimitMs()));
        QApplication::setActiveWindow(&window);
        view()->setFocus();
        QApplication::processEvents();
    }
    ~EditorWindow() { host->show(nullptr); }

    CodeTextView* view() { return window.findChild<CodeTextView*>("automation-editor"); }
    void caret(int offset) {
        QTextCursor c = view()->textCursor();
        c.setPosition(offset);
        view()->setTextCursor(c);
    }
    int caret() { return view()->textCursor().position(); }
    QString text() { return editor->textView()->toPlainText(); }
};

Diagnostic diagnostic(DiagnosticSeverity severity, int line, int column, int length,
                      const char* code = "E-SYNTAX") {
    return Diagnostic(severity, code, "Something is wrong here.", SourceLocation{line, column}, length);
}

TEST(CodeEditorTests, TypingAidsThroughTheKeyboard) {
    struct Case {
        const char* text;
        int caret;
        std::vector<std::pair<int, QString>> keys;  // key with text, or 0 with a text to type
        const char* after;
        int caretAfter;
    };
    const Case cases[] = {
        {"x", 0, {{0, "("}}, "(x", 1},
        {"a b", 1, {{0, "("}}, "a() b", 2},
        {"word", 4, {{0, "\""}}, "word\"", 5},
        {"( )", 1, {{0, "\""}}, "(\"\" )", 2},
        {"", 0, {{0, "(x)"}}, "(x)", 3},  // the ")" is typed over
        {"      ", 6, {{0, "}"}}, "  }", 3},
        {"   ", 3, {{0, "}"}}, "}", 1},
        {"    if x {}", 10, {{Qt::Key_Return, ""}}, "    if x {\n        \n    }", 19},
        {"abcdefgh", 0, {{Qt::Key_Tab, ""}}, "    abcdefgh", 4},
        {"abcdefgh", 1, {{Qt::Key_Tab, ""}}, "a   bcdefgh", 4},
        {"abcdefgh", 3, {{Qt::Key_Tab, ""}}, "abc defgh", 4},
        {"abcdefgh", 4, {{Qt::Key_Tab, ""}}, "abcd    efgh", 8},
        {"      x", 7, {{Qt::Key_Backtab, ""}}, "  x", 3},
        {"f()", 2, {{Qt::Key_Backspace, ""}}, "f", 1},
        {"(x", 1, {{Qt::Key_Backspace, ""}}, "x", 0},
    };
    for (const Case& c : cases) {
        EditorWindow w(c.text);
        w.caret(c.caret);
        for (const auto& [key, typed] : c.keys) {
            if (key == 0) {
                QTest::keyClicks(w.view(), typed);
            } else {
                QTest::keyClick(w.view(), static_cast<Qt::Key>(key));
            }
        }
        EXPECT_EQ(w.text(), QString(c.after)) << c.text;
        if (c.keys.front().first != Qt::Key_Backtab) {
            EXPECT_EQ(w.caret(), c.caretAfter) << c.text;
        }
        // Every aid is one undoable edit: undoing all of them restores the text.
        while (w.view()->document()->isUndoAvailable()) w.view()->undo();
        EXPECT_EQ(w.text(), QString(c.text)) << c.text;
    }
}

TEST(CodeEditorTests, DecorationNeverEntersTheUndoStackAndWholeTextEditsAreOneStep) {
    EditorWindow w("let a = 1\nfn f() {\n    a\n}\nlet b = \"s\"\n");
    QTextDocument* document = w.view()->document();
    w.editor->sync(w.text().toStdString(),
                   {diagnostic(DiagnosticSeverity::warning, 1, 5, 1, "W-UNUSED"),
                    diagnostic(DiagnosticSeverity::error, 3, 5, 1)},
                   {1}, 3);
    w.editor->toggleFold(2);
    w.caret(8);
    w.editor->appearanceChanged();
    QApplication::processEvents();
    EXPECT_FALSE(document->isUndoAvailable());
    EXPECT_EQ(w.editor->toolTipAt(4), "Warning: Something is wrong here. [W-UNUSED]");
    EXPECT_TRUE(w.editor->toolTipAt(0).isEmpty());

    // A one-character sync and a format are one undo step each and keep the caret's line.
    w.editor->unfoldContaining(12);
    w.caret(w.editor->rangeOfLine(3)->location + 2);
    std::string changed = w.text().toStdString();
    changed[0] = 'L';
    std::vector<std::string> reported;
    w.editor->onTextChange = [&](const std::string& t) { reported.push_back(t); };
    const QString original = w.text();
    w.editor->sync(changed, {}, {1}, std::nullopt);
    EXPECT_EQ(w.editor->lineAt(w.caret()), 3);
    EXPECT_EQ(reported.size(), 1u);
    w.editor->replaceAll("let a = 1\nfn f() {\n  a\n}\n", true);
    EXPECT_EQ(w.editor->lineAt(w.caret()), 3);
    w.view()->undo();
    EXPECT_EQ(w.text().toStdString(), changed);
    // sync with unchanged values changes nothing.
    reported.clear();
    w.editor->sync(changed, {}, {1}, std::nullopt);
    EXPECT_TRUE(reported.empty());
    w.view()->undo();
    EXPECT_EQ(w.text(), original);
    EXPECT_FALSE(document->isUndoAvailable());
}

TEST(CodeEditorTests, TypedWordsUndoTogether) {
    EditorWindow w("");
    QTest::keyClicks(w.view(), "let abc");
    w.view()->undo();
    EXPECT_EQ(w.text(), "");
}

TEST(CodeEditorTests, LongTextsColourOffTheMainThreadAndOnlyTheNewestResultApplies) {
    std::string source;
    while (source.size() < 30000) source += "let volume = deck.A.volume * 0.5 // a comment\n";
    EditorWindow w(source);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.editor->colouringPending(); }, test::hangLimitMs()));
    const int applied = w.editor->appliedColourings();
    w.caret(10);
    QTest::keyClicks(w.view(), "x");
    QTest::keyClicks(w.view(), "y");
    EXPECT_TRUE(w.editor->colouringPending());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.editor->colouringPending(); }, test::hangLimitMs()));
    // A late older result must not apply either: every lexing has ended and its answer is delivered.
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(test::hangLimitMs()))
        << "the shared pool never emptied";
    QCoreApplication::processEvents();
    EXPECT_EQ(w.editor->appliedColourings(), applied + 1);
    EXPECT_LE(w.editor->lastRecolouredBlocks(), 2);

    // An editor closed while its text is being lexed drops the result when it comes back.
    const int dropped = CodeEditor::droppedColourings();
    QTest::keyClicks(w.view(), "z");
    EXPECT_TRUE(w.editor->colouringPending());
    w.host->show(nullptr);
    w.editor.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return CodeEditor::droppedColourings() == dropped + 1; }, test::hangLimitMs()));
}

// A hover names the word under the pointer only while the pointer is on a character's box or
// within 2 of it.
TEST(CodeEditorTests, HoverUsesTheCharactersBoxGrownByTwo) {
    EditorWindow w("let x = deck.A.volume\n");
    std::vector<std::optional<std::string>> hovers;
    w.editor->onHover = [&](const std::optional<std::string>& path) { hovers.push_back(path); };
    CodeTextView* view = w.view();
    const auto boxOf = [&](int offset) {
        QTextCursor at(view->document());
        at.setPosition(offset);
        const QRect left = view->cursorRect(at);
        at.setPosition(offset + 1);
        return QRect(left.topLeft(), QPoint(view->cursorRect(at).left(), left.bottom()));
    };
    const auto hoverAt = [&](QPoint point) {
        QMouseEvent move(QEvent::MouseMove, point, view->viewport()->mapToGlobal(point), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &move);
        return hovers.empty() ? std::optional<std::string>() : hovers.back();
    };
    const QRect v = boxOf(15);    // the "v" of volume
    const QRect e = boxOf(20);    // the last "e", the line's last character
    const QRect eq = boxOf(6);    // "="
    const std::string word = "deck.A.volume";
    EXPECT_EQ(hoverAt(v.center()), word);
    EXPECT_EQ(hoverAt(eq.center()), std::nullopt);
    EXPECT_EQ(hoverAt(QPoint(e.right() + 1, e.center().y())), word) << "within 2 of the last character";
    EXPECT_EQ(hoverAt(QPoint(e.right() + 6, e.center().y())), std::nullopt) << "past the line's end";
    EXPECT_EQ(hoverAt(QPoint(v.center().x(), v.top() - 1)), word) << "just over the line";
    EXPECT_EQ(hoverAt(QPoint(v.center().x(), v.bottom() + 8)), std::nullopt) << "below the text";
}

TEST(CodeEditorTests, FoldingGutterAndBreakpoints) {
    EditorWindow w("a {\nb\n}\nd\n");
    CodeTextView* view = w.view();
    std::set<int> reported;
    w.editor->onBreakpointsChange = [&](const std::set<int>& lines) { reported = lines; };
    auto rowLines = [&] {
        std::vector<int> lines;
        for (const auto& row : view->rows()) lines.push_back(row.line);
        return lines;
    };
    auto rowOf = [&](int line) {
        for (const auto& row : view->rows())
            if (row.line == line) return row.rect;
        return QRectF();
    };
    auto* gutter = w.window.findChild<QWidget*>("automation-editor-gutter");
    ASSERT_NE(gutter, nullptr);

    QTest::mouseClick(gutter, Qt::LeftButton, {}, QPoint(40, static_cast<int>(rowOf(1).center().y())));
    EXPECT_EQ(reported, std::set<int>{1});
    QTest::mouseClick(gutter, Qt::LeftButton, {}, QPoint(60, static_cast<int>(rowOf(1).center().y())));
    EXPECT_TRUE(w.editor->isFolded(1));
    QApplication::processEvents();
    EXPECT_EQ(rowLines(), (std::vector<int>{1, 3, 4, 5}));
    QTest::mouseClick(gutter, Qt::LeftButton, {}, QPoint(60, static_cast<int>(rowOf(4).center().y())));
    EXPECT_EQ(reported, (std::set<int>{1, 4}));

    w.caret(3);  // just after "{": stays folded
    EXPECT_TRUE(w.editor->isFolded(1));
    w.caret(4);  // inside the hidden text: unfolds
    EXPECT_FALSE(w.editor->isFolded(1));
    EXPECT_EQ(rowLines(), (std::vector<int>{1, 2, 3, 4, 5}));

    // Breakpoints move with typed lines; a sync never echoes.
    w.caret(0);
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(reported, (std::set<int>{1, 5}));  // a break before line 1 keeps it
    reported.clear();
    w.editor->sync(w.text().toStdString(), {}, {3}, std::nullopt);
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(w.editor->breakpoints(), std::set<int>{3});

    w.editor->sync(
        w.text().toStdString(),
        {diagnostic(DiagnosticSeverity::warning, 2, 1, 1), diagnostic(DiagnosticSeverity::error, 2, 2, 1),
         diagnostic(DiagnosticSeverity::note, 3, 1, 1), diagnostic(DiagnosticSeverity::warning, 3, 1, 1)},
        {3}, std::nullopt);
    EXPECT_EQ(w.editor->severity(2), DiagnosticSeverity::error);
    EXPECT_EQ(w.editor->severity(3), DiagnosticSeverity::warning);
}

TEST(CodeEditorTests, AWrappedLineIsNumberedOnce) {
    EditorWindow w("short\n" + std::string(200, 'x') + "\nend", QSize(300, 600));
    std::vector<int> lines;
    for (const auto& row : w.view()->rows()) lines.push_back(row.line);
    EXPECT_EQ(lines, (std::vector<int>{1, 2, 3}));
    EXPECT_GT(w.view()->document()->findBlockByNumber(1).layout()->lineCount(), 1);
}

TEST(CodeEditorTests, TwoDocumentsKeepTheirCaretFoldsAndUndo) {
    EditorWindow w("a {\nb\n}\n");
    auto second = std::make_unique<CodeEditor>(QUuid::createUuid(), "second\n");
    w.caret(1);
    QTest::keyClicks(w.view(), "1");
    w.editor->toggleFold(1);
    w.host->update(*second, "second\n", {}, {}, std::nullopt);
    EXPECT_EQ(w.window.findChild<CodeTextView*>("automation-editor"), second->textView());
    second->textView()->setFocus();
    QTest::keyClicks(second->textView(), "2");
    w.host->update(*w.editor, w.text().toStdString(), {}, {}, std::nullopt);
    EXPECT_EQ(w.text(), "a1 {\nb\n}\n");
    EXPECT_EQ(w.caret(), 2);
    EXPECT_TRUE(w.editor->isFolded(1));
    w.view()->undo();
    EXPECT_EQ(w.text(), "a {\nb\n}\n");
    EXPECT_EQ(second->textView()->toPlainText(), "2second\n");
    // The second editor's widget was only taken out, never deleted.
    EXPECT_EQ(second->widget()->parent(), nullptr);
}

TEST(CodeEditorTests, CompletionOpensFollowsAndAccepts) {
    EditorWindow w("");
    QTest::keyClicks(w.view(), "deck.");
    ASSERT_TRUE(w.editor->completion());
    const std::string first = w.editor->completion()->items.front().insert;
    EXPECT_EQ(first.rfind("deck.", 0), 0u);
    auto* popup = w.window.findChild<CompletionPopupView*>("automation-completions");
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->width(), 380);

    // List keys: Up from the first wraps to the last, Down back; Escape closes and reopens.
    const int count = static_cast<int>(w.editor->completion()->items.size());
    QTest::keyClick(w.view(), Qt::Key_Up);
    EXPECT_EQ(w.editor->completion()->selected, count - 1);
    QTest::keyClick(w.view(), Qt::Key_Down);
    EXPECT_EQ(w.editor->completion()->selected, 0);
    QTest::keyClick(w.view(), Qt::Key_Escape);
    EXPECT_FALSE(w.editor->completion());
    QTest::keyClick(w.view(), Qt::Key_Escape);
    ASSERT_TRUE(w.editor->completion());

    QTest::keyClick(w.view(), Qt::Key_Return);
    EXPECT_FALSE(w.editor->completion());
    const CodeText::Acceptance accepted = CodeText::acceptance(QString::fromStdString(first));
    EXPECT_EQ(w.text(), accepted.text);  // "deck." replaced too
    EXPECT_EQ(w.view()->document()->availableUndoSteps() > 0, true);

    for (const char* typed : {"3.", "x = ."}) {
        QTest::keyClick(w.view(), Qt::Key_Return);
        QTest::keyClicks(w.view(), typed);
        EXPECT_FALSE(w.editor->completion()) << typed;
    }
}

TEST(CodeEditorTests, CompletionListLayout) {
    CompletionPopup popup;
    for (int k = 0; k < 9; ++k) popup.items.push_back({"name" + std::to_string(k), "name", "var", ""});
    popup.anchor = QPoint(100, 40);
    popup.lineHeight = 16;
    EXPECT_EQ(CompletionPopupView::heightOf(popup), 8 + 22 * 8);
    popup.items.resize(3);
    EXPECT_EQ(CompletionPopupView::heightOf(popup), 8 + 22 * 3);
    popup.items[0].doc = "Help.";
    EXPECT_EQ(CompletionPopupView::heightOf(popup), 8 + 22 * 3 + 46);

    EXPECT_EQ(CompletionPopupView::placement(popup, QSize(800, 600)).topLeft(), QPoint(100, 42));
    // Near the bottom: above the line.
    popup.anchor = QPoint(100, 580);
    EXPECT_EQ(CompletionPopupView::placement(popup, QSize(800, 600)).top(), 580 - 16 - (8 + 66 + 46) - 2);
    // In an area narrower than 392 the list starts at x 4.
    EXPECT_EQ(CompletionPopupView::placement(popup, QSize(391, 600)).left(), 4);
    popup.anchor = QPoint(700, 40);
    EXPECT_EQ(CompletionPopupView::placement(popup, QSize(800, 600)).left(), 800 - 380 - 8);

    // The documentation is held to three lines in its frame; a longer text ends in an ellipsis.
    const QFont font = KOVA::systemFont(11);
    const double width = CompletionPopupView::listWidth - 12;
    EXPECT_EQ(CompletionPopupView::documentationLines("Help.", font, width), QStringList{"Help."});
    QString longDoc;
    for (int word = 0; word < 80; ++word) longDoc += "volume" + QString::number(word) + " ";
    const QStringList lines = CompletionPopupView::documentationLines(longDoc, font, width);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines.back().endsWith(QChar(0x2026))) << lines.back().toStdString();
    for (const QString& line : lines) EXPECT_LE(QFontMetricsF(font).horizontalAdvance(line), width);
    EXPECT_LE(6 + 3 * QFontMetricsF(font).lineSpacing(), CompletionPopupView::docHeight);
}

// A script larger than the compiler takes (here one minified line) is not opened: the editor
// says so, shows nothing, takes no edits and reports none, until a source it can open comes in.
// A paste that would make a script that large is not made.
TEST(CodeEditorTests, AScriptTooLargeToCompileIsNotOpenedAndNeverWrittenBack) {
    std::string minified = "automation \"Minified\" { ";
    while (minified.size() < 300 * 1024) minified += "deck.A.volume = -3dB; ";
    minified += "}";
    EditorWindow w(minified);
    int edits = 0;
    w.editor->onTextChange = [&](const std::string&) { ++edits; };
    EXPECT_TRUE(w.editor->refused());
    EXPECT_TRUE(w.text().isEmpty());
    EXPECT_TRUE(w.view()->isReadOnly());
    auto* note = w.window.findChild<QLabel*>("automation-editor-too-large");
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisibleTo(&w.window));
    EXPECT_TRUE(note->text().startsWith("Script larger than 256 KB."));
    QTest::keyClicks(w.view(), "x");
    w.editor->sync(minified, {}, {}, std::nullopt);
    EXPECT_TRUE(w.text().isEmpty());
    EXPECT_EQ(edits, 0);

    w.editor->sync("automation \"Small\" { }", {}, {}, std::nullopt);
    EXPECT_FALSE(w.editor->refused());
    EXPECT_FALSE(w.view()->isReadOnly());
    EXPECT_FALSE(note->isVisibleTo(&w.window));
    EXPECT_EQ(w.text(), "automation \"Small\" { }");

    QApplication::clipboard()->setText(QString::fromStdString(minified));
    w.view()->setFocus();
    QTest::keyClick(w.view(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(w.text(), "automation \"Small\" { }");
    QApplication::clipboard()->setText("// ok");
    QTest::keyClick(w.view(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(w.text().contains("// ok"));
}

// A line longer than the editor opens, or a letter with more combining marks than it lays out
// per key, is refused like a script too large, with its text kept; texts at the limits open. A paste that would make a line that long is not made, wherever it lands.
TEST(CodeEditorTests, ALineTooLongToLayOutPerKeyIsNotOpened) {
    const auto line = [](const std::string& unit, qsizetype units) {
        std::string text = "a";
        for (qsizetype n = 1; n < units; ++n) text += unit;
        return text;
    };
    const qsizetype limit = CodeEditor::maxLineLength;
    // Letters of the most combining marks a character may carry, up to a length.
    const auto accented = [](qsizetype units) {
        std::string text;
        for (qsizetype n = 0; n < units; ++n) text += n % (CodeEditor::maxCombiningMarks + 1) == 0 ? "a" : "\xCC\x81";
        return text;
    };
    for (const std::string& refused :
         {line("x", limit + 1), line("\xCC\x81", CodeEditor::maxCombiningMarks + 2), accented(limit + 1),
          "let a = 1\n" + line("\xF0\x9F\x8E\xB5", limit / 2 + 1), "// one\r\n" + line("x", limit + 1) + "\r\n// three"}) {
        EditorWindow w(refused);
        EXPECT_TRUE(w.editor->refused()) << refused.size();
        EXPECT_TRUE(w.text().isEmpty());
        auto* note = w.window.findChild<QLabel*>("automation-editor-too-large");
        EXPECT_EQ(note->text(), "A line of this script is longer than 2,000 characters, or a character carries more "
                                "than 8 accents. The editor does not open it; its text is kept unchanged.");
    }
    for (const std::string& opened : {line("x", limit), accented(limit) + "\n" + line("x", limit),
                                      "let a = 1\n" + line("\xF0\x9F\x8E\xB5", limit / 2)}) {
        EditorWindow w(opened);
        EXPECT_FALSE(w.editor->refused()) << opened.size();
        EXPECT_EQ(w.text(), QString::fromStdString(opened));
    }

    EditorWindow w("let a = 1\n" + line("x", limit - 10) + "\nlet b = 2\n");
    w.view()->setFocus();
    QTextCursor cursor = w.view()->textCursor();
    cursor.setPosition(12);  // inside the long line
    w.view()->setTextCursor(cursor);
    QApplication::clipboard()->setText(QString(11, 'y'));
    QTest::keyClick(w.view(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_FALSE(w.text().contains("yyy"));
    QApplication::clipboard()->setText(QString(10, 'y') + "\n" + QString(limit, 'z'));
    QTest::keyClick(w.view(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_FALSE(w.text().contains("yyy"));
    QApplication::clipboard()->setText(QString(10, 'y'));
    QTest::keyClick(w.view(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(w.text().contains(QString(10, 'y')));

    // A whole text brought in with such a line is refused, and one without it opens again.
    w.editor->sync(line("x", limit + 1), {}, {}, std::nullopt);
    EXPECT_TRUE(w.editor->refused());
    w.editor->sync("let c = 3", {}, {}, std::nullopt);
    EXPECT_FALSE(w.editor->refused());
    EXPECT_EQ(w.text(), "let c = 3");
}

// A keystroke repaints the line it changes, not the whole view: a view full of long lines of
// letters with combining marks took most of a frame to paint, once per key.
TEST(CodeEditorTests, AKeystrokeRepaintsOnlyTheLineItChanges) {
    std::string line;  // room for the two keys typed into it
    for (qsizetype n = 0; n < CodeEditor::maxLineLength - 2; ++n)
        line += n % (CodeEditor::maxCombiningMarks + 1) == 0 ? "a" : "\xCC\x81";
    std::string text;
    for (int n = 0; n < 20; ++n) text += line + "\n";
    EditorWindow w(text, QSize(900, 600));
    struct Painted : QObject {
        QRegion region;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) region += static_cast<QPaintEvent*>(event)->region();
            return false;
        }
    } painted;
    QWidget* viewport = w.view()->viewport();
    viewport->installEventFilter(&painted);
    w.caret(9);  // after the first letter and its marks
    QApplication::processEvents();
    for (const Qt::Key key : {Qt::Key_Y, Qt::Key_Z, Qt::Key_Backspace}) {
        painted.region = QRegion();
        QTest::keyClick(w.view(), key);
        QApplication::processEvents();
        EXPECT_FALSE(painted.region.isEmpty());
        EXPECT_LT(painted.region.boundingRect().height(), viewport->height() / 3) << key;
    }
    EXPECT_EQ(w.text().left(10), QString::fromStdString(line).left(9) + "y");
}

TEST(CodeEditorTests, EditorKeysActOnlyWhileTheEditorHasFocus) {
    EditorWindow w("let a = 1\n");
    std::vector<EditorCommand> commands;
    w.editor->onCommand = [&](EditorCommand c) { commands.push_back(c); };
    CodeFindBar* bar = w.editor->findBar();

    w.other->setFocus();
    QApplication::processEvents();
    QTest::keyClick(w.other, Qt::Key_S, Qt::ControlModifier);
    QTest::keyClick(w.other, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(commands.empty());
    EXPECT_FALSE(bar->isVisible());

    w.view()->setFocus();
    QApplication::processEvents();
    const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[] = {
        {Qt::Key_S, Qt::ControlModifier},
        {Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier},
        {Qt::Key_R, Qt::ControlModifier},
        {Qt::Key_Period, Qt::ControlModifier},
        {Qt::Key_B, Qt::ControlModifier},
        {Qt::Key_D, Qt::ControlModifier},
        {Qt::Key_L, Qt::ControlModifier | Qt::AltModifier},
    };
    for (const auto& [key, modifiers] : keys) QTest::keyClick(w.view(), key, modifiers);
    EXPECT_EQ(commands,
              (std::vector<EditorCommand>{EditorCommand::save, EditorCommand::saveAs, EditorCommand::run,
                                          EditorCommand::stop, EditorCommand::validate,
                                          EditorCommand::simulate, EditorCommand::format}));
    EXPECT_EQ(w.text(), "let a = 1\n");

    QTest::keyClick(w.view(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(bar->isVisible());
    QTest::keyClicks(bar->field(), "a");
    EXPECT_EQ(w.view()->textCursor().selectedText(), "a");
}

// Count, Find, Replace and Replace All follow one case rule: "deck" matches "Deck" and "deck"
// alike, so the count says what Replace All then changes.
TEST(CodeEditorTests, FindCountAndReplaceAgreeOnCase) {
    EditorWindow w("Deck deck\n");
    w.view()->setFocus();
    QApplication::processEvents();
    QTest::keyClick(w.view(), Qt::Key_F, Qt::ControlModifier | Qt::AltModifier);
    CodeFindBar* bar = w.editor->findBar();
    ASSERT_TRUE(bar->isVisible());
    QTest::keyClicks(bar->field(), "deck");
    EXPECT_EQ(bar->findChild<QLabel*>("automation-editor-find-count")->text(), "2 matches");
    EXPECT_EQ(w.view()->textCursor().selectedText(), "Deck");
    bar->replacementField()->setText("fader");
    bar->replaceCurrent();
    EXPECT_EQ(w.text(), "fader deck\n");
    EXPECT_EQ(bar->findChild<QLabel*>("automation-editor-find-count")->text(), "1 match");
    w.editor->replaceAll("Deck deck\n", true);
    bar->replaceAll();
    EXPECT_EQ(w.text(), "fader fader\n");
    EXPECT_EQ(bar->findChild<QLabel*>("automation-editor-find-count")->text(), "0 matches");
}

// Drags `text` onto the editor and drops it at its caret, as a file manager or another window does.
void dropAtCaret(EditorWindow& w, const QString& text) {
    QMimeData mime;
    mime.setText(text);
    const QPointF at = QRectF(w.view()->cursorRect()).center();
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.view()->viewport(), &enter);
    QDragMoveEvent move(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.view()->viewport(), &move);
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.view()->viewport(), &drop);
}

// Every way text enters an open document, made to land exactly at the cap, one byte over it, and
// on a line one unit longer than the editor lays out: at the cap the edit is made; otherwise it is
// refused whole in words that name what was not done (typed, pasted, dropped, replaced), and the
// document (and so the script) is left as it was.
TEST(CodeEditorTests, EveryWayTextEntersKeepsTheCapAndTheLineLimit) {
    struct Way {
        const char* name;
        QString suffix;  // what the document ends with before the edit
        std::function<void(EditorWindow&)> edit;
        const char* refused;  // "Not pasted: …"
    };
    const QString added = QStringLiteral("fader");
    const auto atEnd = [](EditorWindow& w) {
        w.view()->setFocus();
        w.caret(int(w.text().size()));
        w.view()->ensureCursorVisible();
    };
    const std::vector<Way> ways = {
        {"typing", QString(),
         [&](EditorWindow& w) {
             atEnd(w);
             QTest::keyClick(w.view(), 'x');
         },
         "Not typed: "},
        {"paste", QString(),
         [&](EditorWindow& w) {
             atEnd(w);
             QApplication::clipboard()->setText(added);
             QTest::keyClick(w.view(), Qt::Key_V, Qt::ControlModifier);
         },
         "Not pasted: "},
        {"drag and drop", QString(),
         [&](EditorWindow& w) {
             atEnd(w);
             dropAtCaret(w, added);
         },
         "Not dropped: "},
        {"an input method", QString(),
         [&](EditorWindow& w) {
             atEnd(w);
             QInputMethodEvent commit;
             commit.setCommitString(added);
             QApplication::sendEvent(w.view(), &commit);
         },
         "Not typed: "},
        {"Replace", QStringLiteral("@@"),
         [&](EditorWindow& w) {
             atEnd(w);
             QTest::keyClick(w.view(), Qt::Key_F, Qt::ControlModifier | Qt::AltModifier);
             CodeFindBar* bar = w.editor->findBar();
             bar->field()->setText("@@");
             bar->replacementField()->setText(added);
             bar->findNext(false);
             bar->replaceCurrent();
         },
         "Not replaced: "},
        {"Replace All", QStringLiteral("@@ @@"),
         [&](EditorWindow& w) {
             CodeFindBar* bar = w.editor->findBar();
             bar->field()->setText("@@");
             bar->replacementField()->setText(added);
             bar->replaceAll();
         },
         "Not replaced: "},
        {"completion", QStringLiteral("automati"),
         [&](EditorWindow& w) {
             atEnd(w);
             w.editor->updateCompletion(true);
             w.editor->acceptCompletion(0);
         },
         "Not typed: "},
        {"a scripted action", QString(),
         [&](EditorWindow& w) {
             atEnd(w);
             w.editor->perform("type=" + added.toStdString());
         },
         "Not typed: "},
        {"undo and redo", QString(),
         [&](EditorWindow& w) {
             atEnd(w);
             QApplication::clipboard()->setText(added);
             QTest::keyClick(w.view(), Qt::Key_V, Qt::ControlModifier);
             w.view()->undo();
             w.view()->redo();
         },
         "Not pasted: "},
    };
    const auto growth = [](const Way& way) {
        EditorWindow w("// s\n " + way.suffix.toStdString());
        const qsizetype before = w.text().size();
        way.edit(w);
        return w.text().size() - before;
    };
    // A text of `size` bytes (all ASCII) of short lines, its last line `last` long, ending in the
    // suffix.
    const auto document = [](const Way& way, qsizetype size, qsizetype last) {
        std::string text;
        const std::string tail = std::string(std::size_t(last - 1 - way.suffix.size()), 'x') + " " + way.suffix.toStdString();
        while (qsizetype(text.size()) + 83 + qsizetype(tail.size()) < size) text += "// " + std::string(76, 'y') + "\n";
        text += "//" + std::string(std::size_t(size - qsizetype(text.size()) - qsizetype(tail.size()) - 3), 'z') + "\n";
        return text + tail;
    };
    const qsizetype cap = qsizetype(ScriptTextCap::maxBytes);
    const qsizetype longest = CodeEditor::maxLineLength;
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        const qsizetype grows = growth(way);
        ASSERT_GT(grows, 0) << way.name;
        struct Case {
            const char* what;
            std::string text;
            bool made;
            std::string refusal;
        };
        const std::string refused = way.refused;
        const std::vector<Case> cases = {
            {"at the cap", document(way, cap - grows, 40), true, ""},
            {"a byte over the cap", document(way, cap - grows + 1, 40), false,
             refused + "the script would be larger than 256 KB."},
            {"a line at the limit", document(way, 4000, longest - grows), true, ""},
            {"a line a unit too long", document(way, 4000, longest - grows + 1), false,
             refused + "a line would be longer than 2,000 characters, or a character would carry more than 8 "
                       "accents."},
        };
        for (const Case& c : cases) {
            EditorWindow w(c.text);
            ASSERT_FALSE(w.editor->refused()) << way.name << ", " << c.what;
            std::vector<std::string> reported;
            w.editor->onTextChange = [&](const std::string& text) { reported.push_back(text); };
            way.edit(w);
            if (c.made) {
                EXPECT_EQ(w.text().size(), qsizetype(c.text.size()) + grows) << way.name << ", " << c.what;
                EXPECT_FALSE(reported.empty()) << way.name << ", " << c.what;
            } else {
                EXPECT_EQ(w.text(), QString::fromStdString(c.text)) << way.name << ", " << c.what;
                EXPECT_TRUE(reported.empty()) << way.name << ", " << c.what;
                EXPECT_EQ(w.editor->lastRefusal().toStdString(), c.refusal) << way.name << ", " << c.what;
            }
        }
    }
}

// A NUL, which no script may hold (the library keeps a text only up to its first NUL, so the
// script stored would not be the one shown), is refused whichever way it comes in, in words that
// name that way, and the document is left as it was; a text holding one is not opened.
TEST(CodeEditorTests, ANulIsRefusedWhicheverWayItComesIn) {
    const QString withNul = QString::fromUtf8("a\0b", 3);
    const auto atEnd = [](EditorWindow& w) {
        w.view()->setFocus();
        w.caret(int(w.text().size()));
    };
    struct Way {
        const char* name;
        std::function<void(EditorWindow&)> edit;
        const char* refused;
    };
    const std::vector<Way> ways = {
        {"paste",
         [&](EditorWindow& w) {
             atEnd(w);
             QApplication::clipboard()->setText(withNul);
             QTest::keyClick(w.view(), Qt::Key_V, Qt::ControlModifier);
         },
         "Not pasted: "},
        {"drag and drop",
         [&](EditorWindow& w) {
             atEnd(w);
             dropAtCaret(w, withNul);
         },
         "Not dropped: "},
        {"an input method",
         [&](EditorWindow& w) {
             atEnd(w);
             QInputMethodEvent commit;
             commit.setCommitString(withNul);
             QApplication::sendEvent(w.view(), &commit);
         },
         "Not typed: "},
        {"Replace All",
         [&](EditorWindow& w) {
             CodeFindBar* bar = w.editor->findBar();
             bar->field()->setText("@@");
             bar->replacementField()->setText(withNul);
             bar->replaceAll();
         },
         "Not replaced: "},
        {"a scripted action",
         [&](EditorWindow& w) {
             atEnd(w);
             w.editor->perform("type=" + withNul.toStdString());
         },
         "Not typed: "},
    };
    const std::string source = "let a = 1 // @@\n";
    for (const Way& way : ways) {
        EditorWindow w(source);
        std::vector<std::string> reported;
        w.editor->onTextChange = [&](const std::string& text) { reported.push_back(text); };
        way.edit(w);
        EXPECT_EQ(w.text().toStdString(), source) << way.name;
        EXPECT_TRUE(reported.empty()) << way.name;
        const std::string refusal = std::string(way.refused) + "a script cannot hold a NUL character.";
        EXPECT_EQ(w.editor->lastRefusal().toStdString(), refusal) << way.name;
        // Heard as a notice too, by a screen reader's user, who sees no tooltip.
        EXPECT_EQ(test::lastAnnounced(*w.view()).toStdString(), refusal) << way.name;
    }

    EditorWindow opened(std::string("let a = 1\0\n", 11));
    EXPECT_TRUE(opened.editor->refused());
    EXPECT_TRUE(opened.text().isEmpty());
    auto* note = opened.editor->widget()->findChild<QLabel*>("automation-editor-too-large");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(
        note->text(),
        "A script cannot hold a NUL character. The editor does not open it; its text is kept unchanged.");
}

// A mark outside the Basic Multilingual Plane is a mark: a letter carrying nine of them is refused
// like one carrying nine accents, whether opened or typed.
TEST(CodeEditorTests, MarksOutsideTheBasicPlaneCount) {
    const std::string mark = "\xF0\x91\x84\x80";  // U+11100 CHAKMA SIGN CANDRABINDU, a combining mark
    std::string nine = "a";
    for (int n = 0; n < 9; ++n) nine += mark;
    EXPECT_TRUE(CodeEditor::hasOverlongLine(nine));
    EXPECT_TRUE(CodeEditor::hasOverlongLine(QString::fromStdString(nine)));
    EXPECT_TRUE(ScriptTextCap::hasOverlongLine(nine));
    EditorWindow opened(nine);
    EXPECT_TRUE(opened.editor->refused());

    const std::string eight = nine.substr(0, nine.size() - mark.size());
    EXPECT_FALSE(CodeEditor::hasOverlongLine(eight));
    EditorWindow w(eight);
    ASSERT_FALSE(w.editor->refused());
    w.editor->perform("caret=1:99;type=" + mark);
    EXPECT_EQ(w.text(), QString::fromStdString(eight));
    EXPECT_FALSE(w.editor->lastRefusal().isEmpty());
}

TEST(CodeEditorTests, ScriptedActions) {
    EditorWindow w("l1\nl2\nabcd\nl4\n");
    w.editor->perform("caret=3:5;type=(x");
    EXPECT_EQ(w.editor->rangeOfLine(3).has_value(), true);
    EXPECT_EQ(w.text(), "l1\nl2\nabcd(x)\nl4\n");
    EXPECT_EQ(w.caret(), 12);
    w.editor->perform("caret=x:9");
    EXPECT_EQ(w.caret(), 12);  // no line 9: the caret stays
    w.editor->perform("caret=x:2;;return;;");
    EXPECT_EQ(w.text(), "l1\n\nl2\nabcd(x)\nl4\n");

    // An emoji is one character: typed whole, never as a lone half of it.
    EditorWindow e("x\n");
    std::vector<std::string> reported;
    e.editor->onTextChange = [&](const std::string& text) { reported.push_back(text); };
    e.editor->perform("caret=1:2;type=a\U0001F600b");
    EXPECT_EQ(e.text(), QString::fromUtf8("xa\U0001F600b\n"));
    EXPECT_EQ(e.caret(), 5);
    EXPECT_EQ(reported, (std::vector<std::string>{"xa\n", "xa\U0001F600\n", "xa\U0001F600b\n"}));

    EditorWindow f("fn a() {\n    b\n}\n");
    f.editor->perform("fold=1");
    EXPECT_TRUE(f.editor->isFolded(1));
    f.editor->perform("fold=1;Complete");
    EXPECT_FALSE(f.editor->isFolded(1));
    EXPECT_FALSE(f.editor->completion());
    f.editor->perform("caret=2:6;complete");
    EXPECT_TRUE(f.editor->completion());
}

TEST(CodeEditorTests, GrabTheEditorWithDiagnosticsAFoldAndTheCompletionList) {
    const std::string source =
        "// Fade deck A out over eight beats when the track nears its end.\n"
        "let target = 0.0\n"
        "fn fadeOut(beats) {\n"
        "    deck.A.volume = target\n"
        "    log(\"fading\")\n"
        "}\n"
        "on deck.A.beat {\n"
        "    if deck.A.position > 0.9 {\n"
        "        fadeOut(8)\n"
        "    }\n"
        "    deck.B.volume = 1 +\n"
        "}\n"
        "let unused = 3\n"
        "deck.\n";
    EditorWindow w(source, QSize(1180, 726));
    w.other->hide();
    w.editor->sync(source,
                   {diagnostic(DiagnosticSeverity::error, 11, 21, 1),
                    diagnostic(DiagnosticSeverity::warning, 13, 5, 6, "W-UNUSED")},
                   {9}, std::nullopt);
    w.editor->toggleFold(3);
    w.editor->reveal(14, 6, true);
    w.editor->updateCompletion(false);
    QApplication::processEvents();
    ASSERT_TRUE(w.editor->completion());
    test::ScreenFixture::grabBoth(w.window, "code-editor");
}

}  // namespace
}  // namespace kova
