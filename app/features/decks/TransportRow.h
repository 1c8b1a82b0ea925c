#pragma once

#include <QAbstractButton>
#include <QBoxLayout>
#include <QWidget>
#include "features/decks/DeckController.h"

namespace kova {

class AppModel;
class DeckText;
class Fader;
class PadButton;
class ToggleChip;

// The deck's playback controls: CUE, play/pause, SYNC, MSTR, the tempo fader, KEY LOCK and (not
// compact) the key shift. Shows the model's mirror; acts at sample time 0, untracked.
class TransportRow : public QWidget {
    Q_OBJECT
public:
    TransportRow(AppModel& model, int deck, bool compact, QWidget* parent = nullptr);

    QAbstractButton* cueButton() const { return cue_; }
    QAbstractButton* playButton() const { return play_; }
    ToggleChip* syncChip() const { return sync_; }
    ToggleChip* masterChip() const { return master_; }
    ToggleChip* keylockChip() const { return keylock_; }
    Fader* tempoFader() const { return tempo_; }
    PadButton* keyDown() const { return keyDown_; }
    PadButton* keyUp() const { return keyUp_; }
    DeckText* keyShiftText() const { return keyShift_; }

    // Set Cue Point Here: stores the playhead as the cue point and writes the track's cues.
    void setCuePoint();
    Q_INVOKABLE void performAccessibleAction(const QString& name);
    void refresh();

    // The width the controls need on one line, SYNC and MSTR side by side.
    int oneLineWidth() const { return oneLineWidth_; }
    // Compact rows only: SYNC above MSTR (true) or beside it (false, at first).
    void setStacked(bool stacked);
    bool stacked() const { return stacked_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AppModel& model_;
    int deck_;
    DeckController actions_;
    QAbstractButton* cue_;
    QAbstractButton* play_;
    ToggleChip* sync_;
    ToggleChip* master_;
    Fader* tempo_;
    ToggleChip* keylock_;
    PadButton* keyDown_ = nullptr;
    PadButton* keyUp_ = nullptr;
    DeckText* keyShift_ = nullptr;
    QWidget* chipPair_ = nullptr;
    QBoxLayout* chipPairLayout_ = nullptr;
    bool stacked_ = false;
    int oneLineWidth_ = 0;
};

}  // namespace kova
