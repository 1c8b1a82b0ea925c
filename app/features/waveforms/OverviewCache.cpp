/*
 * Turns a track's waveform summary into three closed band shapes and keeps the latest set, so
 * repeated requests with the same inputs skip the reduction and path building.
 */
#include "features/waveforms/OverviewCache.h"

#include <algorithm>

namespace kova {

// Traces the upper edge left to right, then the lower edge back. With h 100 and k 0.94, a value of
// 255 reaches y 3 and y 97.
QPainterPath OverviewCache::outline(const std::vector<std::uint8_t>& values, double k, double w, double h) {
    const double m = h / 2.0;
    const std::size_t n = values.size();
    const double step = w / static_cast<double>(std::max<std::size_t>(n, 1));
    QPainterPath path;
    path.moveTo(0, m);
    for (std::size_t i = 0; i < n; ++i)
        path.lineTo(step * static_cast<double>(i), m - k * m * values[i] / 255.0);
    path.lineTo(w, m);
    for (std::size_t i = n; i-- > 0;) path.lineTo(step * static_cast<double>(i), m + k * m * values[i] / 255.0);
    path.closeSubpath();
    return path;
}

bool OverviewCache::holds(const LoadedTrack& track, QSizeF size) const {
    const int columns = track.waveform ? static_cast<int>(track.waveform->count()) : 0;
    return track_ && *track_ == track && size_ == size && columns_ == columns;
}

// The returned reference points at the single stored set, so a later call with other inputs
// changes what it shows.
const OverviewCache::Paths& OverviewCache::paths(const LoadedTrack& track, QSizeF size) {
    if (holds(track, size)) return stored_;
    const int columns = track.waveform ? static_cast<int>(track.waveform->count()) : 0;
    track_ = track;
    size_ = size;
    columns_ = columns;
    // Cleared first, so a track without a waveform or a width under 2 yields empty paths, which
    // are kept like any other result.
    stored_ = Paths{};
    ++builds_;
    if (track.waveform && columns > 0 && size.width() >= 2) {
        // One column per point of width; a shorter summary is used as it is.
        const WaveformSummary reduced = track.waveform->overview(static_cast<int>(size.width()));
        stored_.low = outline(reduced.low, 0.94, size.width(), size.height());
        stored_.mid = outline(reduced.mid, 0.80, size.width(), size.height());
        stored_.high = outline(reduced.high, 0.66, size.width(), size.height());
    }
    return stored_;
}

}  // namespace kova
