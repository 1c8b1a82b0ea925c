#pragma once

#include <QAbstractButton>

#include "features/settings/SettingsComponents.h"
#include "shell/AppSettings.h"

class QSlider;

namespace kova {

class AppModel;
class SegmentedPicker;

// One palette row: radio mark, swatch, name and description; the whole row is the button.
class PaletteRow : public QAbstractButton {
    Q_OBJECT
public:
    PaletteRow(WaveformPalette palette, QWidget* parent = nullptr);
    WaveformPalette palette() const { return palette_; }
    void setSelected(bool selected);
    bool selected() const { return selected_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    WaveformPalette palette_;
    bool selected_ = false;
    QWidget* mark_;
    TokenText* name_;
};

// The appearance page: theme, waveform palette and default zoom, each stored at once and each
// following the store, so a change made elsewhere shows here and nothing is written by showing.
class AppearanceSettingsTab : public SettingsPage {
    Q_OBJECT
public:
    struct PaletteInfo {
        const char* name;
        const char* description;             // null for none
        std::array<std::uint32_t, 3> bands;  // low, mid, high
    };
    static const PaletteInfo& info(WaveformPalette palette);

    explicit AppearanceSettingsTab(AppModel& model, QWidget* parent = nullptr);
    void sync();

private:
    AppModel& model_;
    SegmentedPicker* theme_;
    std::vector<PaletteRow*> palettes_;
    QSlider* zoom_;
    TokenText* zoomText_;
};

}  // namespace kova
