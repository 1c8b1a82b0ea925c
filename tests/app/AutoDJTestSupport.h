#pragma once

#include <QCoreApplication>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/support/SettleTasks.h"
#include "ScreenTestSupport.h"
#include "features/autodj/AutoDJController.h"
#include "features/library/LibraryController.h"
#include "library/LibraryStore.h"

namespace kova::test {

// Holds chosen pieces of the Auto DJ controller's background work (by kind and counter) until
// released, so a newer piece can overtake an older one. The hook shares what it waits on and the
// gate releases everything as it goes, so a test that stops early lets its held work finish.
struct WorkGate {
    using Key = std::pair<AutoDJController::Work, std::int64_t>;
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        std::set<Key> held;
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    WorkGate() = default;
    WorkGate(const WorkGate&) = delete;
    WorkGate& operator=(const WorkGate&) = delete;
    ~WorkGate() { releaseAll(); }

    std::function<void(AutoDJController::Work, std::int64_t)> hook() const {
        return [state = state](AutoDJController::Work work, std::int64_t token) {
            std::unique_lock guard(state->lock);
            state->changed.wait(guard, [&] { return state->held.count({work, token}) == 0; });
        };
    }
    void hold(AutoDJController::Work work, std::int64_t token) {
        std::lock_guard guard(state->lock);
        state->held.insert({work, token});
    }
    void releaseAll() {
        std::lock_guard guard(state->lock);
        state->held.clear();
        state->changed.notify_all();
    }
};

// A screen fixture with helpers to fill the library with tracks of known tempo and key.
struct AutoDJFixture : ScreenFixture {
    int nextFile = 0;

    LibraryStore& store() { return model->session().library(); }

    std::int64_t addTrack(const std::string& title, std::optional<double> bpm = std::nullopt,
                          std::optional<std::string> camelot = std::nullopt, double duration = 200,
                          const std::string& artist = "Artist") {
        Track t;
        t.path = (dir / ("autodj-" + std::to_string(nextFile++) + ".mp3")).string();
        t.title = title;
        t.artist = artist;
        t.format = "mp3";
        t.duration = duration;
        t.dateAdded = LibraryDate::now();
        t.dateModified = t.dateAdded;
        const std::int64_t id = store().upsertTrack(t).id;
        if (bpm || camelot) analyse(id, bpm, camelot);
        return id;
    }
    void analyse(std::int64_t id, std::optional<double> bpm, std::optional<std::string> camelot) {
        TrackAnalysis a;
        a.bpm = bpm;
        a.camelot = std::move(camelot);
        a.analysisVersion = 1;
        store().setAnalysis(id, a);
    }
    // Lets every piece of background work and its answer run.
    void settle() { ASSERT_TRUE(settleTasks(*model)) << "the Auto DJ's work never ended"; }
    static std::vector<std::int64_t> ids(const std::vector<Track>& tracks) {
        std::vector<std::int64_t> out;
        for (const Track& t : tracks) out.push_back(t.id);
        return out;
    }
};

}  // namespace kova::test
