#include <QCoreApplication>
#include <QSignalSpy>

#include "DeckTestSupport.h"
#include "engine/DJEngine.h"
#include "features/decks/DeckController.h"
#include "features/decks/DeckRules.h"

namespace kova {
namespace {

// The deck panel's actions without a widget: what each click does to the engine, the mirror
// and the library.
struct DeckControllerTest : test::DeckModelFixture {
    void mirror() {
        model->refreshFast();
        model->refreshSlow();
        QCoreApplication::processEvents();
    }
    // The hot cues stored with the library track (the cue point, index -1, left out).
    std::vector<double> storedCues(int deck) {
        std::vector<double> seconds;
        const auto id = *model->decks()[static_cast<std::size_t>(deck)].track->libraryID;
        const std::optional<Track> track = model->session().library().track(id);
        if (!track) return seconds;
        for (const CuePoint& cue : track->cues)
            if (cue.index >= 0) seconds.push_back(cue.seconds);
        return seconds;
    }
};

TEST_F(DeckControllerTest, anEmptyDeckRefusesToPlayWithOneNoticeAndIgnoresGridEdits) {
    DeckController deck(*model, 1);
    QSignalSpy notices(model.get(), &AppModel::noticeAnnounced);
    deck.togglePlay();
    mirror();
    EXPECT_FALSE(model->decks()[1].playing);
    EXPECT_EQ(notices.count(), 1);
    int changes = 0;
    deck.changeGrid([&](const BeatGrid& grid, double) {
        ++changes;
        return grid;
    });
    EXPECT_EQ(changes, 0);
    deck.platterMoved(0, 1);  // no track: nothing moves
    EXPECT_EQ(engine().deckStatus(1).position, 0.0);
}

TEST_F(DeckControllerTest, transportHotCuesAndLoopsActOnTheirDeckOnly) {
    loadDemo(0);
    DeckController deck(*model, 0);

    // Play and pause; the master clock moves to the deck that asks for it and comes back.
    loadDemo(1, 1);
    DeckController other(*model, 1);
    const auto service = [&] {
        engine().renderOffline(256, 2);
        mirror();
    };
    deck.togglePlay();
    other.togglePlay();
    service();
    EXPECT_TRUE(model->decks()[0].playing && model->decks()[1].playing);
    EXPECT_TRUE(model->decks()[0].isMaster);
    other.toggleMaster();
    service();
    EXPECT_TRUE(model->decks()[1].isMaster);
    EXPECT_FALSE(model->decks()[0].isMaster);
    other.toggleMaster();
    other.togglePlay();
    service();
    EXPECT_FALSE(model->decks()[1].playing);
    EXPECT_TRUE(model->decks()[0].isMaster);
    deck.togglePlay();
    service();
    EXPECT_FALSE(model->decks()[0].playing);

    // An empty pad stores, a set pad jumps, Alt clears; each change reaches the library. Off the
    // grid, so the cue lands where the deck stands.
    const bool quantized = model->decks()[0].quantize;
    deck.toggle("quantize");
    mirror();
    ASSERT_NE(model->decks()[0].quantize, quantized);
    if (model->decks()[0].quantize) deck.toggle("quantize");
    // The jump, which moves nothing a reader is on, is heard; the store shows on the pad itself.
    QSignalSpy heard(model.get(), &AppModel::announced);
    seek(0, 5.0);
    deck.pressHotcue(2, false);
    mirror();
    ASSERT_TRUE(model->decks()[0].hotcues[2]);
    EXPECT_EQ(storedCues(0).size(), 1u);
    EXPECT_EQ(heard.count(), 0);
    seek(0, 9.0);
    deck.pressHotcue(2, false);
    EXPECT_NEAR(engine().deckStatus(0).position, 5.0, 0.05);
    ASSERT_EQ(heard.count(), 1);
    EXPECT_EQ(heard.at(0).at(0).toString(), "Deck A jumped to hot cue 3");
    mirror();
    deck.pressHotcue(2, true);
    mirror();
    EXPECT_FALSE(model->decks()[0].hotcues[2]);
    EXPECT_TRUE(storedCues(0).empty());

    // A loop pad starts its loop and, pressed again while it runs, leaves it.
    deck.loopPad(4);
    mirror();
    ASSERT_TRUE(model->decks()[0].loop && model->decks()[0].loop->active);
    EXPECT_TRUE(DeckRules::loopPadSelected(model->decks()[0], 4));
    deck.loopPad(4);
    mirror();
    EXPECT_FALSE(model->decks()[0].loop->active);
    deck.exitOrReloop();
    mirror();
    EXPECT_TRUE(model->decks()[0].loop->active);

    // Stepping back never goes before the start; the other deck is untouched.
    seek(0, 0.1);
    deck.seekBy(-0.25);
    EXPECT_EQ(engine().deckStatus(0).position, 0.0);
    EXPECT_FALSE(model->decks()[1].loop && model->decks()[1].loop->active);
}

}  // namespace
}  // namespace kova
