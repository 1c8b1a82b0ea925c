#pragma once

#include "design/DesignTokens.h"

#include <QString>
#include <QWidget>
#include "features/mixer/MixerController.h"

namespace kova {

class AppModel;
class LevelMeter;
class ParamKnob;
class ToggleChip;
class TokenLabel;

// The master strip: level, limiter with its gain reduction, clip indicator, the headphone mix
// and volume, the master meters and the peak text.
class MasterStrip : public QWidget {
    Q_OBJECT
public:
    MasterStrip(AppModel& model, bool narrow, QWidget* parent = nullptr);
    void refresh();

    // "GR %.1f dB" with the limiter on, "GR off" without; its accessibility value and colour.
    static QString reductionText(bool limiterOn, float reductionDB);
    static QString reductionAccessibleValue(bool limiterOn, float reductionDB);
    static KOVA::Color reductionColor(bool limiterOn, float reductionDB);
    // "%.1f dB" of linearToDB of the larger peak.
    static QString peakText(float left, float right);
    static bool clipping(float left, float right) { return left > 1.0f || right > 1.0f; }

    ToggleChip* limiterChip() const { return limiter_; }
    TokenLabel* reductionLabel() const { return reduction_; }
    TokenLabel* clipLabel() const { return clip_; }
    TokenLabel* peakLabel() const { return peak_; }
    ParamKnob* levelKnob() const { return level_; }

private:
    AppModel& model_;
    MixerController mixer_;
    ParamKnob* level_;
    ToggleChip* limiter_;
    TokenLabel* reduction_;
    TokenLabel* clip_;
    LevelMeter* left_;
    LevelMeter* right_;
    TokenLabel* peak_;
    bool shownClipped_ = false;
};

}  // namespace kova
