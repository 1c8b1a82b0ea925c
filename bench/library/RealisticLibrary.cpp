/*
 * Produces SQLite library files filled with made-up but plausible tracks, crates, playlists and
 * plays, and caches them on disk for the benchmarks. A request first looks for a finished file in
 * the cache folder; if there is none, Generator makes the tracks from one seeded random stream,
 * build() writes them and all that hangs on them through LibraryStore, and the result is renamed
 * into place. Files are written under a name holding the process id, and their write-ahead log is
 * folded in before the rename, so a finished name stands for a complete single file. A file of an
 * older schema is made by copying rows from the current library into an empty one of that version.
 */
#include "RealisticLibrary.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "library/LibraryStore.h"

namespace kova::bench {

namespace fs = std::filesystem;

namespace {

// Raised whenever the generated content changes, so a cached file of older content is rebuilt.
constexpr int kContentVersion = 2;

// The tempo bounds are in beats per minute and limit what track() draws for the genre. Weights are
// relative and need not add up to 1 or 100: they sum to 114 now, so House with 14 gets about 12 %
// of the tracks.
struct Genre {
    const char* name;
    double slowest;
    double fastest;
    double weight;  // how common the genre is in the collection
};

constexpr std::array<Genre, 37> kGenres{{
    {"House", 118, 128, 14},      {"Deep House", 116, 124, 10}, {"Tech House", 122, 128, 10},
    {"Techno", 125, 140, 9},      {"Minimal", 122, 128, 3},     {"Progressive House", 124, 130, 4},
    {"Trance", 132, 140, 4},      {"Psytrance", 138, 148, 2},   {"Drum & Bass", 170, 176, 5},
    {"Jungle", 160, 175, 1},      {"Dubstep", 138, 142, 2},     {"Breaks", 125, 140, 2},
    {"UK Garage", 128, 134, 2},   {"Hip-Hop", 85, 100, 5},      {"R&B", 65, 100, 3},
    {"Disco", 110, 125, 4},       {"Nu Disco", 115, 124, 4},    {"Funk", 95, 115, 2},
    {"Soul", 70, 110, 2},         {"Afro House", 118, 124, 3},  {"Amapiano", 110, 115, 1},
    {"Reggaeton", 88, 100, 2},    {"Dancehall", 90, 105, 1},    {"Electro", 125, 135, 2},
    {"Hardstyle", 150, 155, 1},   {"Hardcore", 160, 190, 1},    {"Downtempo", 80, 110, 2},
    {"Ambient", 60, 90, 1},       {"Latin House", 120, 126, 1}, {"Jazz", 80, 160, 1},
    {"Pop", 95, 130, 3},          {"Indie Dance", 110, 122, 2}, {"Acid House", 120, 130, 1},
    {"Trap", 130, 150, 1},        {"Baile Funk", 125, 135, 1},  {"Bossa Nova", 110, 140, 1},
    {"Italo Disco", 115, 125, 1},
}};

// Accented letters are spelled as UTF-8 bytes. Some literals are split in two because a hex escape
// takes in every hex digit that follows: without the split, the "e" after \x9F would become part
// of the escape.
const char* const kWords[] = {
    "Night",
    "Sun",
    "Deep",
    "Love",
    "Fire",
    "Dream",
    "City",
    "Soul",
    "Caf\xC3\xA9",
    "Nuit",
    "Soleil",
    "M\xC3\xBCnchen",
    "Z\xC3\xBCrich",
    "Groove",
    "Rhythm",
    "Echo",
    "Velvet",
    "Neon",
    "Acid",
    "Moon",
    "Ocean",
    "Desire",
    "Gravity",
    "Motion",
    "Paradise",
    "Tokyo",
    "Berlin",
    "Ibiza",
    "Midnight",
    "Sunrise",
    "Shadow",
    "Light",
    "Heart",
    "Body",
    "Mind",
    "Freedom",
    "Jungle",
    "Tribe",
    "Spirit",
    "Future",
    "Electric",
    "Golden",
    "Silver",
    "Crystal",
    "Wave",
    "Storm",
    "Rain",
    "Summer",
    "Winter",
    "Fever",
    "Magic",
    "Voodoo",
    "Samba",
    "Coraz\xC3\xB3n",
    "Noche",
    "Fuego",
    "Sonne",
    "Tr\xC3\xA4ume",
    "Stra\xC3\xDF"
    "e",
    "Ni\xC3\xB1"
    "a",
    "Ol\xC3\xA1",
    "Kraft",
    "Machine",
    "Pulse",
    "Signal",
    "System",
    "Orbit",
    "Planet",
    "Galaxy",
    "Horizon",
    "River",
    "Mountain",
    "Garden",
    "Temple",
    "Palace",
    "Street",
    "Avenue",
    "Station",
    "Harbour",
};

const char* const kSyllables[] = {"ka",
                                  "lo",
                                  "mi",
                                  "ran",
                                  "tor",
                                  "vel",
                                  "sa",
                                  "du",
                                  "ne",
                                  "bri",
                                  "zo",
                                  "fen",
                                  "ga",
                                  "ris",
                                  "mo",
                                  "len",
                                  "ta",
                                  "quin",
                                  "ber",
                                  "ul",
                                  "ja",
                                  "xe",
                                  "pho",
                                  "dre",
                                  "\xC3\xA9"
                                  "l",
                                  "m\xC3\xBC",
                                  "s\xC3\xB8",
                                  "r\xC3\xA1",
                                  "ch",
                                  "an"};

const char* const kTags[] = {"peak time",  "warm-up",   "closing", "vocal",  "instrumental",
                             "dark",       "uplifting", "classic", "promo",  "acapella",
                             "edit",       "bootleg",   "chill",   "banger", "sunset",
                             "afterhours", "latin",     "tribal",  "piano",  "percussive",
                             "melodic",    "acid",      "90s",     "80s",    "remix"};

const char* const kMixes[] = {"Original Mix", "Extended Mix", "Radio Edit",
                              "Dub Mix",      "Club Mix",     "Instrumental"};

// The order matters: the position also gives the Camelot code in track(). Even positions are minor
// keys (A), odd ones major (B), and each pair shares a number, so position 14, "Am", is 8A and
// position 15, "C", is 8B.
const char* const kKeys[] = {"Abm", "B", "Ebm", "F#", "Bbm", "Db", "Fm", "Ab", "Cm",  "Eb", "Gm",  "Bb",
                             "Dm",  "F", "Am",  "C",  "Em",  "G",  "Bm", "D",  "F#m", "A",  "C#m", "E"};

constexpr double kDay = 86400;
// In seconds, as dates are counted here; the quarter day averages out leap years.
constexpr double kYear = 365.25 * kDay;

// Touches ASCII letters only. A syllable that starts with a multi-byte letter such as "é" stays in
// lower case, since changing its first byte alone would break the UTF-8. Empty text comes back
// unchanged.
std::string capitalised(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

// The name is computed from the index alone, with a generator seeded from it, so an artist keeps
// one name across all tracks and remix credits without a table being stored. Two indexes may still
// share a name: the "DJ" form has only 30 × 30 spellings.
std::string artistName(std::int64_t index) {
    std::mt19937 rng(static_cast<unsigned>(index * 2654435761u + 17));
    auto syllables = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += kSyllables[rng() % std::size(kSyllables)];
        return capitalised(s);
    };
    // Four equally likely shapes: one word of two or three syllables, a first and last name, a DJ
    // name, or a duo.
    switch (rng() % 4) {
        case 0:
            return syllables(2 + static_cast<int>(rng() % 2));
        case 1:
            return syllables(2) + " " + syllables(2 + static_cast<int>(rng() % 2));
        case 2:
            return "DJ " + syllables(2);
        default:
            return syllables(2) + " & " + syllables(2);
    }
}

// Holds the random stream that all tracks are drawn from, so a track's content depends on the
// calls before it as well as on its number. Call track() with rising numbers from 0 to get the
// same collection again. Adding, dropping or moving a single draw changes everything after it,
// which calls for a higher kContentVersion.
struct Generator {
    std::int64_t total;
    LibraryDate newest;
    std::mt19937 rng;
    std::discrete_distribution<int> genre;

    // The seed is fixed so that builds of one size agree in content; only the dates shift, as they
    // are counted back from newest.
    Generator(std::int64_t total, LibraryDate newest) : total(total), newest(newest), rng(20260101) {
        std::vector<double> weights;
        for (const Genre& g : kGenres) weights.push_back(g.weight);
        genre = std::discrete_distribution<int>(weights.begin(), weights.end());
    }

    // At least 0 and below 1, so a test such as uniform() < 0.2 holds for about a fifth of the
    // calls.
    double uniform() { return std::uniform_real_distribution<double>(0, 1)(rng); }
    const char* word() { return kWords[rng() % std::size(kWords)]; }

    // Makes the track with zero-based number i. Many fields are left unset on purpose-sized shares
    // of the tracks, so that queries meet empty albums, tags, tempos and keys.
    Track track(std::int64_t i) {
        const Genre& g = kGenres[static_cast<std::size_t>(genre(rng))];
        // The artist pool grows with the collection; most new tracks come from artists added
        // lately, the rest from anywhere in it.
        const std::int64_t pool = 50 + i / 8;
        // With i = 8000 the pool is 1050 artists: 60 % of the draws fall on the newest 400,
        // indexes 650 to 1049, and the others on the whole pool. While the pool is smaller than
        // 400 the subtraction can go below zero, and the clamp turns those draws into artist 0.
        const std::int64_t artist =
            uniform() < 0.6 ? std::max<std::int64_t>(0, pool - 1 - static_cast<std::int64_t>(rng() % 400))
                            : static_cast<std::int64_t>(rng() % static_cast<unsigned>(pool));
        Track t;
        // The number i keeps paths unique, and 500 tracks share a folder number: 1234 gives
        // "2/1234.mp3". Every fifth track is a FLAC; the format, bit rate and size below repeat
        // the same i % 5 test and must agree with it.
        t.path = "/home/dj/Music/" + std::string(g.name) + "/" + std::to_string(i / 500) + "/" +
                 std::to_string(i) + (i % 5 == 0 ? ".flac" : ".mp3");
        t.artist = artistName(artist);
        std::string title = word();
        // Adds none, one or two words, so a title has one to three before its suffix.
        for (int n = static_cast<int>(rng() % 3); n > 0; --n) title += std::string(" ") + word();
        // A fifth of the titles name a remixer. The second test sees only the remaining 80 %, so
        // 40 % of all titles get a mix name and 40 % stay bare.
        if (uniform() < 0.2)
            title +=
                " (" + artistName(static_cast<std::int64_t>(rng() % static_cast<unsigned>(pool))) + " Remix)";
        else if (uniform() < 0.5)
            title += std::string(" (") + kMixes[rng() % std::size(kMixes)] + ")";
        t.title = title;
        if (uniform() < 0.65)
            t.album = uniform() < 0.5 ? std::string(word()) + " EP" : std::string(word()) + " " + word();
        t.genre = g.name;
        // The count is drawn once, when the loop starts: 45 % of tracks get no tag, the others one
        // to three. Draws are independent, so a tag can come up twice on one track.
        for (int n = uniform() < 0.45 ? 0 : 1 + static_cast<int>(rng() % 3); n > 0; --n)
            t.tags.emplace_back(kTags[rng() % std::size(kTags)]);
        // One draw is cut into bands, so the shares are the differences of the limits: 12 %, 8 %
        // and 3 %, with 77 % left without a comment.
        const double c = uniform();
        t.comment = c < 0.12   ? "vinyl rip"
                    : c < 0.2  ? "Purchased at a download store"
                    : c < 0.23 ? "128kbps - replace"
                               : "";
        t.format = i % 5 == 0 ? "flac" : "mp3";
        // Seconds, from two and a half to eight minutes.
        t.duration = 150 + uniform() * 330;
        t.sampleRate = 44100;
        t.channels = 2;
        t.bitRate = i % 5 == 0 ? 1411 : 320;
        // Bytes per second by format. 40,000 matches the 320 kbit/s given for MP3s, so a
        // 200-second MP3 comes to 8,000,000 bytes.
        t.fileSize = static_cast<std::int64_t>(t.duration * (i % 5 == 0 ? 110000 : 40000));
        // Twelve years of collecting, added in the order of the ids, faster in later years.
        const double share = static_cast<double>(i) / static_cast<double>(std::max<std::int64_t>(total, 1));
        // The square root bends the timeline: at a quarter of the ids share is 0.25, its root 0.5,
        // and the date lies six years back. The first quarter thus fills the first six years and
        // the other three quarters the last six. The random part of up to a day keeps neighbours
        // from being evenly spaced.
        t.dateAdded = LibraryDate{newest.secondsSinceReference - 12 * kYear * (1 - std::sqrt(share)) -
                                  uniform() * kDay};
        t.dateModified = t.dateAdded;
        // Runs evenly from 2014 for the first track to 2026 for the last, with 2020 at the middle.
        // A fifth of the tracks are then moved back by up to 29 years, as older music bought
        // later.
        t.year =
            2026 - static_cast<int>(12 * (1 - share)) - (uniform() < 0.2 ? static_cast<int>(rng() % 30) : 0);
        // 18 % not analysed yet; a few of those carry a tempo or key from their file's tags.
        if (uniform() >= 0.18) {
            t.analysisVersion = 1;
            double bpm = g.slowest + uniform() * (g.fastest - g.slowest);
            // Kept to two decimals, whereas the tempo of a track not analysed is a whole number.
            t.bpm = std::round(bpm * 100) / 100;
            t.bpmConfidence = 0.6 + uniform() * 0.4;
            t.gridFirstBeat = uniform() * 0.5;
            // One draw sets both spellings of the key, so camelot and key cannot disagree: 14
            // gives 1 + 7 = 8, an even number gives "A", and kKeys[14] is "Am".
            const int key = static_cast<int>(rng() % 24);
            t.camelot = std::to_string(1 + key / 2) + (key % 2 ? "B" : "A");
            t.key = kKeys[key];
            t.keyConfidence = uniform();
            t.loudnessLUFS = -14 + uniform() * 8;
            t.peakDBFS = -1 + uniform();
            t.gainDB = -4 + uniform() * 8;
            // No cues on 40 % of analysed tracks, one to four on the rest. Each is numbered by the
            // count before it, from 0, but its position is a separate draw, so cue numbers do not
            // follow time order.
            for (int n = uniform() < 0.4 ? 0 : 1 + static_cast<int>(rng() % 4); n > 0; --n)
                t.cues.push_back({static_cast<int>(t.cues.size()), uniform() * t.duration, "Cue", "#FF9F0A"});
        } else {
            // Two separate draws, so a track may have a tempo, a key, both or, in most cases,
            // neither. The analysis version and Camelot code keep their defaults even when a key
            // is set.
            if (uniform() < 0.1) t.bpm = std::round(g.slowest + uniform() * (g.fastest - g.slowest));
            if (uniform() < 0.05) t.key = kKeys[rng() % std::size(kKeys)];
        }
        return t;
    }
};

// A variable that is set but empty counts as unset; otherwise the cache would land in a path
// relative to the working directory. The folder is not created here.
fs::path cacheFolder() {
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg) return fs::path(xdg) / "kova-bench";
    if (const char* home = std::getenv("HOME"); home && *home)
        return fs::path(home) / ".cache" / "kova-bench";
    return fs::temp_directory_path() / "kova-bench";
}

// Fills a new library at path, which must not hold one already. Tracks go first, because crates,
// playlists and plays refer to them by id.
void build(const fs::path& path, std::int64_t total) {
    // Read once, so that track dates and the play history are counted back from the same moment.
    const LibraryDate now = LibraryDate::now();
    LibraryStore store(path);
    Generator gen(total, now);
    constexpr std::int64_t kChunk = 10000;
    for (std::int64_t first = 0; first < total; first += kChunk) {
        // Chunks keep at most 10,000 tracks in memory, however large the total.
        std::vector<Track> chunk;
        for (std::int64_t i = first; i < std::min(total, first + kChunk); ++i) chunk.push_back(gen.track(i));
        store.upsertTracks(chunk);
        // Reports after every tenth chunk, first at 100,000 tracks.
        if ((first / kChunk) % 10 == 9)
            std::fprintf(stderr, "generated %lld of %lld tracks\n", static_cast<long long>(first + kChunk),
                         static_cast<long long>(total));
    }
    // What use gathers and an import does not write: ratings (most tracks unrated), favourites,
    // plays and files gone missing.
    store.write([](SQLiteDatabase& db) {
        // Multiplying the id by a prime and taking a remainder scatters the values without a
        // random source. For id 3, 23757 % 100 is 57, so it is rated, 1 + 314187 % 5 = 3; 10713 %
        // 100 is 13, so it was played 1 + 393 % 40 = 34 times, last 159 tenths of a day after it
        // was added. play_count and last_played share one test and must keep doing so: a track
        // without plays gets a NULL date.
        db.run(
            "UPDATE tracks SET "
            "rating = CASE WHEN (id * 7919) % 100 < 55 THEN 0 ELSE 1 + (id * 104729) % 5 END, "
            "favorite = ((id * 7727) % 100 < 4), missing = ((id * 6151) % 1000 < 5), "
            "play_count = CASE WHEN (id * 3571) % 100 < 30 THEN 1 + (id * 131) % 40 ELSE 0 END, "
            "last_played = CASE WHEN (id * 3571) % 100 < 30 THEN date_added + ((id * 2053) % 1000) * 8640 "
            "END");
    });
    // A stream apart from the Generator's, so changes to the tracks leave the choice of members
    // alone.
    std::mt19937 rng(7);
    const auto randomTrack = [&] {
        // Counts on the new file's ids running from 1 to total without gaps. total must be at
        // least 1, as it is the divisor.
        return 1 + static_cast<std::int64_t>(rng() % static_cast<unsigned>(total));
    };
    // 40 crates from a handful of tracks to 5 % of the library.
    for (int k = 0; k < 40; ++k) {
        const std::int64_t crate = store.createCrate("Crate " + std::to_string(k + 1)).id;
        // Sizes grow with the square of k, giving many small crates and few large ones. For a
        // million tracks the first asks for 500, the 14th for about 6,056 and the last for 50,500.
        // Dividing by 39.0 rather than 39 keeps the fraction.
        const auto size =
            static_cast<std::int64_t>(static_cast<double>(total) * (0.0005 + 0.05 * (k / 39.0) * (k / 39.0)));
        std::vector<std::int64_t> members;
        for (std::int64_t m = 0; m < size; ++m) members.push_back(randomTrack());
        // Random picks repeat, and unique() drops only neighbours that are equal, hence the sort.
        // A crate can therefore end up a little smaller than size.
        std::sort(members.begin(), members.end());
        members.erase(std::unique(members.begin(), members.end()), members.end());
        store.addTracksToCrate(members, crate);
    }
    // One big crate, a thirteenth of the library, spread over all of it: what a DJ's "to play"
    // or "all my house" crate grows into.
    {
        const std::int64_t crate = store.createCrate("Every 13th").id;
        std::vector<std::int64_t> members;
        for (std::int64_t id = 13; id <= total; id += 13) members.push_back(id);
        store.addTracksToCrate(members, crate);
    }
    // 15 playlists of 20 to 2,000 entries, a track now and then twice.
    for (int p = 0; p < 15; ++p) {
        const std::int64_t playlist = store.createPlaylist("Set list " + std::to_string(p + 1)).id;
        std::vector<std::int64_t> entries;
        // The lengths run from 20 entries for p = 0 to 1,784 for p = 14. Entry 36 and every 37th
        // after it repeat the one at half their position, which exists by then: 36 copies entry
        // 18. Unlike crate members, entries are neither sorted nor freed of duplicates, since
        // order and repeats belong to a playlist.
        for (int e = 0; e < 20 + p * p * 9; ++e)
            entries.push_back(e % 37 == 36 ? entries[static_cast<std::size_t>(e / 2)] : randomTrack());
        store.setPlaylistTracks(playlist, entries);
    }
    using F = SmartRule::Field;
    using C = SmartRule::Comparison;
    store.createSmartCrate(
        "New house", SmartCrate::Match::all,
        {SmartRule(F::genre, C::contains, "house"), SmartRule(F::dateAdded, C::lessThan, "365")});
    // Relies on the ratings set above: 45 % of tracks are rated, evenly from 1 to 5, so about 27 %
    // pass the rating rule.
    store.createSmartCrate(
        "Peak tempo", SmartCrate::Match::all,
        {SmartRule(F::bpm, C::between, 124, 130), SmartRule(F::rating, C::greaterThan, 2, std::nullopt)});
    // Both words occur in what track() writes: "vocal" is one of kTags, and a fifth of the titles
    // end in "Remix)".
    store.createSmartCrate(
        "Vocal or remix", SmartCrate::Match::any,
        {SmartRule(F::tag, C::contains, "vocal"), SmartRule(F::title, C::contains, "remix")});
    store.createSmartCrate("Old favourites", SmartCrate::Match::all,
                           {SmartRule(F::favorite, true), SmartRule(F::dateAdded, C::greaterThan, "1500")});
    // Rules of which any one may hold: no range of an index holds the crate.
    store.createSmartCrate(
        "Deep or top rated", SmartCrate::Match::any,
        {SmartRule(F::genre, C::contains, "deep"), SmartRule(F::rating, C::greaterThan, 4, std::nullopt)});
    // A play history of 20,000 plays: a set a week for the last five years. Every tenth play
    // shares its moment with the one before (two decks started together).
    store.write([&](SQLiteDatabase&) {
        constexpr int kSessions = 250;
        constexpr int kPlays = 80;
        for (int s = 0; s < kSessions; ++s) {
            // The first session starts 250 weeks before now and the last one week before.
            const LibraryDate start{now.secondsSinceReference - (kSessions - s) * 7 * kDay};
            const std::int64_t session = store.beginSession("Set " + std::to_string(s + 1), start).id;
            // Plays are 240 seconds apart and alternate between decks. Where p % 10 is 9 the
            // comparison subtracts 1, so p = 9 gets 8 × 240 = 1920, the same moment as p = 8 on
            // the other deck.
            for (int p = 0; p < kPlays; ++p)
                store.recordPlay(randomTrack(), p % 2 ? "A" : "B", session,
                                 LibraryDate{start.secondsSinceReference + (p - (p % 10 == 9)) * 240});
            store.endSession(session, LibraryDate{start.secondsSinceReference + kPlays * 240});
        }
    });
}

// The names of the indexes a file holds (those of the store's own making).
std::vector<std::string> indexNames(SQLiteDatabase& db) {
    // Indexes that SQLite makes itself for UNIQUE and PRIMARY KEY constraints have no SQL text and
    // are left out. The sorting is required by std::includes in holdsEveryIndex().
    return db.query("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name", {},
                    [](const SQLiteRow& row) { return row.string(0); });
}

// Whether a file holds every index a library this build makes holds.
bool holdsEveryIndex(const fs::path& file) {
    std::vector<std::string> made;
    {
        LibraryStore fresh(LibraryStore::InMemory{});
        made = fresh.write([](SQLiteDatabase& db) { return indexNames(db); });
    }
    // Opened as a plain database rather than as a LibraryStore, so the file is judged as it
    // stands, before any migration.
    SQLiteDatabase db(file.string());
    const std::vector<std::string> held = indexNames(db);
    // Extra indexes are accepted; one missing name is enough to return false.
    return std::includes(held.begin(), held.end(), made.begin(), made.end());
}

}  // namespace

// Ends in one of three ways: the cached file is current and returned, a migrated copy of it is
// returned, or the library is built from nothing.
fs::path realisticLibrary(std::int64_t trackCount) {
    const fs::path folder = cacheFolder();
    fs::create_directories(folder);
    // Content version and size are both in the name, so a change of either leads to a different
    // file and old ones are left untouched.
    const std::string name = "realistic-library-c" + std::to_string(kContentVersion) + "-" +
                             std::to_string(trackCount) + ".sqlite";
    const fs::path path = folder / name;
    if (fs::exists(path)) {
        std::int64_t version = 0;
        {
            SQLiteDatabase db(path.string());
            version = db.scalarInt("PRAGMA user_version");
        }
        if (version >= LibraryStore::schemaVersion) {
            // Opened and closed once, so that work the store does on opening is over before a
            // benchmark gets the path.
            LibraryStore store(path);
            return path;
        }
        // A file of an older schema stays as it is, for the builds of that schema that share the
        // cache; a copy of it is brought up to this build's by its own migration, once.
        const fs::path upgraded =
            folder / (name + ".schema-" + std::to_string(LibraryStore::schemaVersion) + ".sqlite");
        // A copy migrated by a build whose last step made fewer indexes (a schema not yet released
        // gains one) is migrated again: its timings would be of the store going without them.
        if (fs::exists(upgraded) && !holdsEveryIndex(upgraded)) fs::remove(upgraded);
        if (!fs::exists(upgraded)) {
            std::fprintf(stderr, "migrating a copy of %s to schema %lld (once)\n", path.c_str(),
                         static_cast<long long>(LibraryStore::schemaVersion));
            // The process id keeps two benchmarks started together from writing to the same file.
            const fs::path partial = folder / (upgraded.filename().string() + ".building-" + std::to_string(::getpid()));
            // Copying the main file alone is enough, because it was taken out of write-ahead
            // logging before it got its name.
            fs::copy_file(path, partial, fs::copy_options::overwrite_existing);
            {
                LibraryStore store(partial);
                store.write([](SQLiteDatabase&) {});
            }
            {
                SQLiteDatabase db(partial.string());
                // The checkpoint moves the logged pages into the main file, and leaving WAL mode
                // then does away with the side files. SQLite refuses that switch while another
                // connection is open, which is why the store above is closed by its own scope
                // first.
                db.forEachRow("PRAGMA wal_checkpoint(TRUNCATE)", {}, [](const SQLiteRow&) {});
                db.execute("PRAGMA journal_mode = DELETE");
            }
            // Both names are in one folder, so the rename is a single step: an interrupted
            // migration leaves a partial file but no broken one under the final name.
            fs::rename(partial, upgraded);
        }
        LibraryStore store(upgraded);
        return upgraded;
    }
    std::fprintf(stderr, "building %s (once; cached for later runs)\n", path.c_str());
    const fs::path partial = folder / (name + ".building-" + std::to_string(::getpid()));
    // An earlier process with the same id may have left files behind. The log and shared-memory
    // files must go too, since SQLite would take a leftover log as belonging to the new database.
    // Removing a file that is not there is no error.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(partial.string() + suffix);
    build(partial, trackCount);
    {
        // Folds the log into the file, so that the file alone is the library.
        LibraryStore store(partial);
        store.write([](SQLiteDatabase&) {});
    }
    {
        SQLiteDatabase db(partial.string());
        db.forEachRow("PRAGMA wal_checkpoint(TRUNCATE)", {}, [](const SQLiteRow&) {});
        db.execute("PRAGMA journal_mode = DELETE");
    }
    fs::rename(partial, path);
    return path;
}

// Starts from the current library, so the first call may build that as well. The rows then move
// through plain SQL instead of the store's methods, which work on the schema the store itself has.
fs::path realisticLibraryOfSchema(std::int64_t trackCount, std::int64_t version) {
    const fs::path source = realisticLibrary(trackCount);
    // Exists already, as realisticLibrary() has created it.
    const fs::path folder = cacheFolder();
    const std::string name = "realistic-library-c" + std::to_string(kContentVersion) + "-" +
                             std::to_string(trackCount) + "-as-schema-" + std::to_string(version) + ".sqlite";
    const fs::path path = folder / name;
    // Returned without being opened as a store, which would migrate it and lose the older schema.
    if (fs::exists(path)) return path;
    std::fprintf(stderr, "building %s (once; cached for later runs)\n", path.c_str());
    const fs::path partial = folder / (name + ".building-" + std::to_string(::getpid()));
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(partial.string() + suffix);
    // An empty file of that schema, made by the store's own migrations.
    { LibraryStore older(partial, version); }
    {
        SQLiteDatabase db(partial.string());
        // Reads the CREATE statements, which must happen before the drops below, since dropping an
        // object also deletes its text from sqlite_master.
        const auto texts = [&](const std::string& type) {
            return db.query("SELECT sql FROM sqlite_master WHERE type = ? AND sql IS NOT NULL",
                            {SQLiteValue::text(type)}, [](const SQLiteRow& row) { return row.string(0); });
        };
        // Collects all names before returning, so the loops below can drop objects without a query
        // on sqlite_master still running.
        const auto names = [&](const std::string& sql) {
            return db.query(sql, {}, [](const SQLiteRow& row) { return row.string(0); });
        };
        // The rows go in without the indexes and the search index's triggers, which are made again
        // once they are in (each index built in one pass, as a migration builds it); the search
        // index is then filled from them by the store's connection, which knows its tokenizer.
        const auto indexes = texts("index");
        const auto triggers = texts("trigger");
        db.execute("BEGIN");
        for (const std::string& index :
             names("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"))
            db.execute("DROP INDEX \"" + index + "\"");
        for (const std::string& trigger : names("SELECT name FROM sqlite_master WHERE type = 'trigger'"))
            db.execute("DROP TRIGGER \"" + trigger + "\"");
        db.execute("COMMIT");
        db.run("ATTACH DATABASE ? AS source", {SQLiteValue::text(source.string())});
        db.execute("BEGIN");
        // The list comes from the older file, so tables added by later schemas are passed over.
        // The tracks_fts tables are skipped because the search index is rebuilt from the rows
        // instead of copied.
        for (const std::string& table :
             names("SELECT name FROM main.sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                   "AND name NOT LIKE 'tracks_fts%'")) {
            std::string columns;
            // Naming the columns, taken from the older table, leaves out those added later and
            // makes the copy independent of column order. Two columns id and title become "id",
            // "title", quoted in case a name is an SQL keyword.
            for (const std::string& column : names("SELECT name FROM pragma_table_info('" + table + "')"))
                columns += (columns.empty() ? "\"" : ", \"") + column + "\"";
            db.execute("INSERT INTO main.\"" + table + "\" (" + columns + ") SELECT " + columns +
                       " FROM source.\"" + table + "\"");
        }
        db.execute("COMMIT");
        // Must follow the COMMIT: SQLite will not detach a database that an open transaction is
        // using.
        db.execute("DETACH DATABASE source");
        db.execute("BEGIN");
        for (const std::string& index : indexes) db.execute(index);
        for (const std::string& trigger : triggers) db.execute(trigger);
        db.execute("COMMIT");
    }
    // Schemas below 5 are taken to have no tracks_fts table, so the step is left out for them.
    if (version >= 5) {
        // Passing the version keeps this opening from migrating the file to the current schema.
        LibraryStore older(partial, version);
        // Not a row but a command of SQLite's full-text search: inserting 'rebuild' into the
        // column named like the table discards the index and makes it anew from the content.
        older.write([](SQLiteDatabase& db) { db.execute("INSERT INTO tracks_fts (tracks_fts) VALUES ('rebuild')"); });
    }
    {
        SQLiteDatabase db(partial.string());
        db.forEachRow("PRAGMA wal_checkpoint(TRUNCATE)", {}, [](const SQLiteRow&) {});
        db.execute("PRAGMA journal_mode = DELETE");
    }
    fs::rename(partial, path);
    return path;
}

}  // namespace kova::bench
