#include "session/DJSession.h"

#include <algorithm>
#include <limits>

#include "files/LetGoCall.h"
#include "files/NameRule.h"
#include "library/LibraryStore.h"
#include "media/MediaImporter.h"
#include "script/values/ScriptLanguage.h"

// The library's side of the session. Kept apart from the automation host's headers: the
// library's script-file helpers and the script syntax tree both claim the name ScriptFile.

namespace kova {

std::shared_ptr<LibraryStore> DJSession::openLibrary(const std::filesystem::path& file, LibraryOpening opening) {
    if (!opening.inBackground) return std::make_shared<LibraryStore>(file);
    return LibraryStore::sharedInBackground(file, LibraryStore::InBackground{std::move(opening.progress),
                                                                             std::move(opening.gate)});
}

void DJSession::whenLibraryOpened(std::function<void(DJSession&)> work) {
    library_->whenOpened([weak = weak_from_this(), work = std::move(work)] {
        if (const std::shared_ptr<DJSession> session = weak.lock()) work(*session);
    });
}

void DJSession::beginHistory() {
    try {
        const auto id = library_->beginSession("", LibraryDate::now()).id;
        std::lock_guard<std::recursive_mutex> guard(lock_);
        historySession_ = id;
    } catch (const std::exception&) {
        // Plays are then counted without a history session.
    }
}

std::optional<std::string> DJSession::libraryScriptSource(const std::string& name) const {
    try {
        if (auto record = library_->scriptNamed(name)) return record->source;
    } catch (const std::exception&) {
        // A library failure counts as no script.
    }
    return std::nullopt;
}

std::vector<std::string> DJSession::libraryScriptNames() const {
    std::vector<std::string> names;
    try {
        for (const ScriptRecord& record : library_->scripts("", std::nullopt, false)) names.push_back(record.name);
    } catch (const std::exception&) {
        names.clear();
    }
    return names;
}

// ---------------------------------------------------------------------------------------------
// Engine events and scripted loads

void DJSession::handle(const EngineEvent& event) {
    if (event.kind == EngineEvent::Kind::deck && event.name == "beat") return;
    if (event.kind != EngineEvent::Kind::deck || event.name != "play" || event.deck < 0 ||
        event.deck >= deckCount) {
        notifyChange();
        return;
    }
    const auto deck = static_cast<std::size_t>(event.deck);
    std::optional<std::int64_t> trackID;
    bool alreadyRecorded = false;
    std::optional<std::int64_t> historySession;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        trackID = deckTrackIDs_[deck];
        alreadyRecorded = playRecorded_[deck];
        playRecorded_[deck] = true;
        historySession = historySession_;
    }
    // "play" arrives on the scheduler thread (real time, host lock held) and on the MIDI
    // receive thread; neither may wait on a database write, so the play history is written on
    // the work queue.
    const bool record = trackID && !alreadyRecorded;
    const std::string letter(deckLetter(event.deck));
    workQueue_->submit([this, record, trackID, historySession, letter] {
        if (record) {
            try {
                library_->recordPlay(*trackID, letter, historySession, LibraryDate::now());
            } catch (const std::exception&) {
                // The play simply goes uncounted.
            }
        }
        notifyChange();
    });
}

std::optional<std::string> DJSession::scriptedLoad(int deck, const std::optional<std::string>& query) {
    const std::string letter(deckLetter(deck));
    if (query) {
        // Called on the scheduler thread under the host lock: a search there would wait for
        // the library, and every running automation with it, for as long as a write holds the
        // store. The search and the load go to the work queue, and the action's outcome (no
        // match, or the load's own end) is answered from there: in the log of the run that
        // asked and on the console line that asked, which shows it pending meanwhile.
        DeferredAnswer answer = deferOutcome("Loading \"" + NameRule::quoted(*query) + "\" on deck " + letter + "\u2026");
        workQueue_->submit([this, deck, title = *query, answer] {
            std::vector<Track> found;
            try {
                TrackQuery request;
                request.search = title;  // bound as a LIKE pattern with its wildcards escaped
                request.scope = TrackQuery::All{};
                request.limit = 1;
                found = library_->tracks(request);
            } catch (const std::exception&) {
                found.clear();
            }
            if (found.empty()) {
                answer(true, "No library track matches \"" + NameRule::quoted(title) + "\".");
                return;
            }
            load(found.front().id, deck, answerWithLoad(answer, deck));
        });
        return std::nullopt;
    }
    std::optional<std::int64_t> next;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (!autoDJ_.queue.empty()) {
            next = autoDJ_.queue.front();
            autoDJ_.queue.erase(autoDJ_.queue.begin());
        }
    }
    if (!next) return "The Auto DJ queue is empty.";
    load(*next, deck, answerWithLoad(deferOutcome("Loading the next Auto DJ track on deck " + letter + "\u2026"), deck));
    return std::nullopt;
}

DJSession::LoadCompletion DJSession::answerWithLoad(DeferredAnswer answer, int deck) {
    return [answer = std::move(answer), deck](const LoadResult& result) {
        if (const auto* loaded = std::get_if<LoadedTrack>(&result)) {
            answer(false, "Loaded \"" + NameRule::quoted(loaded->title) + "\" on deck " + std::string(deckLetter(deck)));
        } else {
            const std::string text = std::get<SessionError>(result).description();
            answer(true, text.empty() ? std::string("The track could not be loaded.") : text);
        }
    };
}

// ---------------------------------------------------------------------------------------------
// Cues, grids and imports

std::optional<std::int64_t> DJSession::trackIDOnDeck(int deck) const {
    if (deck < 0 || deck >= deckCount) return std::nullopt;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return deckTrackIDs_[static_cast<std::size_t>(deck)];
}

void DJSession::persistCues(int deck) {
    const auto trackID = trackIDOnDeck(deck);
    if (!trackID) return;
    const DeckStatus status = engine_->deckStatus(deck);
    // The deck may have been emptied (or given a track from outside the library) since the
    // load; its cue point and missing hot cues must not overwrite that track's stored cues.
    if (!status.track || status.track->libraryID != trackID) return;
    std::vector<CuePoint> cues;
    cues.push_back(CuePoint{-1, status.cuePoint, "Cue", "#FF9F0A"});
    for (std::size_t i = 0; i < status.hotcues.size(); ++i) {
        if (status.hotcues[i])
            cues.push_back(CuePoint{static_cast<int>(i), *status.hotcues[i], std::to_string(i + 1), "#FF9F0A"});
    }
    try {
        library_->setCues(*trackID, cues);
    } catch (const std::exception&) {
        // Ignored: the cues stay as stored.
    }
}

void DJSession::setGrid(int deck, std::optional<BeatGrid> grid) {
    if (grid && !BeatGrid::isTempo(grid->bpm)) return;
    engine_->setGrid(deck, grid);
    if (const auto trackID = trackIDOnDeck(deck)) {
        try {
            if (grid) {
                const auto downbeat = static_cast<int>(std::clamp<std::int64_t>(
                    grid->downbeatIndex, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
                library_->setBeatGrid(*trackID, grid->bpm, grid->firstBeatSeconds, downbeat);
            } else {
                library_->setBeatGrid(*trackID, std::nullopt, std::nullopt, std::nullopt);
            }
        } catch (const std::exception&) {
            // Ignored: the engine keeps the grid for this load.
        }
    }
    notifyChange();
}

std::future<ImportSummary> DJSession::importURLs(std::vector<std::filesystem::path> urls,
                                                 std::function<void(const ImportProgress&)> progress) {
    // Answers a summary marked cancelled when the task is dropped unrun (the session shut down) or
    // let its import go, so the caller's future never breaks.
    struct Reply {
        std::promise<ImportSummary> promise;
        bool answered = false;
        ~Reply() {
            if (answered) return;
            ImportSummary cancelled;
            cancelled.cancelled = true;
            promise.set_value(std::move(cancelled));
        }
    };
    auto reply = std::make_shared<Reply>();
    std::future<ImportSummary> future = reply->promise.get_future();
    workQueue_->submit([this, reply, urls = std::move(urls), progress = std::move(progress)] {
        try {
            // Read where it can be let go, as a load's file is: the quit stops the import at its
            // next file, or leaves it behind where a file of it holds it for good.
            std::optional<ImportSummary> summary = LetGoCall::run(
                [library = library_, urls, progress](std::stop_token stop) {
                    const MediaImporter::CancelCheck stopped = [stop] { return stop.stop_requested(); };
                    return MediaImporter::importFiles(MediaImporter::scan(urls, true, stopped), *library, progress,
                                                      stopped);
                },
                [this] {
                    std::lock_guard<std::recursive_mutex> guard(lock_);
                    return shutDown_;
                });
            if (!summary) return;  // the reply answers cancelled
            analyzePending();
            reply->answered = true;
            reply->promise.set_value(std::move(*summary));
        } catch (...) {
            reply->answered = true;
            reply->promise.set_exception(std::current_exception());
        }
    });
    return future;
}

// ---------------------------------------------------------------------------------------------
// Auto DJ records

AutoDJSettings DJSession::autoDJConfiguration() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return autoDJSettings_;
}

void DJSession::setAutoDJConfiguration(const AutoDJSettings& settings) {
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        autoDJSettings_ = settings;
    }
    notifyChange();
}

AutoDJStatus DJSession::autoDJStatus() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return autoDJ_;
}

void DJSession::updateAutoDJStatus(const std::function<void(AutoDJStatus&)>& change) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    change(autoDJ_);
}

}  // namespace kova
