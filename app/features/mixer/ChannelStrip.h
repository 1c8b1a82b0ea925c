#pragma once

#include "script/values/ScriptSchema.h"
#include "script/values/Value.h"

#include <QAbstractButton>
#include <QWidget>

#include <array>
#include <optional>
#include "features/mixer/MixerController.h"

namespace kova {

class AppModel;
class DeckBadge;
class Fader;
class Knob;
class LevelMeter;
class ParamKnob;
class ToggleChip;
class TokenLabel;

// One cell of a strip's crossfader-side selector: a plain button with a 9-point bold label.
class SideCell : public QAbstractButton {
    Q_OBJECT
public:
    SideCell(const QString& label, double width, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool selected() const { return selected_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double width_;
    bool selected_ = false;
};

namespace ui {

// One deck's channel strip (the view; the engine's ChannelStrip is the render core's DSP): trim, EQ (three or four bands), filter, headphone cue, the channel
// fader with its meter and value text, and the crossfader side.
class ChannelStrip : public QWidget {
    Q_OBJECT
public:
    // The side choices in display order: A, bypass, B.
    static constexpr std::array<int, 3> sideValues{0, 2, 1};

    ChannelStrip(AppModel& model, int deck, bool fourBand, bool narrow, QWidget* parent = nullptr);

    int deck() const { return deck_; }
    double knobSize() const { return narrow_ ? 28 : 32; }
    void refresh();

    // The band definition the Lo-Mid knob carries itself: the schema has no row for it.
    static const ParamDef& lowMidDefinition();
    // The side shown for an engine value: a number taken as a whole number, else deck mod 2.
    static int currentSide(const std::optional<Value>& assign, int deck);
    // A level clips strictly above 1.
    static bool clipping(float peak) { return peak > 1.0f; }

    ToggleChip* cueChip() const { return cue_; }
    Fader* fader() const { return fader_; }
    Knob* lowMidKnob() const { return lowMid_; }
    LevelMeter* meter() const { return meter_; }
    const std::array<SideCell*, 3>& sideCells() const { return sides_; }
    TokenLabel* faderText() const { return faderText_; }

private:
    void refreshLowMid();

    AppModel& model_;
    int deck_;
    MixerController mixer_;
    bool narrow_;
    ToggleChip* cue_;
    Fader* fader_;
    Knob* lowMid_ = nullptr;
    LevelMeter* meter_;
    TokenLabel* faderText_;
    std::array<SideCell*, 3> sides_{};
};

}  // namespace ui


}  // namespace kova
