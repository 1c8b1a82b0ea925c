#pragma once

#include <QPointF>
#include <QSizeF>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/Track.h"

namespace kova {

class AppModel;
class LibraryController;

// The inspector's texts and rules, pure functions of a track.
namespace LibraryInspectorText {
// "MP3 · 44.1 kHz · stereo · 320 kbps".
std::string fileFormat(const Track& track);
struct Fact {
    std::string label;
    std::string value;
    std::optional<std::string> detail;
};
std::vector<Fact> analysisFacts(const Track& track);
// In place of "Not analysed yet…" for a track whose last analysis failed, with the reason.
std::string analysisFailed(const std::string& reason);
// Format, Length (with the file size in SI units), Genre, Added, Crates.
std::vector<Fact> fileFacts(const Track& track, const std::vector<std::string>& crateNames);
// The track's tags plus the parsed field text, without case-insensitive repeats; none when the
// field holds no tag.
std::optional<std::vector<std::string>> addTags(const std::vector<std::string>& tags, const std::string& field);
// What a reader hears once the field's tags are stored: the tags that were new ("Tag added:
// Warmup", "Tags added: Warmup, Deep"), or "Already tagged" when the track had them all.
std::string addedTagsText(const std::vector<std::string>& before, const std::vector<std::string>& after);
std::vector<std::string> removeTag(const std::vector<std::string>& tags, const std::string& tag);
// The wrapping rule of the tag chips: a chip that would pass the width after another starts a
// new row. Returns the total size and each chip's top-left point.
struct Arrangement {
    QSizeF size;
    std::vector<QPointF> points;
};
Arrangement arrange(std::optional<double> width, const std::vector<QSizeF>& chips, double spacing = 5);
// The low, mid and high colours (0xRRGGBB) of a waveform palette's raw value; spectrum for any
// unknown value.
std::array<std::uint32_t, 3> bands(const std::string& paletteRaw);
}  // namespace LibraryInspectorText

// Reads the inspector's slow data (artwork, stored analysis, plays, crates) on the library task
// pool and stores it only while the controller's primary track still has that id. No track
// clears the data at once. `done` runs on the main thread afterwards (tests wait on it).
void loadInspector(LibraryController& controller, const std::optional<Track>& track, AppModel& model,
                   std::function<void(bool applied)> done = {});

}  // namespace kova
