#pragma once

#include <QWidget>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/WaveformSummary.h"
#include "library/Track.h"

class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace kova {

class AppModel;
class LibraryController;
class LibraryInspectorContent;

// The stored waveform of the inspected track with its cue markers; each band one path.
class LibraryWaveformOverview : public QWidget {
    Q_OBJECT
public:
    LibraryWaveformOverview(WaveformSummary summary, double duration, std::vector<CuePoint> cues,
                            std::array<std::uint32_t, 3> bands, QWidget* parent = nullptr);

    // Repaints only when something drawn differs.
    void setData(const WaveformSummary& summary, double duration, const std::vector<CuePoint>& cues,
                 std::array<std::uint32_t, 3> bands);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    WaveformSummary summary_;
    double duration_;
    std::vector<CuePoint> cues_;
    std::array<std::uint32_t, 3> bands_;
};

// The trailing column of the full library: everything known about the one selected track, with
// rating, favourite, tags and the file manager at hand. The slow data loads off the main thread
// whenever the shown track, its analysis or play count, or the library changes.
class LibraryInspector : public QWidget {
    Q_OBJECT
public:
    LibraryInspector(AppModel& model, LibraryController& controller, QWidget* parent = nullptr);

    void addTag();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Key {
        std::optional<std::int64_t> id;
        std::optional<int> version;
        std::optional<int> plays;
        std::int64_t revision = 0;
        bool operator==(const Key&) const = default;
    };
    void keyMaybeChanged();
    void refresh();
    void dropContent();

    AppModel& model_;
    LibraryController& controller_;
    QStackedWidget* stack_;
    QLabel* emptyTitle_;
    QLabel* emptyMessage_;
    QScrollArea* scroll_;
    // The sections of the shown track; updated in place while that track stays shown.
    LibraryInspectorContent* content_ = nullptr;
    QWidget* tagRow_;
    QLineEdit* newTag_;
    QToolButton* addTag_;
    std::optional<Key> key_;
};

}  // namespace kova
