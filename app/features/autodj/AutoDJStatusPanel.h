#pragma once

#include "design/Panel.h"

#include <array>

class QLabel;
class QWidget;

namespace kova {

class AppModel;
class AutoDJController;
class DeckBadge;
class SymbolText;
class TokenLabel;

// What Auto DJ is doing now: the session's state, the playing deck with its track and remaining
// time, the next track, the transitions done, the queued count and titles, and, while Auto DJ is
// off and deck A or B plays, what a start will do with it. Read-only.
//
// Design: main thread. Built once; every refresh sets texts in place from one copy of the
// model's Auto DJ status (5 Hz), its decks (30 Hz) and the controller's remaining tracks.
class AutoDJStatusPanel : public Panel {
    Q_OBJECT
public:
    AutoDJStatusPanel(AppModel& model, AutoDJController& controller, QWidget* parent = nullptr);

    SymbolText* stateBadge() const { return state_; }
    TokenLabel* playingTitle() const { return playingTitle_; }
    TokenLabel* playingRemaining() const { return playingRemaining_; }
    TokenLabel* nextLabel() const { return next_; }
    TokenLabel* transitionsLabel() const { return transitions_; }
    TokenLabel* remainingLabel() const { return remaining_; }
    TokenLabel* titlesLabel() const { return titles_; }
    QLabel* hintLabel() const { return hint_; }
    // The badge shown for the playing deck, if any.
    DeckBadge* shownBadge() const;

    void refresh();

private:
    AppModel& model_;
    AutoDJController& controller_;
    SymbolText* state_;
    // The four facts, each one element named by its title and valued with what it shows.
    std::array<QWidget*, 4> facts_{};
    std::array<DeckBadge*, 2> badges_{};
    TokenLabel* playingTitle_;
    TokenLabel* playingRemaining_;
    TokenLabel* next_;
    TokenLabel* transitions_;
    TokenLabel* remaining_;
    TokenLabel* titles_;
    QLabel* hint_;
};

}  // namespace kova
