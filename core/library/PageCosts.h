#pragma once

#include <chrono>
#include <cstdint>

// What the planner of a page reckons its routes cost, and how long it lets a walk run. Where a
// figure has no measure of its own behind it, its comment says so: those were set once and kept
// as the benchmarks' sweeps as a whole came out, not found one by one.
namespace kova::PageCosts {

// ---- Walks against the clock ---------------------------------------------------------------
// A walk down an order's index stops once its page is full: instant where the scope and search
// select many tracks, slow where they select few, since the walk then visits most of the library.
// It gets a few milliseconds of processor time; when they run out, a route whose cost does not
// hang on where the matches stand follows. Over the flag scopes the walk skips other tracks inside
// the index, so it may run longer before that route pays; elsewhere every skipped track costs a
// table read. No measure of their own stands behind these two.
inline constexpr std::chrono::milliseconds kFlagWalkBudget{8};
inline constexpr std::chrono::milliseconds kWalkBudget{4};
// A search of the whole library in tempo order walks the index of the tempo and the text for about
// as long as that index's first half takes at a million tracks (a reckoning, not a measure).
inline constexpr std::chrono::milliseconds kTempoScanWalkBudget{100};
// A walk of a crate, the history or an "any" smart crate that tests the search on each track gives
// up after at most this long (MemberSet); no measure of its own stands behind it.
inline constexpr std::chrono::milliseconds kMostMemberWalkBudget{20};

// ---- The older reckoning, in nanoseconds per track -------------------------------------------
// Listing the tracks the trigram index names for a search costs about this much per track (a
// quarter of a microsecond at a million tracks), some twenty times less than reading a row (that
// share was not measured).
inline constexpr double kListedTrackNanoseconds = 300;
inline constexpr double kRowReadNanoseconds = 20 * kListedTrackNanoseconds;
// The one pass over the search index, per track of the library, before one has run in this
// process to tell: a loaded laptop's 400-600 ms at a million tracks.
inline constexpr double kUnmeasuredPassNanosecondsPerTrack = 400;
// A pass over a smart crate's range with a search's tracks as a set costs about this much per
// track of the range, mostly the set's bit read (a quarter of the library's tempos in 50 ms).
inline constexpr double kSetPassTrackNanoseconds = 170;
// A walk with a set of tracks costs about this much per index entry it passes: a bit read. No
// measure of its own stands behind it.
inline constexpr double kSetWalkStepNanoseconds = 200;
// Reading a track's row by its id costs some forty steps through an order index, and some eight
// entries of a smart crate's covering index, which a pass reads in storage order: estimates, not
// measures.
inline constexpr double kStepsPerRowRead = 40;
inline constexpr double kScanStepsPerRowRead = 8;

// ---- The sample's reckoning, for a first ask -------------------------------------------------
// Costs reckoned, in nanoseconds, for a first ask, when this process has not yet read the pages:
// a process's first ask, or the first after another process's write let the store's cache go.
// Each was set with the others against the first-ask sweep as a whole; none was measured alone.
inline constexpr double kEntryNs = 120;           // an order index's entry passed, its flags or a bit tested
inline constexpr double kTextIndexEntryNs = 200;  // the same of an order's index that holds the text
inline constexpr double kTextTestNs = 80;         // the text tested there
inline constexpr double kRowNs = 5000;            // a track's row read by its id
inline constexpr double kGatheredNs = 150;        // an id gathered from an index into a set of bits
inline constexpr double kTermTrackNs = 110;       // a track a term of three characters or more names, listed
inline constexpr double kPrefixTrackNs = 40;      // a track a prefix of one or two characters names, listed
inline constexpr double kRunTrackNs = 45;         // a track one run of three characters names, listed
// SQLite's machine runs about so many instructions per entry a walk passes: four where the entry
// fails its first test, a few more for each further test it reaches. A walk's bound is counted in
// them, reckoned at the more.
inline constexpr double kInstructionsPerEntry = 8;

// ---- Shares and counts that choose a route -----------------------------------------------------
// A count reads each track the trigram index names when fewer than this share of the search
// sample (1 / 40) match: reading a track by its id costs some forty times a step through the
// search index (an estimate).
inline constexpr std::int64_t kManyMatchesShare = 40;
// A walk that gave up falls back on the trigram index's tracks when fewer than this share of the
// search sample (1 / 6) match; past it listing them costs more than the text tests it spares. No
// measure of its own stands behind the sixth.
inline constexpr std::int64_t kTrigramFallbackShare = 6;
// A flag scope's count merges its tracks with at most this many the trigram index names; no
// measure of its own stands behind it.
inline constexpr std::int64_t kMostIndexTracksToMerge = 100000;
// A favourite or missing scope is read first when the tracks it would read, its share of the
// sample's matches, stay below this many; no measure of its own stands behind it.
inline constexpr std::int64_t kScopeFirstMostTracks = 6000;
// A smart crate's first ask walks its order testing its rules on each track, before its tracks are
// read as a set, where the samples promise a page within this many rows; no measure of its own
// stands behind it.
inline constexpr double kMostRowsOfAQuickRulesWalk = 1000;
// A range's head read for a search (RangeHead) holds at most one row per this many tracks of the
// library; no measure of its own stands behind it.
inline constexpr std::int64_t kRangeTracksPerHeadRow = 1000;
// A rule that seeks a range gives an "any" smart crate's union up once its range holds more than
// this share of the library (a quarter): so many ids marked one by one cost more than the pass
// over the covering index. No measure of its own stands behind the quarter.
inline constexpr std::int64_t kUnionRangeMostShareDivisor = 4;

}  // namespace kova::PageCosts
