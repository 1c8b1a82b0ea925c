#pragma once

#include <QPainterPath>
#include <QSizeF>

#include <optional>

#include "engine/EngineTypes.h"

namespace kova {

// The band outlines of one track at one size, kept so that a redraw 30 times a second costs
// three path fills: rebuilt only when the track (under track equality), the exact size or the
// column count changes.
class OverviewCache {
public:
    struct Paths {
        QPainterPath low;
        QPainterPath mid;
        QPainterPath high;
    };

    const Paths& paths(const LoadedTrack& track, QSizeF size);
    // Whether paths() would hand back the stored outlines for this track and size unbuilt.
    bool holds(const LoadedTrack& track, QSizeF size) const;
    // How many times the paths were built (tests and the benchmark).
    int builds() const { return builds_; }

    // One band's closed outline mirrored about the middle line; full value reaches k × half height.
    static QPainterPath outline(const std::vector<std::uint8_t>& values, double k, double width, double height);

private:
    std::optional<LoadedTrack> track_;
    QSizeF size_{0, 0};
    int columns_ = 0;
    Paths stored_;
    int builds_ = 0;
};

}  // namespace kova
