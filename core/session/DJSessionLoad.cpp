#include "session/DJSession.h"

#include "library/LibraryStore.h"

#include <algorithm>
#include <atomic>

#include "analysis/AnalysisCheck.h"
#include "files/LetGoCall.h"
#include "media/MediaImporter.h"
#include "script/values/ScriptLanguage.h"

namespace kova {

namespace {

const std::string supersededText = "Superseded by another load.";

struct OpenedTrack {
    Track track;  // as the library holds it once the file was found again
    std::shared_ptr<const TrackBuffer> buffer;
};

// Finds the track's file again, makes sure there is one and decodes it, stopping once `stop` is
// requested. The decoder's progress goes to `fraction`. Throws the decoder's errors.
std::variant<OpenedTrack, SessionError> openTrack(Track track, LibraryStore& library, std::atomic<double>& fraction,
                                                  const std::stop_token& stop) {
    try {
        track = MediaImporter::resolve(track, library).track;
    } catch (const std::exception&) {
        // The load goes on with the row as read.
    }
    std::error_code ec;
    if (track.missing || !std::filesystem::exists(track.url(), ec)) return SessionError::missingMedia(track.path);
    std::shared_ptr<const TrackBuffer> buffer = TrackBuffer::load(
        track.url(), [&fraction](double f) { fraction.store(f, std::memory_order_relaxed); },
        [&stop] { return stop.stop_requested(); });
    return OpenedTrack{std::move(track), std::move(buffer)};
}

}  // namespace

void DJSession::load(std::int64_t trackID, int deck, LoadCompletion completion) {
    if (deck < 0 || deck >= deckCount) {
        if (completion) completion(SessionError::loadFailed("No such deck."));
        return;
    }
    if (engine_->deckStatus(deck).playing) {
        if (completion) completion(SessionError::deckBusy(std::string(deckLetter(deck))));
        return;
    }
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        generation = ++loadGeneration_[static_cast<std::size_t>(deck)];
        loadingDecks_[deck] = 0;
    }
    notifyChange();
    const bool queued = workQueue_->submit([this, trackID, deck, generation, completion] {
        finishLoad(deck, generation, performLoad(trackID, deck, generation), completion);
    });
    if (!queued) {
        // The session is shutting down: the load ends as a cancelled one.
        finishLoad(deck, generation, SessionError::loadFailed(TrackLoadError::cancelled().what()), completion);
    }
}

void DJSession::finishLoad(int deck, std::uint64_t generation, const LoadResult& result,
                           const LoadCompletion& completion) {
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (loadGeneration_[static_cast<std::size_t>(deck)] == generation) loadingDecks_.erase(deck);
        if (const auto* error = std::get_if<SessionError>(&result)) lastLoadError_ = error->description();
    }
    // Listeners hear of the load's end before its completion runs: whoever waited for the
    // completion has then seen every change the load made, and none arrives after it.
    notifyChange();
    if (completion) completion(result);
}

bool DJSession::isCurrent(int deck, std::uint64_t generation) const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return loadGeneration_[static_cast<std::size_t>(deck)] == generation;
}

std::map<int, double> DJSession::loadProgress() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return loadingDecks_;
}

std::optional<std::string> DJSession::lastError() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return lastLoadError_;
}

DJSession::LoadResult DJSession::performLoad(std::int64_t trackID, int deck, std::uint64_t generation) {
    std::optional<Track> read;
    try {
        read = library_->track(trackID);
    } catch (const std::exception&) {
        read.reset();
    }
    if (!read) return SessionError::trackNotFound();
    LoadResult result = performLoad(*read, deck, generation);
    // Whoever tells of a failure names the track it was about.
    if (auto* error = std::get_if<SessionError>(&result)) *error = error->naming(shownTitle(*read));
    return result;
}

DJSession::LoadResult DJSession::performLoad(const Track& read, int deck, std::uint64_t generation) {
    const auto index = static_cast<std::size_t>(deck);
    // The file's part of the load (finding the file again, looking at it, decoding it) runs where
    // it can be let go: a file on a share that stopped answering holds it in an open, a read or a
    // look at the file for good, and the load still ends as cancelled once a newer load or the
    // quit stops it (so the quit never waits for the file system), leaving that thread to end on
    // its own. It holds nothing of the session: the decoder's progress comes back through a cell
    // that this thread publishes as it waits.
    const auto fraction = std::make_shared<std::atomic<double>>(-1.0);
    const auto publish = [this, deck, index, generation, fraction] {
        // Relaxed: a progress figure only.
        const double shown = fraction->load(std::memory_order_relaxed);
        if (shown < 0) return;
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (loadGeneration_[index] == generation) loadingDecks_[deck] = shown * 0.7;
    };
    // A newer load of the deck stops this one, and so does the session's shutdown: a quit never
    // waits for the rest of a long decode.
    const auto isCancelled = [this, deck, generation] {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        return shutDown_ || loadGeneration_[static_cast<std::size_t>(deck)] != generation;
    };
    std::optional<std::variant<OpenedTrack, SessionError>> opened;
    try {
        opened = LetGoCall::run(
            [library = library_, track = read, fraction](std::stop_token stop) {
                return openTrack(track, *library, *fraction, stop);
            },
            [&] {
                publish();
                return isCancelled();
            });
    } catch (const TrackLoadError& error) {
        const std::string text = error.what();
        return SessionError::loadFailed(text.empty() ? "The track could not be loaded." : text);
    } catch (const std::exception& error) {
        return SessionError::loadFailed(error.what());
    }
    if (!opened) return SessionError::loadFailed(TrackLoadError::cancelled().what());
    if (const auto* failure = std::get_if<SessionError>(&*opened)) return *failure;
    publish();
    Track track = std::move(std::get<OpenedTrack>(*opened).track);
    const std::shared_ptr<const TrackBuffer> buffer = std::move(std::get<OpenedTrack>(*opened).buffer);

    std::optional<AnalysisResult> analysis;
    if (track.analysisVersion == 1) {
        try {
            if (const auto blob = library_->analysisBlob(track.id)) analysis = decode(*blob);
        } catch (const std::exception&) {
            analysis.reset();
        }
    }
    if (!analysis) {
        bool current = false;
        {
            std::lock_guard<std::recursive_mutex> guard(lock_);
            current = loadGeneration_[index] == generation;
            if (current) loadingDecks_[deck] = 0.75;
        }
        if (current) notifyChange();
        std::optional<AnalysisResult> fresh;
        try {
            fresh = TrackAnalyzer::analyze(buffer->leftBuffer(), buffer->rightBuffer(), buffer->sampleRate(),
                                           analysisOptions(), {}, isCancelled);
        } catch (const std::exception&) {
            fresh.reset();
        }
        if (fresh) {
            try {
                track = library_->setAnalysis(track.id, trackAnalysis(*fresh));
                analysis = std::move(fresh);
                std::lock_guard<std::recursive_mutex> guard(lock_);
                analysisFailures_.erase(track.id);
            } catch (const std::exception&) {
                // Not stored: the load goes on without analysis, and a later load tries again.
            }
        }
    }

    if (!isCurrent(deck, generation)) return SessionError::loadFailed(supersededText);

    LoadedTrack info;
    info.libraryID = track.id;
    info.url = track.url();
    info.title = track.title;
    info.artist = track.artist;
    info.duration = buffer->duration();
    info.sampleRate = buffer->sampleRate();
    if (track.bpm && BeatGrid::isTempo(*track.bpm) && track.analysisVersion >= 1) {
        // The library's columns win: they hold a grid the user corrected. A tempo no grid may
        // hold (another program wrote the file) is passed over like a missing one.
        info.grid = BeatGrid{*track.bpm, track.gridFirstBeat.value_or(0), track.gridDownbeatIndex.value_or(0)};
    } else if (analysis) {
        info.grid = analysis->grid;
    }
    if (analysis) {
        info.key = analysis->key;
        info.bpmConfidence = analysis->bpmConfidence;
        info.waveform = std::make_shared<const WaveformSummary>(std::move(analysis->waveform));
    }
    std::optional<double> cuePoint;
    std::vector<std::optional<double>> hotcues(8);
    for (const CuePoint& cue : track.cues) {
        if (cue.index == -1) cuePoint = cue.seconds;
        else if (cue.index >= 0 && cue.index < 8) hotcues[static_cast<std::size_t>(cue.index)] = cue.seconds;
    }
    // The id is published before the deck shows the track: whoever sees the track on the deck
    // (a quit storing its cues, say) must also find which library track it is.
    std::optional<std::int64_t> previousID;
    bool previousRecorded = false;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        previousID = deckTrackIDs_[index];
        previousRecorded = playRecorded_[index];
        deckTrackIDs_[index] = track.id;
        playRecorded_[index] = false;
    }
    if (!engine_->load(deck, buffer, info, cuePoint, hotcues)) {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (deckTrackIDs_[index] == track.id) {
            deckTrackIDs_[index] = previousID;
            playRecorded_[index] = previousRecorded;
        }
        return SessionError::deckBusy(std::string(deckLetter(deck)));
    }

    bool autoGain = false;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        autoGain = autoDJSettings_.autoGain && autoDJ_.enabled;
    }
    if (autoGain && track.gainDB) {
        engine_->set(ParamAddress::deckParam(deck, "gain"), Value::gain(std::clamp(*track.gainDB, -12.0, 6.0)));
    }

    return info;
}

}  // namespace kova
