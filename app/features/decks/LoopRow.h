#pragma once

#include <QWidget>

#include <vector>
#include "features/decks/DeckController.h"

namespace kova {

class AppModel;
class PadButton;

// Beat loops, loop in and out, halve and double, exit or reloop, and beat jumps; disabled while
// the deck holds no track. Engine error texts become the notice.
class LoopRow : public QWidget {
    Q_OBJECT
public:
    LoopRow(AppModel& model, int deck, bool compact, QWidget* parent = nullptr);

    const std::vector<PadButton*>& loopPads() const { return loopPads_; }
    const std::vector<PadButton*>& jumpPads() const { return jumpPads_; }
    PadButton* inButton() const { return in_; }
    PadButton* outButton() const { return out_; }
    PadButton* exitButton() const { return exit_; }
    // The "Jump" label with its pads. In a compact row it is built but not placed: the deck panel
    // puts it where it fits. The row still enables and disables it with the loop controls.
    QWidget* jumpGroup() const { return jumpGroup_; }
    void refresh();

private:

    AppModel& model_;
    int deck_;
    DeckController actions_;
    bool compact_;
    PadButton* in_;
    PadButton* out_;
    PadButton* exit_;
    QWidget* jumpGroup_ = nullptr;
    std::vector<PadButton*> loopPads_;
    std::vector<PadButton*> jumpPads_;
};

}  // namespace kova
