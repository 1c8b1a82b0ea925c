#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QWidget>

#include "app/AppModelTestSupport.h"
#include "features/library/LibraryController.h"
#include "features/library/sidebar/LibrarySourceList.h"
#include "library/LibraryStore.h"
#include "support/Gate.h"

namespace kova::test {

// A model on a temporary data folder with a real library, a controller and helpers to add
// tracks and to reload and wait.
struct LibraryRig {
    TempDir dir;
    std::shared_ptr<StubFilePanels> panels = std::make_shared<StubFilePanels>();
    std::unique_ptr<AppModel> model = std::make_unique<AppModel>(testOptions(dir / "data"), testServices(panels));
    std::unique_ptr<LibraryController> controller = std::make_unique<LibraryController>(*model);
    int nextTrack = 0;

    LibraryRig() = default;
    // A model launched with these "-KEY value" options as well.
    explicit LibraryRig(const std::map<std::string, std::string>& launchPairs)
        : model(std::make_unique<AppModel>(
              [&] {
                  LaunchOptions options = testOptions(dir / "data");
                  options.pairs.insert(launchPairs.begin(), launchPairs.end());
                  return options;
              }(),
              testServices(panels))) {}

    LibraryStore& store() { return model->session().library(); }
    std::shared_ptr<LibraryStore> shared() { return LibraryController::libraryOf(*model); }

    std::int64_t addTrack(const std::string& title, const std::string& artist = "",
                          std::vector<std::string> tags = {}) {
        Track t;
        t.path = (dir / ("audio-" + std::to_string(nextTrack++) + ".mp3")).string();
        t.title = title;
        t.artist = artist;
        t.tags = std::move(tags);
        t.format = "mp3";
        t.dateAdded = LibraryDate::now();
        t.dateModified = t.dateAdded;
        return store().upsertTrack(t).id;
    }

    // Reloads with the model's scope and search and waits for the outcome.
    LibraryController::ReloadOutcome reload(bool force = false) {
        std::optional<LibraryController::ReloadOutcome> outcome;
        controller->reload(shared(), model->libraryScope(), model->librarySearch(), force,
                           [&](LibraryController::ReloadOutcome o) { outcome = o; });
        EXPECT_TRUE(waitUntil([&] { return outcome.has_value(); }));
        return outcome.value_or(LibraryController::ReloadOutcome::dropped);
    }

    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const auto& row : controller->rows()) out.push_back(row.track.title);
        return out;
    }
};

// Holds back the listing reads whose search is `held` (or that `holds` picks) until released.
// Declared after the rig, it lets a held read go before the rig's model and store are torn down.
struct ReadGate {
    Gate gate;
    std::shared_ptr<std::atomic<int>> reads = std::make_shared<std::atomic<int>>(0);

    explicit ReadGate(std::string search)
        : ReadGate([held = std::move(search)](const TrackQuery& query) { return query.search == held; }) {}
    explicit ReadGate(std::function<bool(const TrackQuery&)> holds) {
        LibraryController::setReadHookForTesting(
            [holds = std::move(holds), hold = gate.holder(), reads = reads](const TrackQuery& query) {
                ++*reads;
                if (holds(query)) hold();
            });
    }
    ~ReadGate() {
        gate.open();
        LibraryController::setReadHookForTesting({});
    }
    void release() { gate.open(); }
    int count() const { return reads->load(); }
};

// A source's row in one of the sidebar's lists (the crates, the playlists, the smart crates),
// found by its identifier ("crate-7"); a null list when no list under `within` holds it.
struct SourceListRow {
    LibrarySourceList* list = nullptr;
    int row = -1;

    explicit operator bool() const { return list != nullptr; }
    QModelIndex index() const { return list->sources().index(row, 0); }
    // The row's middle, in the list's viewport, where a click or a drop lands.
    QPoint centre() const { return list->visualRect(index()).center(); }
    std::optional<std::int64_t> count() const { return list->sources().row(row).count; }
    bool selected() const { return list->selectionModel()->isSelected(index()); }
};

inline SourceListRow sourceListRow(QWidget& within, const std::string& identifier) {
    const QString wanted = QString::fromStdString("library-source-" + identifier);
    for (auto* list : within.findChildren<LibrarySourceList*>()) {
        const LibrarySourceListModel& sources = list->sources();
        for (int row = 0; row < sources.rowCount(); ++row)
            if (sources.index(row, 0).data(LibrarySourceListModel::identifierRole).toString() == wanted)
                return SourceListRow{list, row};
    }
    return {};
}

}  // namespace kova::test
