// The library table on a 100,000-track listing, offscreen: applying a changed listing (the rows
// followed by id, selection kept) and an unchanged one (cells reported changed), a header
// click up to the re-sorted rows, painting a 1080p viewport at row 50,000, scrolling 100 pages,
// and select-all mirrored to the selected track ids; the table read by a screen reader.
#include <QAccessible>
#include <QApplication>
#include <QHeaderView>
#include <QPixmap>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <thread>

#include "app/BenchApplication.h"
#include "app/BenchModel.h"
#include "features/library/LibraryController.h"
#include "features/library/LibraryView.h"
#include "features/library/table/LibraryTableModel.h"
#include "features/library/table/LibraryTrackTable.h"
#include "library/LibraryStore.h"
#include "shell/AppModel.h"
#include "support/TempDir.h"

namespace {

using namespace kova;
using Clock = std::chrono::steady_clock;

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct TableRig {
    test::TempDir dir;
    std::unique_ptr<AppModel> model;
    std::shared_ptr<LibraryStore> store;
    std::unique_ptr<LibraryController> controller;
    std::unique_ptr<LibraryTrackTable> table;
    Clock::time_point applyStart;
    double applyMillis = 0;
    int resets = 0;  // model resets so far

    TableRig() {
        model = bench::isolatedModel(dir.path());
        store = LibraryController::libraryOf(*model);
        std::mt19937 rng(11);
        const char* words[] = {"Deep", "House", "Nuit", "Soleil", "Techno", "Bass", "Night", "Dub", "Acid", "Groove"};
        std::vector<Track> tracks;
        tracks.reserve(100000);
        for (int i = 0; i < 100000; ++i) {
            Track t;
            t.path = "/music/" + std::to_string(i) + ".mp3";
            t.title = std::string(words[rng() % 10]) + " " + words[rng() % 10] + " " + std::to_string(i);
            t.artist = std::string(words[rng() % 10]) + " " + words[rng() % 10];
            t.genre = words[rng() % 10];
            t.format = "mp3";
            t.duration = 120 + static_cast<double>(rng() % 300);
            t.dateAdded = LibraryDate{7e8 + i};
            t.dateModified = t.dateAdded;
            t.rating = static_cast<int>(rng() % 6);
            if (i % 3) {
                t.bpm = 90 + static_cast<double>(rng() % 80);
                t.camelot = std::to_string(1 + rng() % 12) + (rng() % 2 ? "A" : "B");
                t.analysisVersion = 1;
            }
            tracks.push_back(std::move(t));
        }
        store->upsertTracks(tracks);
        controller = std::make_unique<LibraryController>(*model);
        // Connected before the table's own handler (the table follows a listing while the
        // controller still holds the old one), and the stop once the controller holds the new
        // one: the time between is the table's whole main-thread work for one listing.
        QObject::connect(controller.get(), &LibraryController::rowsAboutToChange, [this] { applyStart = Clock::now(); });
        table = std::make_unique<LibraryTrackTable>(*model, *controller, false);
        QObject::connect(controller.get(), &LibraryController::rowsChanged, [this] { applyMillis = millisSince(applyStart); });
        QObject::connect(&table->tableModel(), &QAbstractItemModel::modelReset, [this] { ++resets; });
        controller->setReference(HarmonicReference{0, "8A", 124});
        table->resize(1920, 1080);
        table->show();
        reload(true);
    }

    void reload(bool force) {
        bool done = false;
        controller->reload(store, TrackQuery::All{}, "", force, [&](auto) { done = true; });
        while (!done) {
            QCoreApplication::processEvents();
            std::this_thread::yield();
        }
    }

    static TableRig& shared() { return kova::bench::sharedRig<TableRig>(); }
};

void BM_ChangedListingApplied(benchmark::State& state) {
    TableRig& rig = TableRig::shared();
    bool descending = false;
    const int resets = rig.resets;
    for (auto _ : state) {
        rig.controller->setSelection({rig.controller->rows()[500].id, rig.controller->rows()[50000].id});
        descending = !descending;
        rig.controller->setSortOrder({{LibraryColumn::title, !descending}});
        rig.reload(false);
        state.SetIterationTime(rig.applyMillis / 1000.0);
    }
    state.counters["resets"] = rig.resets - resets;
    state.counters["selected"] = static_cast<double>(rig.table->selectionModel()->selectedRows().size());
}
BENCHMARK(BM_ChangedListingApplied)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);

// A rating edit at row 50,000: the same row ids, so the cells are reported changed only.
void BM_UnchangedListingApplied(benchmark::State& state) {
    TableRig& rig = TableRig::shared();
    int rating = 0;
    const int resets = rig.resets;
    for (auto _ : state) {
        rig.store->setRating(rig.controller->rows()[50000].track.id, ++rating % 6);
        rig.reload(false);
        state.SetIterationTime(rig.applyMillis / 1000.0);
    }
    state.counters["resets"] = rig.resets - resets;
}
BENCHMARK(BM_UnchangedListingApplied)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);

// From the click to the re-sorted rows painted; the longest main-thread slice is the figure
// that matters (the read runs on the task pool).
void BM_HeaderClickToSortedRows(benchmark::State& state) {
    TableRig& rig = TableRig::shared();
    double longest = 0;
    QPixmap canvas(rig.table->viewport()->size());
    for (auto _ : state) {
        auto start = Clock::now();
        rig.table->horizontalHeader()->sectionClicked(2);  // BPM, flipping direction each time
        longest = std::max(longest, millisSince(start));
        bool done = false;
        rig.controller->reload(rig.store, TrackQuery::All{}, "", false, [&](auto) { done = true; });
        while (!done) {
            start = Clock::now();
            QCoreApplication::processEvents();
            longest = std::max(longest, millisSince(start));
            std::this_thread::yield();
        }
        start = Clock::now();
        rig.table->viewport()->render(&canvas);
        longest = std::max(longest, millisSince(start));
    }
    state.counters["longest_main_slice_ms"] = longest;
    state.counters["table_apply_ms"] = rig.applyMillis;
}
BENCHMARK(BM_HeaderClickToSortedRows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

// A search typed into the full listing, one letter each 100 ms, with the table on screen and two
// rows selected: the longest main-thread slice over the burst (every listing the table takes
// included), the table's own work for the last listing, and whether the selection survived.
void BM_TableTypingBurst(benchmark::State& state) {
    TableRig& rig = TableRig::shared();
    const char* const texts[] = {"d", "de", "dee", "deep", "deep ", "deep n", "deep ni", "deep nig"};
    double longest = 0;
    double lastApply = 0;
    std::size_t rows = 0;
    bool kept = true;
    for (auto _ : state) {
        state.PauseTiming();
        rig.controller->setSortOrder({{LibraryColumn::title, true}});
        rig.reload(false);
        // A track the search keeps, selected, with the view scrolled to it.
        std::int64_t keptID = 0;
        for (const auto& row : rig.controller->rows())
            if (row.track.title.rfind("Deep Night", 0) == 0) {
                keptID = row.id;
                break;
            }
        rig.controller->setSelection({keptID});
        state.ResumeTiming();
        for (const char* text : texts) {
            bool done = false;
            const auto callAt = Clock::now();
            rig.controller->reload(rig.store, TrackQuery::All{}, text, false, [&](auto) { done = true; });
            while (!done || Clock::now() - callAt < std::chrono::milliseconds(100)) {
                const auto start = Clock::now();
                QCoreApplication::processEvents();
                longest = std::max(longest, millisSince(start));
                std::this_thread::yield();
            }
        }
        lastApply = rig.applyMillis;
        rows = rig.controller->rows().size();
        kept = kept && rig.table->selectionModel()->selectedRows().size() == 1;
        state.PauseTiming();
        rig.reload(false);  // back to the whole listing outside the timing
        state.ResumeTiming();
    }
    state.counters["rows_after"] = static_cast<double>(rows);
    state.counters["longest_main_slice_ms"] = longest;
    state.counters["last_table_apply_ms"] = lastApply;
    state.counters["selection_kept"] = kept ? 1 : 0;
}
BENCHMARK(BM_TableTypingBurst)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PaintViewportAtRow50000(benchmark::State& state) {
    TableRig& rig = TableRig::shared();
    rig.table->scrollTo(rig.table->tableModel().index(50000, 0), QAbstractItemView::PositionAtTop);
    QPixmap canvas(rig.table->viewport()->size());
    for (auto _ : state) {
        const auto start = Clock::now();
        rig.table->viewport()->render(&canvas);
        state.SetIterationTime(millisSince(start) / 1000.0);
    }
    state.counters["rows_visible"] = rig.table->viewport()->height() / LibraryTrackTable::rowHeight;
}
BENCHMARK(BM_PaintViewportAtRow50000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);

void BM_Scroll100Pages(benchmark::State& state) {
    TableRig& rig = TableRig::shared();
    QScrollBar* bar = rig.table->verticalScrollBar();
    QPixmap canvas(rig.table->viewport()->size());
    double worst = 0, total = 0;
    int pages = 0;
    for (auto _ : state) {
        bar->setValue(0);
        for (int page = 0; page < 100; ++page) {
            const auto start = Clock::now();
            bar->setValue(bar->value() + bar->pageStep());
            rig.table->viewport()->render(&canvas);
            const double ms = millisSince(start);
            worst = std::max(worst, ms);
            total += ms;
            ++pages;
        }
    }
    state.counters["mean_page_ms"] = total / pages;
    state.counters["worst_page_ms"] = worst;
}
BENCHMARK(BM_Scroll100Pages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The table as a screen reader reads it at row 50,000: the table element's children (the column
// headers and the rows on screen) with every cell of each row named, and every cell of the last
// row reached by row and column. Its element count stays that of the rows on screen.
void BM_AccessibleTableRead(benchmark::State& state) {
    TableRig& rig = TableRig::shared();
    rig.table->scrollTo(rig.table->tableModel().index(50000, 0), QAbstractItemView::PositionAtTop);
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(rig.table.get());
    const int rows = table->tableInterface()->rowCount();
    const int columns = table->tableInterface()->columnCount();
    int children = 0;
    std::size_t characters = 0;
    for (auto _ : state) {
        children = table->childCount();
        for (int i = 0; i < children; ++i) {
            QAccessibleInterface* child = table->child(i);
            characters += child->text(QAccessible::Name).size();
            for (int j = 0; j < child->childCount(); ++j) {
                characters += child->child(j)->text(QAccessible::Name).size();
                characters += child->child(j)->text(QAccessible::Description).size();
            }
        }
        for (int c = 0; c < columns; ++c)
            characters += table->tableInterface()->cellAt(rows - 1, c)->text(QAccessible::Name).size();
    }
    benchmark::DoNotOptimize(characters);
    state.counters["rows"] = rows;
    state.counters["children"] = children;
}
BENCHMARK(BM_AccessibleTableRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_SelectAllMirrored(benchmark::State& state) {
    TableRig& rig = TableRig::shared();
    for (auto _ : state) {
        rig.table->clearSelection();
        const auto start = Clock::now();
        rig.table->selectAll();
        const double tableMillis = millisSince(start);
        LibraryView::mirrorSelection(*rig.controller, *rig.model);
        state.SetIterationTime(millisSince(start) / 1000.0);
        state.counters["table_ms"] = tableMillis;
    }
    state.counters["selected"] = static_cast<double>(rig.model->selectedTrackIDs().size());
}
BENCHMARK(BM_SelectAllMirrored)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace
