#pragma once

#include <gtest/gtest.h>
#include <QApplication>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <string>

#include "AppModelTestSupport.h"
#include "design/DesignTokens.h"
#include "library/LibraryStore.h"
#include "support/GrabPng.h"

namespace kova::test {

// Imports a tone of the given length, written into `folder`, and loads it on a deck of the model;
// true once the deck shows it.
inline bool loadToneOnDeck(AppModel& model, const std::filesystem::path& folder, int deck, double seconds,
                           const std::string& name = "tone") {
    const std::filesystem::path file = folder / (name + std::to_string(deck) + ".wav");
    writeTone(file, seconds);
    const std::size_t before = model.session().library().tracks(TrackQuery{}).size();
    model.importURLs({file});
    std::vector<Track> tracks;
    if (!waitUntil([&] {
            tracks = model.session().library().tracks(TrackQuery{});
            return tracks.size() > before;
        }))
        return false;
    std::int64_t id = 0;
    for (const Track& track : tracks) id = std::max(id, track.id);
    model.load(id, deck);
    return waitUntil([&] {
        model.refreshFast();
        return model.decks()[static_cast<std::size_t>(deck)].track.has_value();
    });
}

// A real model on a temporary data folder (engine silent, library a real SQLite file) that the
// screens are built over; the mirror is refreshed by hand, one tick per refresh().
struct ScreenFixture : ::testing::Test {
    TempDir dir;
    std::unique_ptr<AppModel> model;

    void SetUp() override { model = std::make_unique<AppModel>(testOptions(dir / "data"), testServices()); }
    void TearDown() override {
        KOVA::setCurrentAppearance(Appearance::dark);
        model->shutdown();
    }
    void refresh() {
        model->refreshFast();
        QApplication::processEvents();
    }
    // Imports a tone of the given length and loads it on a deck; true once the deck shows it.
    bool loadTone(int deck, double seconds, const std::string& name = "tone") {
        return loadToneOnDeck(*model, dir.path(), deck, seconds, name);
    }
    template <typename T>
    static T* find(QWidget& root, const QString& name) {
        return root.findChild<T*>(name);
    }
    // Shows the widget at a size and grabs it in both appearances as <name>-light/-dark.
    static void grabBoth(QWidget& widget, const std::string& name) {
        for (Appearance a : {Appearance::light, Appearance::dark}) {
            KOVA::setCurrentAppearance(a);
            QApplication::processEvents();
            EXPECT_FALSE(grabPng(widget, name + (a == Appearance::light ? "-light" : "-dark")).empty());
        }
        KOVA::setCurrentAppearance(Appearance::dark);
    }
    // Grabs the window as it is (the minimum window's room), then grown by what the default
    // window (1440 × 900) and a full-HD screen (1920 × 1080) add to the minimum one (1180 × 800),
    // named -1440x900 and -1920x1080; the window is resized, never rebuilt, and ends at its size.
    static void grabSizes(QWidget& window, const std::string& name) {
        grabBoth(window, name);
        const QSize base = window.size();
        for (const QSize screen : {QSize(1440, 900), QSize(1920, 1080)}) {
            window.resize(base + (screen - QSize(1180, 800)));
            QApplication::processEvents();
            grabBoth(window, name + "-" + std::to_string(screen.width()) + "x" + std::to_string(screen.height()));
        }
        window.resize(base);
        QApplication::processEvents();
    }
};

// A plain window in the canvas colour holding one screen, the way the root view shows it.
class CanvasWindow : public QWidget {
public:
    explicit CanvasWindow(QSize size) {
        resize(size);
        setAutoFillBackground(false);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), KOVA::Palette::canvas.current());
    }
};

// A screen fixture whose widget under test fills a canvas window of its own, closed before the
// model shuts down.
struct CanvasWindowFixture : ScreenFixture {
    std::unique_ptr<CanvasWindow> window;

    // Opens a window of the given size, puts the widget `make` builds on it (as its parent) in a
    // column with the given margin, shows it and returns the widget.
    template <typename Make>
    auto* showInWindow(QSize size, Make make, int margin = 0) {
        window = std::make_unique<CanvasWindow>(size);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(margin, margin, margin, margin);
        auto* widget = make(window.get());
        layout->addWidget(widget);
        window->show();
        QApplication::processEvents();
        return widget;
    }
    void TearDown() override {
        window.reset();
        ScreenFixture::TearDown();
    }
};

}  // namespace kova::test
