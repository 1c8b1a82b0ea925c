#pragma once

#include <QWidget>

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

    const std::array<PerformanceDeck*, 4>& cards() const { return cards_; }
    PerformanceSide* side() const { return side_; }
    Fader* crossfader() const { return crossfader_; }

private:
    AppModel& model_;
    std::array<PerformanceDeck*, 4> cards_{};
    Fader* crossfader_;
    PerformanceSide* side_;
};

}  // namespace kova
