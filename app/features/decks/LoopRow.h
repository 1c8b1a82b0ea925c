#pragma once

#include <QWidget>

#include <vector>
#include "features/decks/DeckController.h"

namespace kova {

class AppModel;
class FlowLayout;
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
    // The "Jump" label with its pads. A deck panel too narrow for the whole row on one line takes
    // the group out of the row (false) and places it elsewhere; the row still enables and
    // disables it with the loop controls. In the row at first.
    QWidget* jumpGroup() const { return jumpGroup_; }
    void setJumpGroupInRow(bool inRow);
    bool jumpGroupInRow() const;
    // The width the controls need on one line, the jumps included.
    int oneLineWidth() const { return oneLineWidth_; }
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
    FlowLayout* flow_ = nullptr;
    int oneLineWidth_ = 0;
    std::vector<PadButton*> loopPads_;
    std::vector<PadButton*> jumpPads_;
};

}  // namespace kova
