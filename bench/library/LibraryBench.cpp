#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>

#include "RealisticLibrary.h"
#include "library/LibraryStore.h"

namespace kova {
namespace {

namespace fs = std::filesystem;

const char* const kWords[] = {"Deep", "House", "Caf\xC3\xA9", "Nuit", "Soleil", "Techno", "Bass",
                              "Night", "Dub", "M\xC3\xBCnchen", "Acid", "Groove", "Sunrise", "Z\xC3\xBCrich",
                              "Funk", "Soul", "Disco", "Tribal", "Minimal", "Electro", "Jazz", "Bossa",
                              "Trance", "Drum", "Amen", "Dream", "Echo", "Velvet", "Neon", "Rhythm"};

Track generatedTrack(std::mt19937& rng, int i) {
    auto word = [&] { return std::string(kWords[rng() % std::size(kWords)]); };
    Track t;
    t.path = "/music/library/" + std::to_string(i / 1000) + "/" + std::to_string(i) + ".mp3";
    t.title = word() + " " + word() + " " + std::to_string(i);
    t.artist = word() + " " + word();
    t.album = word();
    t.genre = word();
    t.comment = (i % 7 == 0) ? "vinyl rip" : "";
    t.format = "mp3";
    t.duration = 120 + static_cast<double>(rng() % 300);
    t.sampleRate = 44100;
    t.channels = 2;
    t.dateAdded = LibraryDate{7e8 + i};
    t.dateModified = t.dateAdded;
    t.tags = {word()};
    if (i % 3) {
        t.bpm = 90 + static_cast<double>(rng() % 80);
        t.camelot = std::to_string(1 + rng() % 12) + (rng() % 2 ? "A" : "B");
        t.analysisVersion = 1;
    }
    return t;
}

std::vector<Track> generatedTracks(int count, int firstIndex, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<Track> tracks;
    tracks.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) tracks.push_back(generatedTrack(rng, firstIndex + i));
    return tracks;
}

void reportPeakMemory(benchmark::State& state) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double millisecondsOf(const std::function<void()>& body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// One run's wall time and the time the running thread had the processor: on a busy machine
// the second tells the query's own cost apart from waiting for a core.
struct Run {
    double ms;
    double cpuMs;
};

double threadCPUMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// One run alone, for the cost of a first ask.
Run onceTimed(const std::function<void()>& body) {
    const double cpuStart = threadCPUMilliseconds();
    const double wall = millisecondsOf(body);
    return {wall, threadCPUMilliseconds() - cpuStart};
}

// The middle of three runs (each measure on its own), so one disturbance by another process does
// not count.
Run medianOfThree(const std::function<void()>& body) {
    double wall[3];
    double cpu[3];
    for (int i = 0; i < 3; ++i) {
        const double cpuStart = threadCPUMilliseconds();
        wall[i] = millisecondsOf(body);
        cpu[i] = threadCPUMilliseconds() - cpuStart;
    }
    std::sort(std::begin(wall), std::end(wall));
    std::sort(std::begin(cpu), std::end(cpu));
    return {wall[1], cpu[1]};
}

struct Timed {
    Run run;
    std::string shape;
};

// Worst, median and how many are over `limit`, in wall and processor time, as counters; the ten
// slowest to the error stream.
void reportTimings(benchmark::State& state, std::vector<Timed> timings, double limit) {
    if (timings.empty()) return;
    const auto summarise = [&](const std::string& prefix, double Run::*measure) {
        std::sort(timings.begin(), timings.end(),
                  [&](const Timed& a, const Timed& b) { return a.run.*measure > b.run.*measure; });
        state.counters[prefix + "worst_ms"] = timings.front().run.*measure;
        state.counters[prefix + "median_ms"] = timings[timings.size() / 2].run.*measure;
        state.counters[prefix + "over_limit"] = static_cast<double>(std::count_if(
            timings.begin(), timings.end(), [&](const Timed& t) { return t.run.*measure > limit; }));
    };
    summarise("cpu_", &Run::cpuMs);
    summarise("", &Run::ms);
    state.counters["shapes"] = static_cast<double>(timings.size());
    state.counters["limit_ms"] = limit;
    state.SetLabel("worst: " + timings.front().shape);
    // Every shape, slowest first, when KOVA_BENCH_EVERY_SHAPE is set.
    const std::size_t shown = std::getenv("KOVA_BENCH_EVERY_SHAPE") ? timings.size() : 10;
    for (std::size_t i = 0; i < std::min(timings.size(), shown); ++i)
        std::fprintf(stderr, "%8.2f ms (cpu %8.2f ms)  %s\n", timings[i].run.ms, timings[i].run.cpuMs,
                     timings[i].shape.c_str());
}

std::string shapeName(const std::string& scope, const std::string& search,
                      std::optional<TrackQuery::SortKey> sort, bool ascending) {
    return scope + " '" + search + "' " + (sort ? std::string(toString(*sort)) : "default") +
           (ascending ? " asc" : " desc");
}

std::vector<std::pair<std::optional<TrackQuery::SortKey>, bool>> everyOrder() {
    std::vector<std::pair<std::optional<TrackQuery::SortKey>, bool>> orders{{std::nullopt, true}};
    for (const auto key : TrackQuery::allSortKeys) {
        orders.emplace_back(key, true);
        orders.emplace_back(key, false);
    }
    return orders;
}

struct Scope {
    std::string name;
    TrackQuery::Scope scope;
};

std::vector<Scope> sweepScopes(LibraryStore& store) {
    const auto smart = store.smartCrates();
    // The crate of middling size, the biggest (a thirteenth of the library) and the longest
    // playlist.
    const auto crates = store.crates();
    const auto playlists = store.playlists();
    const Crate biggest = *std::max_element(crates.begin(), crates.end(), [](const Crate& a, const Crate& b) {
        return a.trackCount < b.trackCount;
    });
    // The smart crate whose rules any one of which may hold, over an index range of none.
    const auto anyRule = std::find_if(smart.begin(), smart.end(), [](const SmartCrate& crate) {
        return crate.name == "Deep or top rated";
    });
    return {
        {"all", TrackQuery::All{}},
        {"favorites", TrackQuery::Favorites{}},
        {"unanalysed", TrackQuery::Unanalysed{}},
        {"missing", TrackQuery::Missing{}},
        {"crate", TrackQuery::Crate{crates[crates.size() / 2].id}},
        {"big crate", TrackQuery::Crate{biggest.id}},
        {"playlist", TrackQuery::Playlist{playlists.back().id}},
        {"smart:" + smart[0].name, TrackQuery::SmartCrate{smart[0].id}},
        {"smart:" + smart[1].name, TrackQuery::SmartCrate{smart[1].id}},
        {"smart:" + anyRule->name, TrackQuery::SmartCrate{anyRule->id}},
        {"history", TrackQuery::History{}},
        {"session", TrackQuery::History{store.sessions().front().id}},
    };
}

double limitFor(std::int64_t tracks, double at100k, double at1M) {
    return tracks >= 1000000 ? at1M : at100k;
}

// Opening the library: the whole open, and apart from it the integrity check the open runs,
// timed on a connection of its own, so the rest of the open is visible.
void openLibrary(benchmark::State& state, std::int64_t tracks) {
    const fs::path file = bench::realisticLibrary(tracks);
    // Once untimed: a cached file of an older schema is migrated by its first open.
    { LibraryStore first(file); }
    double check = 0;
    double open = 0;
    for (auto _ : state) {
        open += millisecondsOf([&] {
            LibraryStore store(file);
            benchmark::DoNotOptimize(store.recoveredFromCorruption());
        });
        state.PauseTiming();
        check += millisecondsOf([&] {
            SQLiteDatabase db(file.string());
            db.forEachRow("PRAGMA quick_check(1)", {}, [](const SQLiteRow&) {});
        });
        state.ResumeTiming();
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["open_ms"] = open / n;
    state.counters["integrity_check_ms"] = check / n;
    state.counters["open_without_check_ms"] = (open - check) / n;
    reportPeakMemory(state);
}

// Opening a library of an older schema: the check at open and the migration, which builds the
// index of the played tracks' ids and the rules' narrow scan indexes, from version 8 down the
// index of the tempo and the text, from version 7 down rebuilds the search index with its runs'
// positions, from version 6 down builds the scan index by date and the flag scopes' search
// indexes, and from version 5 down the search index once more (and from version 4 the unanalysed
// tracks' order indexes) over every track. Each run opens a fresh copy of one file of that schema
// as its builds wrote it. Beside the time, the longest the migration's progress stood still
// between two of its reports (what a DJ watches the check's bar do), and how long the open ran
// before its first report (the integrity check, mostly).
void migrateFrom(benchmark::State& state, std::int64_t tracks, int version) {
    const fs::path folder = fs::temp_directory_path() / ("kova-library-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path old = bench::realisticLibraryOfSchema(tracks, version);
    const fs::path copy = folder / "Migrated.sqlite";
    double cpu = 0;
    double still = 0;
    double reports = 0;
    double beforeFirst = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(copy.string() + suffix);
        fs::copy_file(old, copy);
        state.ResumeTiming();
        const double cpuStart = threadCPUMilliseconds();
        const auto start = std::chrono::steady_clock::now();
        std::optional<std::chrono::steady_clock::time_point> last;
        double longest = 0;
        {
            LibraryStore store(copy, std::nullopt, [&](double) {
                const auto now = std::chrono::steady_clock::now();
                if (last)
                    longest = std::max(longest, std::chrono::duration<double, std::milli>(now - *last).count());
                else
                    beforeFirst += std::chrono::duration<double, std::milli>(now - start).count();
                last = now;
                ++reports;
            });
            benchmark::DoNotOptimize(store.currentSchemaVersion());
        }
        cpu += threadCPUMilliseconds() - cpuStart;
        still = std::max(still, longest);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["cpu_ms"] = cpu / n;
    state.counters["longest_still_ms"] = still;
    state.counters["progress_reports"] = reports / n;
    state.counters["before_first_report_ms"] = beforeFirst / n;
    fs::remove_all(folder);
    reportPeakMemory(state);
}

const std::string kTyped[] = {
    "d",        "de",        "dee",        "deep", "deep ",         "deep h",   "deep ho",
    "deep hou", "deep hous", "deep house", "cafe", "caf\xC3\xA9 n", "zurich 4", "munchen acid",
    "r",        "re",        "rem",        "remi", "remix",         "k",        "ka",
    "kar",      "karo"};

// Search as you type: each keystroke a folded search of the whole library, sorted by title,
// tempo or key, one 200-row page; every keystroke timed, the worst reported.
void searchAsYouType(benchmark::State& state, std::int64_t tracks) {
    LibraryStore store(bench::realisticLibrary(tracks));
    std::vector<Timed> timings;
    for (auto _ : state) {
        timings.clear();
        for (const auto key :
             {TrackQuery::SortKey::title, TrackQuery::SortKey::bpm, TrackQuery::SortKey::key})
            for (const std::string& typed : kTyped) {
                const TrackQuery query{typed, TrackQuery::All{}, key, true, 200, 0, {}};
                timings.push_back({medianOfThree([&] { benchmark::DoNotOptimize(store.tracks(query)); }),
                                   shapeName("all", typed, key, true)});
            }
    }
    reportTimings(state, timings, limitFor(tracks, 30, 50));
    reportPeakMemory(state);
}

// A page in the middle of a searched listing. By default as a listing paged on reaches it: the
// page starts after the previous page's last track (found beforehand, untimed). `byOffset`
// times the same page asked for by its offset alone, as a jump to the middle asks for.
void deepPage(benchmark::State& state, std::int64_t tracks, bool byOffset) {
    LibraryStore store(bench::realisticLibrary(tracks));
    std::vector<Timed> timings;
    for (auto _ : state) {
        timings.clear();
        for (const std::string search : {"e", "deep", "remix"})
            for (const auto key :
                 {TrackQuery::SortKey::title, TrackQuery::SortKey::bpm, TrackQuery::SortKey::dateAdded})
                for (const bool ascending : {true, false}) {
                    const std::int64_t matches =
                        store.count(TrackQuery{search, TrackQuery::All{}, std::nullopt, true, {}, 0, {}});
                    TrackQuery query{search, TrackQuery::All{}, key, ascending, 200, matches / 2, {}};
                    if (!byOffset) {
                        state.PauseTiming();
                        TrackQuery previous = query;
                        previous.limit = 1;
                        previous.offset = query.offset - 1;
                        query.after = store.tracks(previous).at(0).id;
                        state.ResumeTiming();
                    }
                    timings.push_back({medianOfThree([&] { benchmark::DoNotOptimize(store.tracks(query)); }),
                                       shapeName("all", search, key, ascending) + " offset " +
                                           std::to_string(matches / 2)});
                }
    }
    reportTimings(state, timings, 100);
}

// The match counts the screen shows beside the page, and the smart crate editor's preview.
void countsAndPreviews(benchmark::State& state, std::int64_t tracks) {
    LibraryStore store(bench::realisticLibrary(tracks));
    const auto scopes = sweepScopes(store);
    const auto smart = store.smartCrates();
    std::vector<Timed> timings;
    for (auto _ : state) {
        timings.clear();
        for (const Scope& scope : scopes)
            for (const std::string search : {"", "e", "deep", "deep house", "zqxj"}) {
                const TrackQuery query{search, scope.scope, std::nullopt, true, 200, 0, {}};
                timings.push_back({medianOfThree([&] { benchmark::DoNotOptimize(store.count(query)); }),
                                   "count " + scope.name + " '" + search + "'"});
            }
        // The editor's preview shows the first page of what the rules match.
        for (const SmartCrate& crate : smart)
            timings.push_back(
                {medianOfThree(
                     [&] { benchmark::DoNotOptimize(store.tracksMatching(crate.rules, crate.match, 200)); }),
                 "preview " + crate.name});
    }
    reportTimings(state, timings, 50);
}

// The editor's preview without a limit, as a list of every track a smart crate's rules match:
// the broad crates' rows are most of the time.
void unlimitedPreviews(benchmark::State& state, std::int64_t tracks) {
    LibraryStore store(bench::realisticLibrary(tracks));
    std::vector<Timed> timings;
    for (auto _ : state) {
        timings.clear();
        for (const SmartCrate& crate : store.smartCrates()) {
            std::size_t rows = 0;
            timings.push_back({medianOfThree([&] { rows = store.tracksMatching(crate.rules, crate.match).size(); }),
                               "unlimited preview " + crate.name});
            timings.back().shape += " (" + std::to_string(rows) + " tracks)";
        }
    }
    reportTimings(state, timings, limitFor(tracks, 1000, 5000));
}

// Every shape of a track query, one 200-row page each: each scope, no search, a search that
// matches nearly everything, a narrow one, one that matches nothing and one with an accent, and
// each sort key in both directions plus the scope's own order. Each shape is timed three times
// and its median kept.
void queryShapeSweep(benchmark::State& state, std::int64_t tracks) {
    LibraryStore store(bench::realisticLibrary(tracks));
    const auto scopes = sweepScopes(store);
    const std::vector<std::string> searches{"", "e", "deep house", "zqxj", "caf\xC3\xA9 n"};
    std::vector<Timed> timings;
    for (auto _ : state) {
        timings.clear();
        for (const Scope& scope : scopes)
            for (const std::string& search : searches)
                for (const auto& [sort, ascending] : everyOrder()) {
                    // KOVA_BENCH_SCOPE names the one scope to sweep, when set.
                    if (const char* only = std::getenv("KOVA_BENCH_SCOPE"); only && scope.name != only) continue;
                    // KOVA_BENCH_SEARCH likewise names the one search.
                    if (const char* only = std::getenv("KOVA_BENCH_SEARCH"); only && search != only) continue;
                    const TrackQuery query{search, scope.scope, sort, ascending, 200, 0, {}};
                    const auto ask = [&] { benchmark::DoNotOptimize(store.tracks(query)); };
                    // KOVA_BENCH_FIRST_ASK times each shape's first ask alone: the lists the store
                    // keeps are then read by the first order of each scope and search.
                    timings.push_back({std::getenv("KOVA_BENCH_FIRST_ASK") ? onceTimed(ask) : medianOfThree(ask),
                                       shapeName(scope.name, search, sort, ascending)});
                }
    }
    reportTimings(state, timings, limitFor(tracks, 30, 100));
}

// What is written before each ask of the first-ask sweep.
enum class Edit {
    playOrRating,  // a play of a track recorded, or a track rated, in turn
    tag,           // a tag given to a track or taken from it: its text in the search index changes
};

// A tag edit as a DJ makes one: the track's "peak time" tag given, or taken where it has it.
void togglePeakTimeTag(LibraryStore& store, std::int64_t track) {
    Track edited = *store.track(track);
    const auto peak = std::find(edited.tags.begin(), edited.tags.end(), "peak time");
    if (peak == edited.tags.end())
        edited.tags.push_back("peak time");
    else
        edited.tags.erase(peak);
    store.updateTrack(edited);
}

// Each shape's first ask after a change, as a DJ meets it: before every shape one track is
// changed (`edit`), so whatever the store kept from the shapes before is as a real change leaves
// it. Three rounds of the sweep, each shape's worst of the three reported. Runs on a copy of the
// library, which the writes change, with two more smart crates: "Fast" (tempos 124 to 132) and
// "Deep" (a deep genre or a rating over 4).
void queryShapeSweepFirstAsk(benchmark::State& state, std::int64_t tracks, Edit edit) {
    const fs::path folder = fs::temp_directory_path() / ("kova-first-ask-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path copy = folder / "Library.sqlite";
    fs::copy_file(bench::realisticLibrary(tracks), copy, fs::copy_options::overwrite_existing);
    std::vector<Timed> timings;
    {
        LibraryStore store(copy);
        auto scopes = sweepScopes(store);
        // Two smart crates a DJ's library holds as often, on the copy alone (the cached library
        // keeps its shape): a tempo range with no other rule, and a genre or a top rating.
        using F = SmartRule::Field;
        using C = SmartRule::Comparison;
        const SmartCrate fast =
            store.createSmartCrate("Fast", SmartCrate::Match::all, {SmartRule(F::bpm, C::between, 124, 132)});
        const SmartCrate deep = store.createSmartCrate(
            "Deep", SmartCrate::Match::any,
            {SmartRule(F::genre, C::contains, "deep"), SmartRule(F::rating, C::greaterThan, 4, std::nullopt)});
        scopes.push_back({"smart:" + fast.name, TrackQuery::SmartCrate{fast.id}});
        scopes.push_back({"smart:" + deep.name, TrackQuery::SmartCrate{deep.id}});
        const std::vector<std::string> searches{"", "e", "deep house", "zqxj", "caf\xC3\xA9 n"};
        const std::int64_t session = store.sessions().front().id;
        std::mt19937 rng(11);
        std::int64_t writes = 0;
        const auto change = [&] {
            const auto track = 1 + static_cast<std::int64_t>(rng() % static_cast<unsigned>(tracks));
            if (edit == Edit::tag) {
                togglePeakTimeTag(store, track);
            } else if (writes++ % 2 == 0)
                store.recordPlay(track, "A", session, LibraryDate::now());
            else
                store.setRating(track, 1 + static_cast<int>(rng() % 5));
        };
        for (auto _ : state) {
            timings.clear();
            for (int round = 0; round < 3; ++round) {
                std::size_t shape = 0;
                for (const Scope& scope : scopes)
                    for (const std::string& search : searches)
                        for (const auto& [sort, ascending] : everyOrder()) {
                            if (const char* only = std::getenv("KOVA_BENCH_SCOPE"); only && scope.name != only)
                                continue;
                            if (const char* only = std::getenv("KOVA_BENCH_SEARCH"); only && search != only)
                                continue;
                            const TrackQuery query{search, scope.scope, sort, ascending, 200, 0, {}};
                            state.PauseTiming();
                            change();
                            state.ResumeTiming();
                            const Run run = onceTimed([&] { benchmark::DoNotOptimize(store.tracks(query)); });
                            if (round == 0) {
                                timings.push_back({run, shapeName(scope.name, search, sort, ascending)});
                            } else {
                                Run& worst = timings[shape].run;
                                worst = {std::max(worst.ms, run.ms), std::max(worst.cpuMs, run.cpuMs)};
                            }
                            ++shape;
                        }
            }
        }
    }
    fs::remove_all(folder);
    reportTimings(state, timings, limitFor(tracks, 30, 100));
}

// A process's first page of a search: the store opened on the file (its check included), then one
// page asked for, as the library screen asks for a search's first rows. Each shape's ask is timed
// in a process of its own, since whatever a process keeps once it has asked (the connection's
// pages, the lists it read, what its passes cost) would hide the first ask's cost from every
// other. The process runs this executable again with the flag below.
constexpr const char* kFirstPageFlag = "--first_page_in_this_process=";
constexpr std::int64_t kFirstPageRows = 500;  // the library screen's first rows

struct FirstPageShape {
    std::string search;
    std::optional<TrackQuery::SortKey> sort;
    bool ascending;
};

const std::vector<FirstPageShape>& firstPageShapes() {
    using K = TrackQuery::SortKey;
    static const std::vector<FirstPageShape> shapes{
        // "dee", a fifth of the library, as the first search of the screen sorted by title, and in
        // its own order and a few others.
        {"dee", K::title, true},
        {"dee", std::nullopt, true},
        {"dee", K::title, false},
        {"dee", K::artist, true},
        {"dee", K::bpm, true},
        {"dee", K::dateAdded, false},
        // Other terms, by title: common, rare, two words, an accent, none.
        {"e", K::title, true},
        {"str", K::title, true},
        {"deep house", K::title, true},
        {"caf\xC3\xA9 n", K::title, true},
        {"remix", K::title, true},
        {"zqxj", K::title, true},
    };
    return shapes;
}

// The child's half: "<tracks>,<shape index>"; prints the ask's processor and wall time.
int firstPageInThisProcess(const std::string& argument) {
    std::int64_t tracks = 0;
    std::size_t shape = 0;
    char comma = 0;
    std::istringstream in(argument);
    if (!(in >> tracks >> comma >> shape) || comma != ',' || shape >= firstPageShapes().size()) return 2;
    const FirstPageShape& asked = firstPageShapes()[shape];
    LibraryStore store(bench::realisticLibrary(tracks));
    const TrackQuery query{asked.search, TrackQuery::All{}, asked.sort, asked.ascending, kFirstPageRows, 0, {}};
    std::size_t rows = 0;
    const Run run = onceTimed([&] { rows = store.tracks(query).size(); });
    std::printf("%f %f %zu\n", run.cpuMs, run.ms, rows);
    return 0;
}

// This executable run again with `arguments`, asking in a process of its own; finish() reads the
// ask's processor and wall time (and the rows it gave) from what it prints, nothing when it failed.
class AskingProcess {
public:
    explicit AskingProcess(const std::vector<std::string>& arguments) {
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        int pipe[2];
        if (::pipe(pipe) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipe[0]);
        std::vector<char*> argv{const_cast<char*>(self.c_str())};
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        spawned_ = posix_spawn(&child_, self.c_str(), &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[1]);
        output_ = pipe[0];
    }
    AskingProcess(const AskingProcess&) = delete;
    AskingProcess& operator=(const AskingProcess&) = delete;
    ~AskingProcess() { finish(); }

    std::optional<std::pair<Run, std::size_t>> finish() {
        if (output_ < 0) return std::nullopt;
        std::string output;
        char buffer[256];
        for (ssize_t n; spawned_ && (n = ::read(output_, buffer, sizeof buffer)) > 0;)
            output.append(buffer, static_cast<std::size_t>(n));
        ::close(output_);
        output_ = -1;
        int status = 0;
        if (spawned_) ::waitpid(child_, &status, 0);
        Run run{0, 0};
        std::size_t rows = 0;
        if (!spawned_ || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
            std::sscanf(output.c_str(), "%lf %lf %zu", &run.cpuMs, &run.ms, &rows) != 3)
            return std::nullopt;
        return std::pair{run, rows};
    }

private:
    pid_t child_ = 0;
    bool spawned_ = false;
    int output_ = -1;
};

// The parent's half: each shape asked in three processes, each ask's worst reported.
void firstPageInFreshProcesses(benchmark::State& state, std::int64_t tracks) {
    bench::realisticLibrary(tracks);  // built, or migrated, before any process times its ask
    std::vector<Timed> timings;
    double deeTitleCPU = 0;
    for (auto _ : state) {
        timings.clear();
        for (std::size_t shape = 0; shape < firstPageShapes().size(); ++shape) {
            const FirstPageShape& asked = firstPageShapes()[shape];
            Run worst{0, 0};
            for (int process = 0; process < 3; ++process) {
                const auto asked =
                    AskingProcess({kFirstPageFlag + std::to_string(tracks) + "," + std::to_string(shape)}).finish();
                if (!asked) {
                    state.SkipWithError("a process asking for its first page failed");
                    return;
                }
                worst = {std::max(worst.ms, asked->first.ms), std::max(worst.cpuMs, asked->first.cpuMs)};
            }
            timings.push_back({worst, shapeName("all", asked.search, asked.sort, asked.ascending)});
            if (shape == 0) deeTitleCPU = worst.cpuMs;
        }
    }
    state.counters["dee_by_title_worst_cpu_ms"] = deeTitleCPU;
    reportTimings(state, timings, limitFor(tracks, 30, 30));
}

// A scope's first ask in a process of its own, after a change, as a DJ meets it on starting the
// application and editing a track: the store opened on a copy of the library (its check
// included), one write made (a tag, a rating or a crate's member changed), then one page asked
// for. Whatever a process keeps once it has asked (the connection's pages, the id lists it read,
// what its passes cost) would hide the next ask's cost, so each ask has a process to itself.
constexpr const char* kFirstScopeAskFlag = "--first_scope_ask_in_this_process=";

const std::vector<std::string>& firstAskSearches() {
    static const std::vector<std::string> searches{"", "e", "deep house", "zqxj", "caf\xC3\xA9 n"};
    return searches;
}

// The sweep's scopes, then the two smart crates the copy of the library adds ("Fast", a tempo
// range alone, and "Deep", a deep genre or a top rating).
std::vector<Scope> firstAskScopes(LibraryStore& store) {
    std::vector<Scope> scopes = sweepScopes(store);
    for (const char* name : {"Fast", "Deep"})
        for (const SmartCrate& crate : store.smartCrates())
            if (crate.name == name) scopes.push_back({"smart:" + crate.name, TrackQuery::SmartCrate{crate.id}});
    return scopes;
}

// The copy's two extra smart crates.
void addFirstAskCrates(LibraryStore& store) {
    using F = SmartRule::Field;
    using C = SmartRule::Comparison;
    store.createSmartCrate("Fast", SmartCrate::Match::all, {SmartRule(F::bpm, C::between, 124, 132)});
    store.createSmartCrate(
        "Deep", SmartCrate::Match::any,
        {SmartRule(F::genre, C::contains, "deep"), SmartRule(F::rating, C::greaterThan, 4, std::nullopt)});
}

// The writes a first ask follows, one per process in turn.
enum class Write { tag, rating, crate };
constexpr Write kWrites[] = {Write::tag, Write::rating, Write::crate};
const char* nameOf(Write write) {
    switch (write) {
    case Write::tag: return "tag";
    case Write::rating: return "rating";
    case Write::crate: return "crate";
    }
    return "";
}

// One write of that kind to a track picked by `seed`: a tag given or taken, a rating, or the
// track put into the middle crate (the crate scope the sweep asks for).
void writeOnce(LibraryStore& store, Write write, std::int64_t tracks, unsigned seed) {
    std::mt19937 rng(seed);
    const auto track = 1 + static_cast<std::int64_t>(rng() % static_cast<unsigned>(tracks));
    switch (write) {
    case Write::tag: togglePeakTimeTag(store, track); break;
    case Write::rating: store.setRating(track, 1 + static_cast<int>(rng() % 5)); break;
    case Write::crate: {
        const auto crates = store.crates();
        store.addTracksToCrate({track}, crates[crates.size() / 2].id);
        break;
    }
    }
}

// The child's half: "<tracks>,<scope>,<search>,<order>,<write>" (indexes into the lists above)
// and the copy's path; prints the ask's processor and wall time and its rows.
int firstScopeAskInThisProcess(const std::string& argument, const std::string& file) {
    std::int64_t tracks = 0;
    std::size_t scope = 0, search = 0, order = 0, write = 0;
    char comma[4] = {};
    std::istringstream in(argument);
    if (!(in >> tracks >> comma[0] >> scope >> comma[1] >> search >> comma[2] >> order >> comma[3] >> write) ||
        search >= firstAskSearches().size() || order >= everyOrder().size() || write >= std::size(kWrites))
        return 2;
    LibraryStore store(file);
    const std::vector<Scope> scopes = firstAskScopes(store);
    if (scope >= scopes.size()) return 2;
    writeOnce(store, kWrites[write], tracks, static_cast<unsigned>(::getpid()));
    const auto [sort, ascending] = everyOrder()[order];
    const TrackQuery query{firstAskSearches()[search], scopes[scope].scope, sort, ascending, 200, 0, {}};
    std::size_t rows = 0;
    const Run run = onceTimed([&] { rows = store.tracks(query).size(); });
    std::printf("%f %f %zu\n", run.cpuMs, run.ms, rows);
    return 0;
}

// The parent's half: each shape of every scope, search and order asked in a process of its own,
// after a tag, a rating or a crate change in turn. KOVA_BENCH_SCOPE, KOVA_BENCH_SEARCH and
// KOVA_BENCH_ORDER ("genre desc", "default asc") each name the one to ask, when set. So many
// processes ask side by side as KOVA_BENCH_PROCESSES says (2 unless set), each on a copy of the
// library of its own (two processes writing one file take each other's commits for a file written
// over), each timing its own thread's processor time.
void firstScopeAskInFreshProcesses(benchmark::State& state, std::int64_t tracks) {
    const fs::path folder = fs::temp_directory_path() / ("kova-first-scope-ask-bench-" + std::to_string(::getpid()));
    const char* processes = std::getenv("KOVA_BENCH_PROCESSES");
    const std::size_t sideBySide = static_cast<std::size_t>(std::max(1, processes ? std::atoi(processes) : 2));
    std::vector<fs::path> copies;
    for (std::size_t slot = 0; slot < sideBySide; ++slot) {
        const fs::path slotFolder = folder / std::to_string(slot);
        fs::create_directories(slotFolder);
        copies.push_back(slotFolder / "Library.sqlite");
        fs::copy_file(bench::realisticLibrary(tracks), copies.back(), fs::copy_options::overwrite_existing);
    }
    std::vector<std::string> scopeNames;
    for (const fs::path& copy : copies) {
        LibraryStore store(copy);
        addFirstAskCrates(store);
        scopeNames.clear();
        for (const Scope& scope : firstAskScopes(store)) scopeNames.push_back(scope.name);
    }
    struct Asked {
        std::string arguments;
        std::string name;
        Write write;
    };
    std::vector<Asked> shapes;
    for (std::size_t scope = 0; scope < scopeNames.size(); ++scope)
        for (std::size_t search = 0; search < firstAskSearches().size(); ++search)
            for (std::size_t order = 0; order < everyOrder().size(); ++order) {
                const auto [sort, ascending] = everyOrder()[order];
                const std::string name = shapeName(scopeNames[scope], firstAskSearches()[search], sort, ascending);
                if (const char* only = std::getenv("KOVA_BENCH_SCOPE"); only && scopeNames[scope] != only) continue;
                if (const char* only = std::getenv("KOVA_BENCH_SEARCH"); only && firstAskSearches()[search] != only)
                    continue;
                if (const char* only = std::getenv("KOVA_BENCH_ORDER");
                    only && name.substr(name.rfind('\'') + 2) != only)
                    continue;
                const std::size_t write = (scope + search + order) % std::size(kWrites);
                shapes.push_back({kFirstScopeAskFlag + std::to_string(tracks) + "," + std::to_string(scope) + "," +
                                      std::to_string(search) + "," + std::to_string(order) + "," +
                                      std::to_string(write),
                                  name, kWrites[write]});
            }
    std::vector<Timed> timings;
    for (auto _ : state) {
        timings.clear();
        for (std::size_t first = 0; first < shapes.size(); first += sideBySide) {
            std::vector<std::unique_ptr<AskingProcess>> asking;
            for (std::size_t i = first; i < std::min(shapes.size(), first + sideBySide); ++i)
                asking.push_back(std::make_unique<AskingProcess>(
                    std::vector<std::string>{shapes[i].arguments, copies[i - first].string()}));
            for (std::size_t i = 0; i < asking.size(); ++i) {
                const Asked& shape = shapes[first + i];
                const auto asked = asking[i]->finish();
                if (!asked) {
                    state.SkipWithError("a process asking for a scope's first page failed");
                    fs::remove_all(folder);
                    return;
                }
                if (std::getenv("KOVA_BENCH_EVERY_SHAPE"))
                    std::fprintf(stderr, "  %8.2f ms (cpu %8.2f ms, %zu rows) after a %s change  %s\n", asked->first.ms,
                                 asked->first.cpuMs, asked->second, nameOf(shape.write), shape.name.c_str());
                timings.push_back({asked->first, shape.name});
            }
        }
    }
    fs::remove_all(folder);
    reportTimings(state, timings, limitFor(tracks, 30, 100));
}

void registerFor(std::int64_t tracks) {
    const std::string size = tracks >= 1000000 ? "1M" : std::to_string(tracks / 1000) + "k";
    benchmark::RegisterBenchmark(("BM_OpenLibrary" + size).c_str(), openLibrary, tracks)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    if (tracks < 1000000)
        benchmark::RegisterBenchmark(("BM_MigrateLibrary" + size + "FromVersion4").c_str(), migrateFrom,
                                     tracks, 4)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(2);
    benchmark::RegisterBenchmark(("BM_MigrateLibrary" + size + "FromVersion5").c_str(), migrateFrom, tracks,
                                 5)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(tracks < 1000000 ? 2 : 1);
    benchmark::RegisterBenchmark(("BM_MigrateLibrary" + size + "FromVersion6").c_str(), migrateFrom, tracks,
                                 6)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(tracks < 1000000 ? 2 : 1);
    benchmark::RegisterBenchmark(("BM_MigrateLibrary" + size + "FromVersion7").c_str(), migrateFrom, tracks,
                                 7)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(tracks < 1000000 ? 2 : 1);
    benchmark::RegisterBenchmark(("BM_MigrateLibrary" + size + "FromVersion8").c_str(), migrateFrom, tracks,
                                 8)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(tracks < 1000000 ? 2 : 1);
    benchmark::RegisterBenchmark(("BM_MigrateLibrary" + size + "FromVersion9").c_str(), migrateFrom, tracks,
                                 9)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(tracks < 1000000 ? 2 : 1);
    benchmark::RegisterBenchmark(("BM_SearchAsYouType" + size).c_str(), searchAsYouType, tracks)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark(("BM_DeepPage" + size).c_str(), deepPage, tracks, false)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    // A million tracks' far pages by offset alone take seconds each.
    if (tracks < 1000000)
        benchmark::RegisterBenchmark(("BM_DeepPageByOffset" + size).c_str(), deepPage, tracks, true)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    benchmark::RegisterBenchmark(("BM_CountsAndPreviews" + size).c_str(), countsAndPreviews, tracks)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark(("BM_UnlimitedPreviews" + size).c_str(), unlimitedPreviews, tracks)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark(("BM_QueryShapeSweep" + size).c_str(), queryShapeSweep, tracks)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark(("BM_FirstPageInFreshProcesses" + size).c_str(), firstPageInFreshProcesses,
                                 tracks)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark(("BM_FirstScopeAskInFreshProcesses" + size).c_str(), firstScopeAskInFreshProcesses,
                                 tracks)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark(("BM_QueryShapeSweepFirstAsk" + size).c_str(), queryShapeSweepFirstAsk, tracks,
                                 Edit::playOrRating)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark(("BM_QueryShapeSweepFirstAskAfterTagEdit" + size).c_str(), queryShapeSweepFirstAsk,
                                 tracks, Edit::tag)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
}

void BM_UpsertTenThousandInOneTransaction(benchmark::State& state) {
    const auto tracks = generatedTracks(10000, 0, 99);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path folder = fs::temp_directory_path() / ("kova-upsert-bench-" + std::to_string(::getpid()) +
                                                             "-" + std::to_string(round++));
        fs::remove_all(folder);
        auto store = std::make_unique<LibraryStore>(folder / "Library.sqlite");
        state.ResumeTiming();
        benchmark::DoNotOptimize(store->upsertTracks(tracks));
        state.PauseTiming();
        store.reset();
        fs::remove_all(folder);
        state.ResumeTiming();
    }
    reportPeakMemory(state);
}
BENCHMARK(BM_UpsertTenThousandInOneTransaction)->Unit(benchmark::kMillisecond)->Iterations(3);

// One rating of one track in a 10,000-track library file, a write of its own as the table's stars
// make it: the file's look before each write (is it still the one open, and whole?) is in it.
void BM_RateOneTrack(benchmark::State& state) {
    const fs::path folder = fs::temp_directory_path() / ("kova-rate-bench-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    {
        LibraryStore store(folder / "Library.sqlite");
        const auto tracks = store.upsertTracks(generatedTracks(10000, 0, 7));
        int rating = 0;
        for (auto _ : state) {
            const std::int64_t id = tracks[static_cast<std::size_t>(rating % 10000)].id;
            benchmark::DoNotOptimize(store.setRating(id, ++rating % 6));
        }
    }
    fs::remove_all(folder);
}
BENCHMARK(BM_RateOneTrack)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kova

// The realistic library of 100,000 tracks always; with --library_million also the one of
// 1,000,000, which takes minutes to build the first time (then it is cached).
int main(int argc, char** argv) {
    bool million = false;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (const std::string argument = argv[i]; argument.rfind(kova::kFirstPageFlag, 0) == 0)
            return kova::firstPageInThisProcess(argument.substr(std::string(kova::kFirstPageFlag).size()));
        if (const std::string argument = argv[i]; argument.rfind(kova::kFirstScopeAskFlag, 0) == 0)
            return i + 1 < argc ? kova::firstScopeAskInThisProcess(
                                      argument.substr(std::string(kova::kFirstScopeAskFlag).size()), argv[i + 1])
                                : 2;
        if (std::string(argv[i]) == "--library_million")
            million = true;
        else
            rest.push_back(argv[i]);
    }
    int count = static_cast<int>(rest.size());
    kova::registerFor(100000);
    if (million) kova::registerFor(1000000);
    benchmark::Initialize(&count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
