#pragma once

#include <QString>
#include <QWidget>

#include "script/values/Value.h"

#include <array>
#include <optional>
#include <string>
#include "features/mixer/MixerController.h"

namespace kova {

class AppModel;
class Fader;
class PadButton;

// The crossfader with its A and B letters, and the three curve pads under it.
class CrossfaderRow : public QWidget {
    Q_OBJECT
public:
    explicit CrossfaderRow(AppModel& model, QWidget* parent = nullptr);
    void refresh();

    // "%.0f %% B" of the position: the share of side B.
    static QString displayText(double position);
    // "Smooth", "Linear", and "Cut" for any other name.
    static QString curveTitle(const std::string& name);
    // Which of the curve pads are filled for the engine's curve value: the one whose name it is;
    // smooth when the value is missing or no string; none for a name not in the list.
    static std::array<bool, 3> filledPads(const std::optional<Value>& curve);

    Fader* fader() const { return fader_; }
    const std::array<PadButton*, 3>& curvePads() const { return pads_; }

private:
    AppModel& model_;
    MixerController mixer_;
    Fader* fader_;
    std::array<PadButton*, 3> pads_{};
};

}  // namespace kova
