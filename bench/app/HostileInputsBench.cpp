// Inputs a new user can meet that once held the window: a script with 1,000 saved versions of
// 256 KB, MIDI profile files with a 15 MB name or 60,000 mappings, scripts of 256 KB on one line
// or made of one letter and its combining marks, and stored builder graphs with a 10 MB name or
// 100,000 blocks. Each case reports the longest single slice of main-thread work
// ("longest_slice_ms"), the whole time until the result shows ("total_ms") and the resident
// memory it added at its peak ("peak_mb").
#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/BenchApplication.h"
#include "app/BenchModel.h"
#include "design/HighlightedSource.h"
#include "features/automation/AutomationStudioState.h"
#include "features/automation/AutomationStudioView.h"
#include "features/automation/builder/VBJSON.h"
#include "features/automation/builder/VisualBuilderState.h"
#include "features/automation/builder/VisualBuilderView.h"
#include "features/automation/editor/CodeEditor.h"
#include "features/automation/explorer/ScriptExplorerView.h"
#include "features/automation/explorer/ScriptHistorySheet.h"
#include "features/midi/MIDIController.h"
#include "features/midi/MIDIView.h"
#include "library/LibraryStore.h"
#include "library/SQLiteDatabase.h"
#include "midi/MIDIMappingProfile.h"
#include "session/DJSession.h"
#include "shell/AppModel.h"
#include "support/TempDir.h"

namespace {

using namespace kova;

double elapsedMs(const QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e6; }

long statusKB(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
    return 0;
}

// The peak resident size is measured from here: the kernel's high-water mark is reset to now.
struct PeakMemory {
    long startKB = 0;
    PeakMemory() {
        std::ofstream("/proc/self/clear_refs") << "5";
        startKB = statusKB("VmRSS");
    }
    double addedMB() const { return static_cast<double>(statusKB("VmHWM") - startKB) / 1024.0; }
};

// The main thread's work, slice by slice: a call made directly, or one pass of the event loop.
struct Slices {
    QElapsedTimer whole;
    double longest = 0;
    Slices() { whole.start(); }
    template <typename Body>
    void run(Body body) {
        QElapsedTimer slice;
        slice.start();
        body();
        longest = std::max(longest, elapsedMs(slice));
    }
    // Passes of the event loop until `done` holds, or 60 s.
    template <typename Done>
    bool pumpUntil(Done done) {
        QElapsedTimer limit;
        limit.start();
        while (!done()) {
            if (limit.elapsed() > 60'000) return false;
            run([] { QApplication::processEvents(QEventLoop::AllEvents); });
            QThread::msleep(1);
        }
        return true;
    }
    void settle() {
        for (int pass = 0; pass < 4; ++pass) run([] { QApplication::processEvents(); });
    }
    void report(benchmark::State& state, const PeakMemory& memory) const {
        state.counters["longest_slice_ms"] = longest;
        state.counters["total_ms"] = elapsedMs(whole);
        state.counters["peak_mb"] = memory.addedMB();
    }
};

// ---- Version history: 1,000 saved versions of a 256 KB script

std::string versionText(int version) {
    std::string text = "// version " + std::to_string(version) + "\n";
    const std::string line = "deck.A.volume = -6dB // a line of a long script, saved once more\n";
    while (text.size() + line.size() < CompileLimits::maxSourceBytes) text += line;
    return text;
}

struct HistoryRig {
    test::TempDir dir;
    std::unique_ptr<AppModel> model;
    ScriptRecord record;

    HistoryRig() {
        model = bench::isolatedModel(dir.path());
        LibraryStore& library = model->session().library();
        record = library.createScript("Long Set", versionText(1));
        library.write([&](SQLiteDatabase& db) {
            for (int v = 2; v <= 1000; ++v)
                db.run("INSERT INTO script_versions (script_id, version, source, created_at) VALUES (?, ?, ?, ?)",
                       {SQLiteValue::integer(record.id), SQLiteValue::integer(v), SQLiteValue::text(versionText(v)),
                        SQLiteValue::date(LibraryDate::now())});
        });
    }
    ~HistoryRig() { model->shutdown(); }
};

// The Automation Studio as the user has it when they open a script's history: the window shown
// and settled, so the costs of a process's first window (the font database, the style's first
// polish, the platform's first window) are paid before the sheet opens, as they are in the app.
struct HistoryStudioRig {
    AutomationStudioView view;
    ScriptExplorerView* explorer = nullptr;

    explicit HistoryStudioRig(AppModel& model) : view(model) {
        view.resize(1440, 900);
        view.show();
        explorer = view.findChild<ScriptExplorerView*>();
        bench::pumpUntil([&] { return !explorer->controller().records().empty(); });
        QElapsedTimer settling;
        settling.start();
        while (settling.elapsed() < 500) QApplication::processEvents();
    }
};

// The sheet opened until the newest version shows, then version 500 chosen until it shows.
void historySheet(benchmark::State& state, const std::function<ScriptHistorySheet*()>& open) {
    for (auto _ : state) {
        PeakMemory memory;
        Slices slices;
        ScriptHistorySheet* sheet = nullptr;
        HighlightedSource* preview = nullptr;
        slices.run([&] {
            sheet = open();
            preview = sheet->findChild<HighlightedSource*>("automation-history-preview");
        });
        const auto shows = [&](int version) {
            return preview->source().startsWith(QStringLiteral("// version %1\n").arg(version)) &&
                   !preview->colouringPending();
        };
        bool ok = slices.pumpUntil([&] { return shows(1000) && !sheet->loading(); });
        auto* list = sheet->findChild<QListWidget*>("automation-history-list");
        ok = ok && list->count() == 1000;
        slices.run([&] {
            list->setCurrentRow(500);
            QApplication::processEvents();
        });
        ok = ok && slices.pumpUntil([&] { return shows(500); });
        slices.settle();
        slices.report(state, memory);
        if (!ok) state.SkipWithError("the versions were not listed and previewed");
        state.PauseTiming();
        delete sheet;
        QApplication::processEvents();
        state.ResumeTiming();
    }
}

// The sheet as the process's first window. Its first slice then also holds what any first window
// costs: the font database and the platform's first show, about 30 ms under X11. Under an X
// server with no session bus Qt also tries to start one, which forks the process: another 30 to
// 40 ms, and the first large read after it faults the library's whole page cache back in (most
// of a second on a virtual machine). Cold only when it runs first in its process, as it does when
// the history cases run alone (it is registered before them); "BM_HistorySheet1000Versions/"
// runs the studio case alone.
void BM_HistorySheet1000VersionsFirstWindow(benchmark::State& state) {
    auto& rig = bench::sharedRig<HistoryRig>();
    historySheet(state, [&] {
        auto* sheet = new ScriptHistorySheet(*rig.model, rig.record, [](const ScriptRecord&) {});
        sheet->show();
        return sheet;
    });
}
BENCHMARK(BM_HistorySheet1000VersionsFirstWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// As a user opens it: from the explorer's row menu of the shown studio, a sheet over the window.
// Run twice, the second open of a process being what every later open costs.
void BM_HistorySheet1000Versions(benchmark::State& state) {
    auto& rig = bench::sharedRig<HistoryRig>();
    static HistoryStudioRig* studio = [&] {
        auto* made = new HistoryStudioRig(*rig.model);
        bench::atEnd([made] { delete made; });
        return made;
    }();
    historySheet(state, [&] { return studio->explorer->openHistory(rig.record); });
}
BENCHMARK(BM_HistorySheet1000Versions)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(2);

// ---- MIDI profile import

// Sees a window's first exposure, which paints it.
struct FirstExposure : QObject {
    bool seen = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Expose) seen = true;
        return false;
    }
};

struct MIDIImportRig {
    test::TempDir dir;
    std::unique_ptr<AppModel> model;
    MIDIImportRig() { model = bench::isolatedModel(dir.path()); }
    ~MIDIImportRig() { model->shutdown(); }
};

MIDIMapping mappingNumber(int n) {
    MIDIMapping m;
    m.id = UUID::random();
    m.control = MIDIControlID{MIDIControlID::Kind::controlChange, static_cast<std::uint8_t>(n % 16),
                              static_cast<std::uint8_t>(n / 16 % 128)};
    m.target = "deck.A.volume";
    return m;
}

void importProfile(benchmark::State& state, const MIDIMappingProfile& profile, const std::string& fileName) {
    auto& rig = bench::sharedRig<MIDIImportRig>();
    const std::filesystem::path file = rig.dir.path() / fileName;
    // Written compact, as another program may write it: 60,000 mappings then fit the reader's cap.
    std::ofstream(file, std::ios::trunc) << nlohmann::json::parse(profile.jsonData()).dump();
    for (auto _ : state) {
        QWidget window;
        window.resize(1440, 826);
        auto* layout = new QVBoxLayout(&window);
        auto* view = new MIDIView(*rig.model, &window);
        layout->addWidget(view);
        // The window's first paint is not the import's: on X it waits for the server to expose
        // the window, which can come after the import has started.
        FirstExposure exposed;
        window.winId();
        window.windowHandle()->installEventFilter(&exposed);
        window.show();
        QElapsedTimer waited;
        waited.start();
        while (!exposed.seen && waited.elapsed() < 5'000) QApplication::processEvents(QEventLoop::AllEvents, 50);
        window.windowHandle()->removeEventFilter(&exposed);
        QApplication::processEvents();
        MIDIController* controller = &view->controller();
        rig.model->showNotice("");
        PeakMemory memory;
        Slices slices;
        slices.run([&] { controller->importProfileFile(file); });
        const bool ok = slices.pumpUntil([&] { return rig.model->notice().value_or("") != ""; });
        slices.settle();
        slices.report(state, memory);
        state.SetLabel(rig.model->notice().value_or("").substr(0, 80));
        if (!ok) state.SkipWithError("the import ended in no notice");
    }
}

void BM_MIDIProfileImportLongName(benchmark::State& state) {
    MIDIMappingProfile profile;
    profile.id = UUID::random();
    profile.name = std::string(15 * 1024 * 1024, 'n');
    for (int n = 0; n < 16; ++n) profile.mappings.push_back(mappingNumber(n));
    importProfile(state, profile, "long-name.kovamidi");
}
BENCHMARK(BM_MIDIProfileImportLongName)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_MIDIProfileImport60000Mappings(benchmark::State& state) {
    MIDIMappingProfile profile;
    profile.id = UUID::random();
    profile.name = "Every Control Twice Over";
    for (int n = 0; n < 60'000; ++n) profile.mappings.push_back(mappingNumber(n));
    importProfile(state, profile, "many-mappings.kovamidi");
}
BENCHMARK(BM_MIDIProfileImport60000Mappings)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// A profile at both limits: the longest name and the most mappings an import takes.
void BM_MIDIProfileImportAtLimits(benchmark::State& state) {
    MIDIMappingProfile profile;
    profile.id = UUID::random();
    profile.name = std::string(MIDIController::maxImportedNameLength, 'n');
    for (std::size_t n = 0; n < MIDIController::maxImportedMappings; ++n)
        profile.mappings.push_back(mappingNumber(static_cast<int>(n)));
    importProfile(state, profile, "at-limits.kovamidi");
}
BENCHMARK(BM_MIDIProfileImportAtLimits)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// ---- Editor: 256 KB on one line, and one letter with its combining marks, each opened and typed in

void openWithOneKeystroke(benchmark::State& state, const std::string& source) {
    for (auto _ : state) {
        QWidget window;
        window.resize(1180, 726);
        PeakMemory memory;
        Slices slices;
        std::unique_ptr<CodeEditor> editor;
        slices.run([&] {
            editor = std::make_unique<CodeEditor>(QUuid::createUuid(), source);
            editor->widget()->setParent(&window);
            editor->widget()->setGeometry(window.rect());
            window.show();
        });
        slices.pumpUntil([&] { return !editor->colouringPending(); });
        slices.settle();
        const double opened = slices.longest;
        slices.longest = 0;
        QPlainTextEdit* view = editor->textView();
        view->setFocus();
        slices.run([&] {
            QTest::keyClick(view, Qt::Key_X);
            QApplication::processEvents();
        });
        slices.settle();
        const double firstKey = slices.longest;
        // Typing on, a word and a correction at a time: each keystroke with the pass of the event
        // loop it leads to, of which the 99th percentile is reported.
        std::vector<double> keys;
        for (int n = 0; n < 200; ++n) {
            QElapsedTimer key;
            key.start();
            slices.run([&] {
                QTest::keyClick(view, n % 20 == 19 ? Qt::Key_Backspace : Qt::Key_Y);
                QApplication::processEvents();
            });
            keys.push_back(elapsedMs(key));
        }
        std::sort(keys.begin(), keys.end());
        state.counters["keystroke_p99_ms"] = keys[keys.size() * 99 / 100];
        state.SetLabel(editor->refused() ? "refused" : "opened");
        state.counters["open_slice_ms"] = opened;
        state.counters["keystroke_ms"] = firstKey;
        slices.longest = std::max(slices.longest, opened);
        slices.report(state, memory);
        state.PauseTiming();
        editor.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}

void BM_EditorOpenSingleLine256KB(benchmark::State& state) {
    std::string line = "// ";
    line.resize(CompileLimits::maxSourceBytes - 16, 'x');
    openWithOneKeystroke(state, line);
}
BENCHMARK(BM_EditorOpenSingleLine256KB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_EditorOpenCombiningMarks256KB(benchmark::State& state) {
    std::string text = "a";
    while (text.size() + 2 <= CompileLimits::maxSourceBytes - 16) text += "\xCC\x81";  // U+0301
    openWithOneKeystroke(state, text);
}
BENCHMARK(BM_EditorOpenCombiningMarks256KB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The most the editor opens: 256 KB made of lines of the longest length it takes, of ASCII and
// of one letter with its combining marks.
std::string linesAtLimit(const std::string& unit, std::size_t unitsPerLine) {
    std::string line = "a";
    for (std::size_t n = 1; n < unitsPerLine; ++n) line += unit;
    std::string text;
    while (text.size() + line.size() + 1 <= CompileLimits::maxSourceBytes) text += line + "\n";
    return text;
}

void BM_EditorOpenLinesAtLimitASCII(benchmark::State& state) {
    openWithOneKeystroke(state, linesAtLimit("x", CodeEditor::maxLineLength));
}
BENCHMARK(BM_EditorOpenLinesAtLimitASCII)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Lines at the limit made of letters that each carry the most combining marks the editor takes.
void BM_EditorOpenLinesAtLimitCombiningMarks(benchmark::State& state) {
    std::string line;
    for (qsizetype n = 0; n < CodeEditor::maxLineLength; ++n)
        line += n % (CodeEditor::maxCombiningMarks + 1) == 0 ? "a" : "\xCC\x81";
    std::string text;
    while (text.size() + line.size() + 1 <= CompileLimits::maxSourceBytes) text += line + "\n";
    openWithOneKeystroke(state, text);
}
BENCHMARK(BM_EditorOpenLinesAtLimitCombiningMarks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// ---- Visual builder: stored graphs with a 10 MB name and with 100,000 blocks

struct BuilderOpenRig {
    test::TempDir dir;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<AutomationStudioState> studio;
    BuilderOpenRig() {
        model = bench::isolatedModel(dir.path());
        studio = std::make_unique<AutomationStudioState>(*model);
    }
    ~BuilderOpenRig() {
        studio.reset();
        model->shutdown();
    }
};

void openStoredGraph(benchmark::State& state, const VBGraph& graph, const std::string& documentName) {
    auto& rig = bench::sharedRig<BuilderOpenRig>();
    const std::optional<std::string> json = VisualBuilderState::json(graph);
    if (!json) {
        state.SkipWithError("the graph has no text");
        return;
    }
    for (const LibraryDocument& d : rig.model->session().library().documents(DocumentKind::visualGraph))
        rig.model->session().library().deleteDocument(d.id);
    rig.model->session().library().saveDocument(DocumentKind::visualGraph, documentName, *json);
    VisualBuilderState& builder = rig.studio->builder();
    builder.newGraph();
    for (auto _ : state) {
        QWidget window;
        window.resize(1440, 826);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        // The screen is made first: measured is what showing it reads and opening a graph does.
        layout->addWidget(new VisualBuilderView(*rig.model, *rig.studio, &window));
        QApplication::processEvents();
        PeakMemory memory;
        Slices slices;
        slices.run([&] { window.show(); });
        state.counters["show_ms"] = slices.longest;
        slices.longest = 0;
        bool ok = slices.pumpUntil([&] { return !builder.saved().empty(); });
        if (ok) slices.run([&] { builder.open(builder.saved().front(), *rig.model); });
        ok = ok && slices.pumpUntil([&] { return !builder.loading(); });
        slices.settle();
        slices.report(state, memory);
        state.counters["longest_slice_after_show_ms"] = slices.longest;
        slices.longest = std::max(slices.longest, state.counters["show_ms"].value);
        state.counters["longest_slice_ms"] = slices.longest;
        const bool opened = builder.graph().blocks.size() == graph.blocks.size();
        state.SetLabel(opened ? "opened" : rig.model->notice().value_or("").substr(0, 90));
        if (!ok) state.SkipWithError("the stored graph was not read");
        state.PauseTiming();
        builder.newGraph();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}

void BM_VisualBuilderOpenLongName(benchmark::State& state) {
    VBGraph graph;
    graph.name = std::string(10 * 1024 * 1024, 'g');
    graph.blocks.push_back(VBBlock::make(VBKind::Wait{VBWait::nextBeat()}));
    openStoredGraph(state, graph, "Long Name");
}
BENCHMARK(BM_VisualBuilderOpenLongName)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_VisualBuilderOpen100000Blocks(benchmark::State& state) {
    VBGraph graph;
    graph.name = "Hundred Thousand";
    // Small blocks, so that the stored text stays within the library's 16 MB.
    for (int n = 0; n < 100'000; ++n)
        graph.blocks.push_back(n % 2 ? VBBlock::make(VBKind::Stop{}) : VBBlock::make(VBKind::Wait{VBWait::nextBeat()}));
    openStoredGraph(state, graph, "Hundred Thousand");
}
BENCHMARK(BM_VisualBuilderOpen100000Blocks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
