#pragma once

#include "design/DesignTokens.h"

#include <QAbstractButton>
#include <QWidget>

#include <vector>

class QHBoxLayout;

namespace kova {

class AppModel;
namespace ui {
class ChannelStrip;
}
class MasterStrip;
class CrossfaderRow;

// The cue and headphone amber, the same in both appearances.
inline constexpr KOVA::Color mixerAmber{0xFBBF24, 0xFBBF24};

// The mixer panel: one channel strip per deck index given (left to right), the master strip and
// the crossfader row under them. It keeps no state: every control reads the engine through the
// model at each pulse. Strips are made once per deck and kept; switching the four-band setting
// rebuilds them.
class MixerView : public QWidget {
    Q_OBJECT
public:
    MixerView(AppModel& model, std::vector<int> decks, QWidget* parent = nullptr);

    const std::vector<int>& decks() const { return decks_; }
    const std::vector<ui::ChannelStrip*>& strips() const { return strips_; }
    MasterStrip* masterStrip() const { return master_; }
    CrossfaderRow* crossfaderRow() const { return crossfader_; }
    // Reads everything the panel shows from the model and the engine once.
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void buildStrips();

    AppModel& model_;
    std::vector<int> decks_;
    QHBoxLayout* row_;
    std::vector<ui::ChannelStrip*> strips_;
    MasterStrip* master_ = nullptr;
    CrossfaderRow* crossfader_;
};

}  // namespace kova
