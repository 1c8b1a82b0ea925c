/*
 * Turns a track record into the inspector's label, value and detail rows, edits its tag lists,
 * places the tag chips and fetches the data too slow for the main thread. The text, tag and layout
 * functions keep no state: they return new values and leave storing to the caller. loadInspector
 * is the one with side effects. It gathers artwork, waveform, plays and crates on a worker, then
 * hands them to the controller only if the same track is still the primary one.
 */
#include "features/library/facts/TrackFactsText.h"

#include "features/library/shared/LibraryTags.h"

#include <QCoreApplication>
#include <QLocale>
#include <QPointer>

#include <algorithm>
#include <set>

#include "design/FormatTime.h"
#include "design/UserText.h"
#include "features/library/LibraryController.h"
#include "features/library/shared/LibraryFormat.h"
#include "features/library/shared/LibraryText.h"
#include "features/library/table/TrackCompatibility.h"
#include "features/waveforms/WaveformPixel.h"
#include "shell/AppModel.h"

namespace kova {

namespace {

// The separator goes before each part but the first, so one part stays bare and an empty list
// gives an empty string.
std::string join(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? separator : "") + parts[i];
    return out;
}

// Changes ASCII a to z only, so "flac" becomes "FLAC" while the bytes of a multi-byte UTF-8 letter
// pass through untouched.
std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); });
    return s;
}

// Takes a fraction, not a percentage: 0.87 reads "confidence 87 %".
std::string percent(double fraction) { return "confidence " + LibraryText::fixed(fraction * 100, 0) + " %"; }

}  // namespace

std::string LibraryInspectorText::analysisFailed(const std::string& reason) {
    std::string sentence = UserText::name(reason);
    // A reason that already ends in a full stop keeps just that one, so the next sentence follows
    // cleanly.
    if (sentence.empty() || sentence.back() != '.') sentence += '.';
    return "The last analysis failed. " + sentence + " Analyse Again, or load the track on a deck, to try again.";
}

std::string LibraryInspectorText::fileFormat(const Track& t) {
    std::vector<std::string> parts{upper(t.format)};
    // A rate, channel count or bit rate of zero or less counts as unknown and drops out with its
    // separator. The floating divisor keeps the decimal: 44100 gives 44.1.
    if (t.sampleRate > 0) parts.push_back(LibraryText::fixed(t.sampleRate / 1000.0, 1) + " kHz");
    if (t.channels > 0)
        parts.push_back(t.channels == 1 ? "mono" : t.channels == 2 ? "stereo" : std::to_string(t.channels) + " ch");
    if (t.bitRate > 0) parts.push_back(std::to_string(t.bitRate / 1000) + " kbps");
    return join(parts, " · ");
}

std::vector<LibraryInspectorText::Fact> LibraryInspectorText::analysisFacts(const Track& t) {
    std::vector<Fact> facts;
    // The 0 only fills the argument when there is no tempo; the flag beside it tells the formatter
    // so.
    facts.push_back({"Tempo", LibraryText::tempo(t.bpm.value_or(0), t.bpm.has_value()) + " BPM",
                     t.bpmConfidence ? std::optional<std::string>(percent(*t.bpmConfidence)) : std::nullopt});
    // The Camelot code comes first, then the musical name derived from it. The stored key is used
    // only when no name can be derived, so the two never appear together. With none of them the
    // row shows a dash.
    std::vector<std::string> key;
    if (t.camelot) key.push_back(*t.camelot);
    if (auto name = LibraryKeyNames::musicalName(t.camelot)) key.push_back(*name);
    else if (t.key) key.push_back(*t.key);
    facts.push_back({"Key", key.empty() ? "–" : join(key, " · "),
                     t.keyConfidence ? std::optional<std::string>(percent(*t.keyConfidence)) : std::nullopt});
    // Value and detail are independent: a known peak still shows beside a dash for the loudness.
    facts.push_back({"Loudness", t.loudnessLUFS ? LibraryText::signedFixed1(*t.loudnessLUFS) + " LUFS" : "–",
                     t.peakDBFS ? std::optional<std::string>("peak " + LibraryText::signedFixed1(*t.peakDBFS) + " dBFS")
                                : std::nullopt});
    facts.push_back({"Suggested gain", t.gainDB ? LibraryText::signedFixed1(*t.gainDB) + " dB" : "–",
                     std::string("towards -14 LUFS")});
    return facts;
}

// Format, Length and Added are always present; Genre and Crates are left out when empty. The year
// is only a detail of Genre, so it needs a genre to show, and a year below 1 counts as unknown.
std::vector<LibraryInspectorText::Fact> LibraryInspectorText::fileFacts(const Track& t,
                                                                        const std::vector<std::string>& crateNames) {
    std::vector<Fact> facts;
    facts.push_back({"Format", fileFormat(t), std::nullopt});
    facts.push_back({"Length", formatTime(t.duration, false),
                     QLocale().formattedDataSize(t.fileSize, 1, QLocale::DataSizeSIFormat).toStdString()});
    if (!t.genre.empty())
        facts.push_back({"Genre", UserText::name(t.genre),
                         t.year >= 1 ? std::optional<std::string>(std::to_string(t.year)) : std::nullopt});
    facts.push_back({"Added", LibraryFormat::day(t.dateAdded), std::nullopt});
    if (!crateNames.empty()) {
        std::vector<std::string> shown;
        for (const std::string& name : crateNames) shown.push_back(UserText::name(name));
        facts.push_back({"Crates", join(shown, ", "), std::nullopt});
    }
    return facts;
}

std::optional<std::vector<std::string>> LibraryInspectorText::addTags(const std::vector<std::string>& tags,
                                                                      const std::string& field) {
    // No parsed tag returns nullopt, which differs from a field whose tags are all present
    // already: that returns the list unchanged.
    const auto parsed = LibraryController::parseTags(field);
    if (parsed.empty()) return std::nullopt;
    std::vector<std::string> out = tags;
    std::set<std::string> seen;
    // Compared as the tag parser compares: full Unicode case folding.
    for (const auto& t : out) seen.insert(LibraryTags::folded(t));
    // The set grows with each insert, so repeats inside the field are dropped too. With "Deep"
    // stored, a field parsed as "deep" and "Warmup" gives "Deep", "Warmup": the stored spelling
    // and order win.
    for (const auto& t : parsed)
        if (seen.insert(LibraryTags::folded(t)).second) out.push_back(t);
    return out;
}

std::string LibraryInspectorText::addedTagsText(const std::vector<std::string>& before,
                                                const std::vector<std::string>& after) {
    // An exact comparison is enough for a list from addTags, which keeps the existing tags as they
    // were spelled.
    std::vector<std::string> added;
    for (const std::string& tag : after)
        if (std::find(before.begin(), before.end(), tag) == before.end()) added.push_back(UserText::name(tag));
    if (added.empty()) return "Already tagged";
    std::string text = added.size() == 1 ? "Tag added: " : "Tags added: ";
    for (std::size_t i = 0; i < added.size(); ++i) text += (i > 0 ? ", " : "") + added[i];
    return text;
}

// Matches the exact spelling, unlike addTags: removing "deep" leaves "Deep" in place.
std::vector<std::string> LibraryInspectorText::removeTag(const std::vector<std::string>& tags, const std::string& tag) {
    std::vector<std::string> out;
    for (const auto& t : tags)
        if (t != tag) out.push_back(t);
    return out;
}

// With width 260, spacing 5 and three chips of 100 by 20, the first two start at x 0 and 105. The
// third would end at 310, so it moves to (0, 25), and the total size is 260 by 45.
LibraryInspectorText::Arrangement LibraryInspectorText::arrange(std::optional<double> proposed,
                                                                const std::vector<QSizeF>& chips, double spacing) {
    const double width = proposed.value_or(260);
    Arrangement out;
    double x = 0, y = 0, rowHeight = 0;
    for (const QSizeF& chip : chips) {
        // The x > 0 test keeps a chip wider than the whole width at the start of its row; without
        // it such a chip would leave an empty row above. A chip that ends exactly at the width
        // still fits.
        if (x > 0 && x + chip.width() > width) {
            y += rowHeight + spacing;
            x = 0;
            rowHeight = 0;
        }
        out.points.emplace_back(x, y);
        rowHeight = std::max(rowHeight, chip.height());
        x += chip.width() + spacing;
    }
    out.size = QSizeF(width, y + rowHeight);
    return out;
}

std::array<std::uint32_t, 3> LibraryInspectorText::bands(const std::string& raw) {
    return waveformBands(waveformPaletteNamed(raw));
}

void loadInspector(LibraryController& controller, const std::optional<Track>& track, AppModel& model,
                   std::function<void(bool)> done) {
    // This path is synchronous: done has already run when the function returns.
    if (!track) {
        controller.setInspector(std::nullopt);
        if (done) done(true);
        return;
    }
    // The worker's shared pointer keeps the session, and the library reached through it, alive
    // until the reads end.
    const std::shared_ptr<DJSession> session = model.session().shared_from_this();
    model.runInBackground(
        &controller,
        [session, track = *track] {
            LibraryStore& store = session->library();
            LibraryInspectorData data;
            data.trackID = track.id;
            // Each read has its own try block, so one that throws leaves its field empty and the
            // others still load.
            try {
                data.artwork = store.artwork(track.id);
            } catch (const std::exception&) {
            }
            try {
                if (const auto analysis = session->storedAnalysis(track))
                    data.waveform = analysis->waveform.overview(900);
            } catch (const std::exception&) {
            }
            try {
                // Keeps this track's first six entries in the order the store returns them, then
                // stops looking.
                for (const auto& entry : store.history(std::nullopt, 5000)) {
                    if (entry.trackID != track.id) continue;
                    data.plays.push_back(entry);
                    if (data.plays.size() == 6) break;
                }
            } catch (const std::exception&) {
            }
            try {
                const auto ids = store.crateIDs(track.id);
                const std::set<std::int64_t> in(ids.begin(), ids.end());
                // Walking the store's crates rather than the ids gives the names in the store's
                // crate order.
                for (const auto& crate : store.crates())
                    if (in.count(crate.id)) data.crateNames.push_back(crate.name);
            } catch (const std::exception&) {
            }
            return data;
        },
        [&controller, done = std::move(done)](LibraryInspectorData data) {
            // The selection can move while the worker reads. If track 7 was loading and track 9 is
            // now primary, the result is discarded and done receives false.
            const auto primary = controller.primaryTrack();
            const bool current = primary && primary->id == data.trackID;
            if (current) controller.setInspector(data);
            if (done) done(current);
        });
}

}  // namespace kova
