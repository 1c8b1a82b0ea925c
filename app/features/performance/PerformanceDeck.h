#pragma once

#include "engine/EngineTypes.h"

#include <QAbstractButton>
#include <QWidget>

#include <array>
#include <optional>

class QHBoxLayout;
class QVBoxLayout;

namespace kova {

class AppModel;
class DeckBadge;
class Fader;
class LevelMeter;
class OverviewWaveform;
class ScrollingWaveform;
class ToggleChip;
class TokenLabel;

// The plain buttons of a performance card: CUE, play/pause and a hot cue pad. Each paints its
// own fill, border and content.
class PerformanceButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Kind { cue, play, hotcue };
    PerformanceButton(Kind kind, int deck, int pad, QWidget* parent = nullptr);
    void setPlaying(bool playing);  // play button
    void setSet(bool set);          // hot cue pad
    bool playing() const { return playing_; }
    bool isSet() const { return set_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Kind kind_;
    int deck_;
    int pad_;
    bool playing_ = false;
    bool set_ = false;
};

// One compact deck card of the performance screen. It reads its deck's status once per refresh
// and its buttons act on that status. It takes the height its column gives it: the scrolling
// waveform has the rest once the other rows have theirs, and a card too short for every row at
// its least gives up the least needed first (fitRows).
class PerformanceDeck : public QWidget {
    Q_OBJECT
public:
    // The scrolling waveform's usual least height, and the floor it gives way to once the
    // overview has gone; the overview's own height.
    static constexpr int leastWaveformHeight = 90;
    static constexpr int floorWaveformHeight = 32;
    static constexpr int overviewHeight = 26;

    PerformanceDeck(AppModel& model, int deck, QWidget* parent = nullptr);
    int deck() const { return deck_; }
    void refresh();

    void pressCue();
    void pressPlay();
    void pressHotcue(int pad);  // 1 ... 8

    TokenLabel* titleLabel() const { return title_; }
    TokenLabel* keyLabel() const { return key_; }
    TokenLabel* tempoLabel() const { return tempo_; }
    TokenLabel* remainingLabel() const { return remaining_; }
    QWidget* controlsRow() const { return controls_; }
    PerformanceButton* playButton() const { return play_; }
    PerformanceButton* hotcuePad(int pad) const { return pads_[static_cast<std::size_t>(pad - 1)]; }
    ToggleChip* syncChip() const { return sync_; }
    Fader* fader() const { return fader_; }
    ScrollingWaveform* scrollingWaveform() const { return scrolling_; }
    OverviewWaveform* overviewWaveform() const { return overview_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitRows();

    AppModel& model_;
    int deck_;
    // What the card's buttons and outline act on, as last shown (kept instead of a copy of the
    // whole status, which would copy the track's texts on every tick).
    bool playing_ = false;
    bool isMaster_ = false;
    std::array<std::optional<double>, 8> hotcues_{};
    LevelMeter* meter_;
    TokenLabel* title_;
    TokenLabel* key_;
    TokenLabel* tempo_;
    TokenLabel* remaining_;
    QVBoxLayout* right_;
    QHBoxLayout* titleRow_;
    ScrollingWaveform* scrolling_;
    OverviewWaveform* overview_;
    QWidget* controls_;
    PerformanceButton* cue_;
    PerformanceButton* play_;
    ToggleChip* sync_;
    std::array<PerformanceButton*, 8> pads_{};
    Fader* fader_;
};

}  // namespace kova
