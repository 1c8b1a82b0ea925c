/*
 * Turns the plain values of Auto DJ into the words, numbers and icon choices that its screen
 * shows. A step between two tracks is measured and worded through TrackCompatibility, and its
 * icon, help and spoken value share one limit test. The free functions work from their arguments
 * and keep nothing between calls, so a caller asks again whenever its data changes. Names of lists
 * and tracks that go into a title line pass through UserText::name first.
 */
#include "features/autodj/AutoDJText.h"

#include <cmath>

#include "design/FormatTime.h"
#include "design/QtText.h"
#include "design/ScreenText.h"
#include "design/UserText.h"
#include "features/decks/DeckLetter.h"
#include "features/library/table/TrackCompatibility.h"

namespace kova {

namespace {

// Takes any list whose entries have an id and a name, and stops at the first match. An id that is
// not in the list gives nothing rather than an empty name, so the caller can put its own word
// there.
template <typename List>
std::optional<QString> nameIn(const List& list, std::int64_t id) {
    for (const auto& entry : list)
        if (entry.id == id) return UserText::name(toQString(entry.name));
    return std::nullopt;
}

}  // namespace

AutoDJStep AutoDJStep::between(const Track& track, const Track& next) {
    // The outgoing track goes first in both calls. Either result can be missing, and each is kept
    // on its own, so a step with a known tempo and an unknown key still shows its tempo.
    return AutoDJStep{TrackCompatibility::tempoChangeOf(track.bpm, next.bpm),
                      TrackCompatibility::keyDistanceOf(track.camelot, next.camelot)};
}

// TrackCompatibility takes the key distance first and the tempo change second, the reverse of the
// field order here.
std::string AutoDJStep::tempoWords() const { return TrackCompatibility{keyDistance, tempoChange}.tempoWords(); }
std::string AutoDJStep::keyWords() const { return TrackCompatibility{keyDistance, tempoChange}.keyWords(); }

// With a limit of 8, a change of 8.0 passes and 8.1 is above.
bool AutoDJStep::aboveLimit(double maxTempoChange) const { return tempoChange.value_or(0) > maxTempoChange; }

AutoDJStep::Icon AutoDJStep::icon(double maxTempoChange) const {
    // Must come first: the lines below dereference keyDistance. It also outranks the limit, so a
    // step without a key distance gets the question mark even when its tempo change is too large,
    // while help() and accessibleValue() still report the limit.
    if (!tempoChange || !keyDistance) return {"questionmark.circle", KOVA::Palette::textTertiary};
    // With a limit of 8, a change of 3 at distance 1 falls through to the checkmark and at
    // distance 2 warns here. A change of 9 warns even at distance 0, because this test precedes
    // the one for equal keys.
    if (aboveLimit(maxTempoChange) || *keyDistance > 1) return {"exclamationmark.triangle", KOVA::Palette::warning};
    if (*keyDistance == 0) return {"equal.circle", KOVA::Palette::success};
    return {"checkmark.circle", KOVA::Palette::success};
}

QString AutoDJStep::text() const { return toQString(tempoWords()) + QStringLiteral(" \u00B7 ") + toQString(keyWords()); }

QString AutoDJStep::help(double maxTempoChange) const {
    return aboveLimit(maxTempoChange)
               ? QStringLiteral("Into the next track. The tempo change is above the limit set on the right.")
               : QStringLiteral("Tempo change and key relation into the next track.");
}

QString AutoDJStep::accessibleValue(double maxTempoChange) const {
    QString value = QStringLiteral("tempo change ") + toQString(tempoWords()) + QStringLiteral(", ") + toQString(keyWords());
    if (aboveLimit(maxTempoChange)) value += QStringLiteral(", above the limit");
    return value;
}

namespace AutoDJText {

QString tempo(const Track& track) {
    // A tempo of zero or below counts as unknown, just like a missing one, and so does NaN, which
    // fails the comparison.
    if (track.bpm && *track.bpm > 0) return ScreenText::qfixed(*track.bpm, 1);
    return dash;
}

QString key(const Track& track) { return track.camelot ? toQString(*track.camelot) : dash; }

QString keyHelp(const Track& track) {
    const std::optional<std::string> name = LibraryKeyNames::musicalName(track.camelot);
    // An unknown key gives an empty text, which Qt shows as no tooltip; the spoken value below
    // says "unknown" instead, so that it is not silent.
    return name ? toQString(*name) : QString();
}

QString keyAccessibleValue(const Track& track) {
    const std::optional<std::string> name = LibraryKeyNames::musicalName(track.camelot);
    return name ? toQString(*name) : QStringLiteral("unknown");
}

QString artist(const Track& track) { return track.artist.empty() ? dash : toQString(track.artist); }

QString length(const Track& track) { return toQString(formatTime(track.duration, false)); }

QString sourceTitle(const AutoDJSource& source, const std::vector<Playlist>& playlists,
                    const std::vector<Crate>& crates, const std::vector<SmartCrate>& smartCrates,
                    std::size_t selectionCount) {
    switch (source.kind) {
    // The name is looked up at each call, so a renamed list shows its new name and a list no
    // longer present falls back to the generic word.
    case AutoDJSource::Kind::playlist: return nameIn(playlists, source.id).value_or(QStringLiteral("Playlist"));
    case AutoDJSource::Kind::crate: return nameIn(crates, source.id).value_or(QStringLiteral("Crate"));
    case AutoDJSource::Kind::smartCrate:
        return nameIn(smartCrates, source.id).value_or(QStringLiteral("Smart Crate"));
    case AutoDJSource::Kind::allTracks: return QStringLiteral("All Tracks");
    case AutoDJSource::Kind::selection:
        return QStringLiteral("Library selection (%1)").arg(static_cast<qulonglong>(selectionCount));
    }
    return QString();
}

QString summary(const std::vector<Track>& tracks) {
    double total = 0;
    // The durations are added as they are and formatted once at the end, so no rounding builds up:
    // tracks of 180 and 200 seconds give 380, shown as 6:20.
    for (const Track& track : tracks) total += track.duration;
    const QString count = tracks.size() == 1 ? QStringLiteral("1 track")
                                              : QString::number(static_cast<qulonglong>(tracks.size())) +
                                                    QStringLiteral(" tracks");
    return count + QStringLiteral(" \u00B7 ") + toQString(formatTime(total, false));
}

QString orderingNote(bool smart) {
    return smart ? QStringLiteral("Smart ordering is on: after the first track, Auto DJ picks at each step the "
                                  "remaining track with the smallest tempo and key change. Turn it off to arrange "
                                  "the queue by hand.")
                 : QStringLiteral("Played in this order. Drag rows or use the arrows to arrange the queue.");
}

QString readFailure(const std::string& reason) {
    return QStringLiteral("The queue could not be read: ") + toQString(reason);
}

QString orderingProgress(std::size_t count) {
    return QStringLiteral("Ordering %1 tracks\u2026").arg(static_cast<qulonglong>(count));
}

QString emptyMessage(const AutoDJSource& source) {
    return source.kind == AutoDJSource::Kind::selection
               ? QStringLiteral("Select tracks in the Library, or choose a playlist, a crate or a smart crate as "
                                "the source.")
               : QStringLiteral("This source has no playable track. Choose another source.");
}

QString styleDescription(AutoDJStyle style) {
    switch (style) {
    case AutoDJStyle::blend: return QStringLiteral("Both channel faders cross smoothly over the whole transition.");
    case AutoDJStyle::bassSwap:
        return QStringLiteral("The new track comes in without bass; halfway the bass lines are swapped, then the "
                              "old track fades out.");
    case AutoDJStyle::echoOut:
        return QStringLiteral("The old track dissolves into an echo while the new one rises, then the echo dies "
                              "away.");
    case AutoDJStyle::filterSweep:
        return QStringLiteral("The new track opens up through a low-pass filter while the old one thins out "
                              "through a high-pass filter.");
    case AutoDJStyle::cut: return QStringLiteral("The new track starts on the next bar and the old one stops at once.");
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new style lacks its text.
    return QString();
}

// There is no singular form, since the smallest entry of barOptions is 2.
QString barsText(std::int64_t bars) { return QString::number(bars) + QStringLiteral(" bars"); }

QString percentText(double value) { return ScreenText::qfixed(value, 0) + QStringLiteral(" %"); }

QString percentAccessibleValue(double value) { return ScreenText::qfixed(value, 0) + QStringLiteral(" percent"); }

QString remainingTime(double duration, double position) {
    // A track of 240 seconds at position 55 leaves 185, shown as "-3:05"; at position 245 the
    // result is negative and becomes zero.
    double remaining = duration - position;
    if (!(remaining > 0)) remaining = 0;  // negative and NaN alike
    return QStringLiteral("-") + toQString(formatTime(remaining, false));
}

QString queuedTitles(const std::vector<Track>& remaining) {
    QStringList titles;
    // Each title set apart, so that one a file left with an open override reverses none after it.
    for (std::size_t i = 0; i < remaining.size() && i < 4; ++i)
        titles << UserText::name(toQString(remaining[i].title));
    QString line = titles.join(QStringLiteral(" \u2192 "));
    // Tests the whole queue, because the list of titles stops at four and cannot tell whether more
    // follow.
    if (remaining.size() >= 5) line += QStringLiteral(" \u2026");
    return line;
}

std::optional<QString> hint(bool enabled, const std::array<DeckStatus, 4>& decks) {
    if (enabled || !(decks[0].playing || decks[1].playing)) return std::nullopt;
    // Deck A wins when both play, the same choice deckPair() makes while Auto DJ is off. With only
    // index 1 playing, the text names B as the playing deck and A as the one mixed into.
    const int playing = decks[0].playing ? 0 : 1;
    return QStringLiteral("Deck ") + deckLetterText(playing) +
           QStringLiteral(" is playing: Auto DJ keeps it and mixes into the first track of the queue on deck ") +
           deckLetterText(1 - playing) + QStringLiteral(".");
}

std::optional<QString> stopReason(const AutoDJStatus& status) {
    // The states are told apart by their exact text. The user's stop passes "Off" to the session,
    // so the default state has to keep that same text, and a reworded "Queue finished" would show
    // up here as a failure.
    if (status.enabled || status.state == AutoDJStatus().state || status.state == "Queue finished") return std::nullopt;
    return toQString(status.state);
}

std::pair<int, int> deckPair(const AutoDJStatus& status, const std::array<DeckStatus, 4>& decks) {
    int from = 0;
    // While running, a missing current deck, or one other than 1, counts as 0. While off, deck 1
    // is the outgoing one only if it plays and deck 0 does not.
    if (status.enabled) from = status.currentDeck.value_or(0) == 1 ? 1 : 0;
    else if (decks[1].playing && !decks[0].playing) from = 1;
    // Works because from is 0 or 1: a current deck of 1 gives {1, 0}.
    return {from, 1 - from};
}

}  // namespace AutoDJText

}  // namespace kova
