// The code editor on a generated 256 KB script (about 7,000 lines): one typed character in the
// middle of the text (edit, line index, bookkeeping, block recolouring, marks and gutter), the
// background lex of the whole text, applying its result, opening the document, and a Replace All
// that would take the script past the cap.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/BenchApplication.h"
#include "features/automation/editor/CodeEditor.h"
#include "features/automation/editor/CodeFindBar.h"
#include "files/ScriptTextCap.h"
#include "script/syntax/Lexer.h"

namespace {

using namespace kova;

// Handlers full of assignments, conditions, strings and comments, as a long set script reads.
const std::string& longScript() {
    static const std::string text = [] {
        std::string s;
        // As long as a script may be: one section more and the editor would refuse to open it.
        for (int n = 0;; ++n) {
            const char deck = static_cast<char>('A' + n % 4);
            std::string section = "// Section " + std::to_string(n) + ": bring deck " + deck + " in over the phrase.\n";
            section += "on deck." + std::string(1, deck) + ".beat {\n";
            section += "    let level = deck." + std::string(1, deck) + ".volume * 0.5\n";
            section += "    if deck." + std::string(1, deck) + ".position > 0.75 {\n";
            section += "        deck." + std::string(1, deck) + ".volume = level + 0.125\n";
            section += "        log(\"fading " + std::to_string(n) + "\")\n";
            section += "    }\n";
            section += "}\n";
            if (s.size() + section.size() > ScriptTextCap::maxBytes) break;
            s += section;
        }
        return s;
    }();
    return text;
}

struct EditorRig {
    QWidget window;
    std::unique_ptr<CodeEditor> editor;

    explicit EditorRig(const std::string& source = longScript()) {
        editor = std::make_unique<CodeEditor>(QUuid::createUuid(), source);
        editor->widget()->setParent(&window);
        window.resize(1180, 726);
        editor->widget()->setGeometry(window.rect());
        window.show();
        const bool exposed = QTest::qWaitForWindowExposed(&window);
        Q_UNUSED(exposed);
        QApplication::setActiveWindow(&window);
        editor->textView()->setFocus();
        waitForColours();
        QTextCursor middle(editor->textView()->document()->findBlockByNumber(
            editor->textView()->document()->blockCount() / 2));
        middle.movePosition(QTextCursor::EndOfBlock);
        editor->textView()->setTextCursor(middle);
        editor->textView()->centerCursor();
    }
    ~EditorRig() { editor.reset(); }
    void waitForColours() {
        while (editor->colouringPending()) QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
};

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1,
                           static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

// One keystroke as the user makes it, then its deletion; each timed alone. The background lex
// each starts is applied between keystrokes, outside the timing.
void keystroke(benchmark::State& state) {
    auto& rig = bench::sharedRig<EditorRig>();
    QWidget* view = rig.editor->textView();
    std::vector<double> times;
    std::vector<double> typedTimes;
    QElapsedTimer timer;
    for (auto _ : state) {
        timer.start();
        QTest::keyClick(view, Qt::Key_X);
        const double typed = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        QApplication::processEvents();  // paint, like the event loop would
        const double painted = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        rig.waitForColours();
        QTest::keyClick(view, Qt::Key_Backspace);
        rig.waitForColours();
        state.SetIterationTime(typed / 1e3);
        times.push_back(painted);
        typedTimes.push_back(typed);
    }
    state.counters["p99_ms"] = percentile(typedTimes, 0.99);
    state.counters["p99_ms_with_paint"] = percentile(times, 0.99);
    state.counters["p50_ms_with_paint"] = percentile(times, 0.5);
}

void backgroundLex(benchmark::State& state) {
    const QString text = QString::fromStdString(longScript());
    for (auto _ : state) {
        const QByteArray utf8 = text.toUtf8();
        auto spans =
            Lexer::highlight(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
        benchmark::DoNotOptimize(spans);
    }
}

// Applying a finished lex after one typed character: only the edited block is re-formatted.
void applyLex(benchmark::State& state) {
    auto& rig = bench::sharedRig<EditorRig>();
    const QString text = rig.editor->textView()->toPlainText();
    const QByteArray utf8 = text.toUtf8();
    auto spans = Lexer::highlight(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    // A span of another class in the middle forces that block to change each time.
    const std::size_t middle = spans.size() / 2;
    const HighlightSpan original = spans[middle];
    HighlightSpan shifted = original;
    shifted.tokenClass =
        original.tokenClass == TokenClass::comment ? TokenClass::number : TokenClass::comment;
    bool flip = false;
    for (auto _ : state) {
        spans[middle] = flip ? original : shifted;
        flip = !flip;
        rig.editor->applyColouring(spans, text.size());
    }
    state.counters["blocks_recoloured"] = rig.editor->lastRecolouredBlocks();
}

// Construction and the first colouring of the whole text.
void openDocument(benchmark::State& state) {
    for (auto _ : state) {
        auto editor = std::make_unique<CodeEditor>(QUuid::createUuid(), longScript());
        while (editor->colouringPending()) QApplication::processEvents(QEventLoop::AllEvents, 5);
        benchmark::DoNotOptimize(editor.get());
        state.PauseTiming();
        editor.reset();
        state.ResumeTiming();
    }
}

// Replace All of a two-character text by 500 characters in a 72 KB script with about 24,000
// matches: the result (some 12 MB) is over the cap, so the edit is refused whole. Reported: the
// longest slice of interface-thread work (the click and each pass of the event loop after it) and
// whether the document was left as it was.
void BM_EditorReplaceAllPastTheCap(benchmark::State& state) {
    std::string script = "automation \"Many\" {\n}\n";
    while (script.size() < 72 * 1024) script += "// ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab\n";
    double longest = 0;
    double longestCall = 0;
    bool refused = true;
    for (auto _ : state) {
        state.PauseTiming();
        auto rig = std::make_unique<EditorRig>(script);
        CodeFindBar* bar = rig->editor->findBar();
        bar->field()->setText("ab");
        bar->replacementField()->setText(QString(500, QLatin1Char('r')));
        QApplication::processEvents();
        state.ResumeTiming();

        QElapsedTimer slice;
        slice.start();
        bar->replaceAll();
        const double call = static_cast<double>(slice.nsecsElapsed()) / 1e6;
        longestCall = std::max(longestCall, call);
        longest = std::max(longest, call);
        for (int pass = 0; pass < 4; ++pass) {
            slice.start();
            QApplication::processEvents();
            longest = std::max(longest, static_cast<double>(slice.nsecsElapsed()) / 1e6);
        }

        state.PauseTiming();
        refused = refused && rig->editor->text().size() == static_cast<qsizetype>(script.size());
        rig.reset();
        state.ResumeTiming();
    }
    state.counters["longest_slice_ms"] = longest;
    state.counters["replace_all_ms"] = longestCall;
    state.counters["refused"] = refused ? 1 : 0;
}

}  // namespace

BENCHMARK(keystroke)->Iterations(300)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(backgroundLex)->Unit(benchmark::kMillisecond);
BENCHMARK(applyLex)->Unit(benchmark::kMillisecond);
BENCHMARK(openDocument)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditorReplaceAllPastTheCap)->Iterations(5)->Unit(benchmark::kMillisecond);
