#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "AppModelTestSupport.h"
#include "library/LibraryStore.h"
#include "library/Track.h"

namespace kova::test {

// A real model on a temporary data folder (ALSA's null device, silent) with the six analysed
// demo tracks in its library, ready to be loaded onto decks.
struct DeckModelFixture : ::testing::Test {
    TempDir dir;
    std::unique_ptr<AppModel> model;
    std::vector<Track> tracks;

    // The demo tracks are synthesised and analysed once per test program into a template data
    // folder; each test starts from a copy of it (the copies read the template's audio files).
    static const std::filesystem::path& templateFolder() {
        static TempDir folder;
        static const bool made = [] {
            AppModel maker(testOptions(folder / "data"), testServices());
            maker.session().installDemoTracks(20.0);
            maker.shutdown();
            return true;
        }();
        (void)made;
        return folder.path();
    }

    void SetUp() override {
        std::filesystem::copy(templateFolder() / "data", dir / "data", std::filesystem::copy_options::recursive);
        model = std::make_unique<AppModel>(testOptions(dir / "data"), testServices());
        tracks = model->session().library().tracks(TrackQuery{});
        std::sort(tracks.begin(), tracks.end(), [](const Track& a, const Track& b) { return a.id < b.id; });
        ASSERT_EQ(tracks.size(), 6u);
    }
    void TearDown() override {
        if (model) model->shutdown();
    }
    DJEngine& engine() { return model->session().engine(); }

    // Loads a demo track and waits until the mirror shows it.
    void loadDemo(int deck, std::size_t which = 0) {
        model->load(tracks.at(which).id, deck);
        ASSERT_TRUE(waitUntil([&] {
            model->refreshFast();
            model->refreshSlow();
            return model->decks()[static_cast<std::size_t>(deck)].track.has_value() &&
                   model->loadProgress().count(deck) == 0;
        }));
    }
    // Seeks the engine and mirrors it.
    void seek(int deck, double seconds) {
        engine().seek(deck, seconds);
        model->refreshFast();
    }
};

}  // namespace kova::test
