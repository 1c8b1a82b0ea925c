#pragma once

#include <QWidget>

#include <functional>

class QBoxLayout;
class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;

namespace kova {

class AppModel;
class DeckView;
class MixerView;
class ProjectCommands;
class SegmentedPicker;
class ToolbarButton;

// The screen the set is played from: the bar (deck count, deck layout, restore, shortcuts), the
// deck panels with the mixer between them, and the compact library below.
//
// Design: main thread only; the screen keeps no state of its own beyond what it caches of the
// disk. Whether the autosaved session can be restored is read from disk only while no deck
// holds a track: when the screen is shown, when "any deck loaded" changes and when the library
// revision changes, never per tick. The project commands are reached through a lookup, since
// the screen may be built before the commands exist.
class StudioView : public QWidget {
    Q_OBJECT
public:
    StudioView(AppModel& model, std::function<ProjectCommands*()> projects, QWidget* parent = nullptr);

    // Choosing in the pickers, as the segments do.
    void chooseDeckCount(int count);
    void chooseDeckMode(int modeIndex);
    void restore();

    // The deck indices of the two columns and of the mixer, for a number of decks shown.
    static std::vector<int> mixerDecks(int deckCountShown);

    bool restoreShown() const;
    int recoverableReads() const { return recoverableReads_; }
    // None on a visit until its step made it.
    MixerView* mixer() const { return mixer_; }
    QWidget* deckRow() const { return deckRow_; }
    // Hold the left and the right deck column; they scroll, together, only when the window is too
    // short for the columns' ideal height. The mixer between them never scrolls.
    QScrollArea* leftScroll() const { return leftScroll_; }
    QScrollArea* rightScroll() const { return rightScroll_; }
    // The deck panels in the left and the right column, top to bottom.
    const std::vector<DeckView*>& leftColumn() const { return left_; }
    const std::vector<DeckView*>& rightColumn() const { return right_; }
    SegmentedPicker* deckCountPicker() const { return count_; }
    SegmentedPicker* deckModePicker() const { return mode_; }
    ToolbarButton* restoreButton() const { return restore_; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // `later` leaves the columns' panels to fillColumn and the mixer to fillMixer.
    void buildDeckRow(bool later = false);
    void fillColumn(bool right);
    void fillMixer();
    int arrangeDeckRow(int width);
    void fitDeckRow();
    void readRecoverable();
    void deckStatusChanged();
    void updateBar();

    AppModel& model_;
    std::function<ProjectCommands*()> projects_;
    QVBoxLayout* column_;
    QBoxLayout* bar_ = nullptr;
    QVBoxLayout* rowSlot_ = nullptr;
    QScrollArea* leftScroll_ = nullptr;
    QScrollArea* rightScroll_ = nullptr;
    SegmentedPicker* count_;
    SegmentedPicker* mode_;
    ToolbarButton* restore_;
    QWidget* deckRow_ = nullptr;
    MixerView* mixer_ = nullptr;
    // Between the columns: the mixer, or what holds its place until it is made.
    QWidget* middle_ = nullptr;
    std::vector<DeckView*> left_;
    std::vector<DeckView*> right_;
    int builtFor_ = 0;
    bool anyLoaded_ = false;
    bool recoverable_ = false;
    int recoverableReads_ = 0;
};

}  // namespace kova
