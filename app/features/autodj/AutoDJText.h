#pragma once

#include <QColor>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "design/DesignTokens.h"
#include "engine/EngineTypes.h"
#include "features/autodj/AutoDJSource.h"
#include "library/Crate.h"
#include "library/Playlist.h"
#include "library/SmartCrateRules.h"
#include "library/Track.h"
#include "session/AutoDJRecords.h"

namespace kova {

// The step from one queued track into the next: tempo change and key distance, as the planner
// measures them.
struct AutoDJStep {
    std::optional<double> tempoChange;  // percent
    std::optional<int> keyDistance;

    static AutoDJStep between(const Track& track, const Track& next);
    std::string tempoWords() const;
    std::string keyWords() const;
    // Strictly greater than the limit, a missing change counting 0.
    bool aboveLimit(double maxTempoChange) const;
    // The icon of the step column, first rule that holds.
    struct Icon {
        const char* symbol;
        KOVA::Color color;
    };
    Icon icon(double maxTempoChange) const;
    // "<tempo> · <key>".
    QString text() const;
    QString help(double maxTempoChange) const;
    QString accessibleValue(double maxTempoChange) const;
};

// The texts of the Auto DJ screen, from plain values: the same in the views and their tests.
namespace AutoDJText {

inline const QString dash = QStringLiteral("\u2013");

// Queue rows.
QString tempo(const Track& track);  // "128.0" or "–"
QString key(const Track& track);    // "8A" or "–"
QString keyHelp(const Track& track);
QString keyAccessibleValue(const Track& track);
QString artist(const Track& track);
QString length(const Track& track);

// The queue panel.
QString sourceTitle(const AutoDJSource& source, const std::vector<Playlist>& playlists,
                    const std::vector<Crate>& crates, const std::vector<SmartCrate>& smartCrates,
                    std::size_t selectionCount);
QString summary(const std::vector<Track>& tracks);
QString orderingNote(bool smart);
// "The queue could not be read: " and the store's reason.
QString readFailure(const std::string& reason);
// "Ordering n tracks…", while the smart order of n tracks is worked out.
QString orderingProgress(std::size_t count);
QString emptyMessage(const AutoDJSource& source);

// The settings panel.
QString styleDescription(AutoDJStyle style);
QString barsText(std::int64_t bars);
QString percentText(double value);           // "8 %"
QString percentAccessibleValue(double value);  // "8 percent"
inline constexpr std::array<std::int64_t, 5> barOptions{2, 4, 8, 16, 32};

// The status panel.
QString remainingTime(double duration, double position);  // "-3:05", never below "-0:00"
// The first four titles joined by arrows, " …" from five on; empty for no track.
QString queuedTitles(const std::vector<Track>& remaining);
// While Auto DJ is off and deck A or B plays; none otherwise.
std::optional<QString> hint(bool enabled, const std::array<DeckStatus, 4>& decks);
// Why Auto DJ stopped by itself on a failure (a first track that did not load, a transition
// rejected), whole: the state badge shows one line and may cut it. Nothing while it runs, after
// the user's stop ("Off") and at the end of the queue.
std::optional<QString> stopReason(const AutoDJStatus& status);

// The script panel: the outgoing and the incoming deck of the next transition.
std::pair<int, int> deckPair(const AutoDJStatus& status, const std::array<DeckStatus, 4>& decks);

}  // namespace AutoDJText

}  // namespace kova
