#pragma once

#include <QWidget>

class QHBoxLayout;
class QVBoxLayout;

#include <array>

namespace kova {

class AppModel;
class Fader;
class PerformanceDeck;
class PerformanceSide;

// The performance screen: one compact card per shown deck down the left, the crossfader under
// them, the side column on the right. Cards are made once per deck and shown or hidden.
class PerformanceView : public QWidget {
    Q_OBJECT
public:
    explicit PerformanceView(AppModel& model, QWidget* parent = nullptr);
    void refresh();

    // A card shows for deck i when i < deckCountShown or the deck holds a track.
    static bool showsDeck(int deck, int deckCountShown, bool loaded);

    // On a visit the cards and the side column are made in steps of their own
    // (null until then); made before the window shows, the screen is whole at once.
    const std::array<PerformanceDeck*, 4>& cards() const { return cards_; }
    PerformanceSide* side() const { return side_; }
    Fader* crossfader() const { return crossfader_; }

private:
    void makeCard(int deck);
    void makeSide();

    AppModel& model_;
    QVBoxLayout* cardColumn_;
    QHBoxLayout* row_;
    QWidget* holder_;
    QWidget* sidePlace_ = nullptr;
    std::array<PerformanceDeck*, 4> cards_{};
    Fader* crossfader_;
    PerformanceSide* side_ = nullptr;
};

}  // namespace kova
