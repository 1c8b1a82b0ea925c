/*
 * Analyses library tracks in the background and converts the results to and from their stored
 * form. analyzePending puts a pass on analysisQueue_; runAnalysisPass lists the unanalysed tracks
 * and hands them one at a time to analyseForPass, which decodes, analyses and stores.
 * trackAnalysis flattens a result into plain fields plus a deflated blob, and storedAnalysis reads
 * that blob back through decode. The flags, progress, failures and outcome shared with other
 * threads are guarded by lock_, which is released while a track is worked on.
 */
#include "session/DJSession.h"

#include "library/LibraryStore.h"

#include <algorithm>

#include <zlib.h>

#include "analysis/AnalysisCheck.h"
#include "files/LetGoCall.h"

namespace kova {

namespace {

// Raw DEFLATE (RFC 1951): no zlib header, no checksum.
constexpr int rawWindowBits = -15;

std::optional<std::vector<std::uint8_t>> deflateRaw(const std::string& text) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, rawWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    // deflateBound gives the worst-case size for this input, so a single deflate call with
    // Z_FINISH can complete without a loop to grow the buffer.
    std::vector<std::uint8_t> out(deflateBound(&stream, static_cast<uLong>(text.size())));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    const std::size_t produced = stream.total_out;
    deflateEnd(&stream);
    if (status != Z_STREAM_END) return std::nullopt;
    out.resize(produced);
    return out;
}

// Inflates a complete raw DEFLATE stream; nothing when the stream is damaged, incomplete or
// would inflate beyond `cap` bytes (a small blob can claim gigabytes).
std::optional<std::string> inflateRaw(std::span<const std::uint8_t> data, std::size_t cap) {
    if (data.size() > std::numeric_limits<uInt>::max()) return std::nullopt;
    z_stream stream{};
    if (inflateInit2(&stream, rawWindowBits) != Z_OK) return std::nullopt;
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    std::string out;
    int status = Z_OK;
    char chunk[16384];
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) break;
        const std::size_t produced = sizeof chunk - stream.avail_out;
        // Checked before appending, so `out` never exceeds the cap; landing exactly on it is
        // allowed. With a cap of 20000, a first chunk of 16384 is kept and a second of 5000 is
        // refused, since 21384 is over.
        if (out.size() + produced > cap) {
            status = Z_BUF_ERROR;
            break;
        }
        out.append(chunk, produced);
        if (status == Z_OK && produced == 0 && stream.avail_in == 0) {
            status = Z_BUF_ERROR;  // the stream ends before its final block
            break;
        }
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END) return std::nullopt;
    return out;
}

}  // namespace

AnalysisOptions DJSession::analysisOptions() {
    AnalysisOptions options;
    // The top is twice the bottom, so of a tempo and its double only one lies inside, save at the
    // two ends: of 85 and 170, only 85 does.
    options.bpmRange = BpmRange{78.0, 156.0};
    return options;
}

std::optional<std::vector<std::uint8_t>> DJSession::encode(const AnalysisResult& result) {
    try {
        return deflateRaw(result.encode());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Damage in either layer, the compression or the text inside it, comes back as no value, so
// callers need no exception handling of their own.
std::optional<AnalysisResult> DJSession::decode(std::span<const std::uint8_t> blob) {
    const auto json = inflateRaw(blob, maxInflatedBlobBytes);
    if (!json) return std::nullopt;
    try {
        return AnalysisResult::decode(*json);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

TrackAnalysis DJSession::trackAnalysis(const AnalysisResult& r) {
    TrackAnalysis a;
    if (r.grid) {
        a.bpm = r.grid->bpm;
        a.gridFirstBeat = r.grid->firstBeatSeconds;
        // The index is 64-bit in the result and an int here; clamping pins it at the limit where a
        // plain cast could change its sign. With a 32-bit int, 3000000000 becomes 2147483647.
        a.gridDownbeatIndex = static_cast<int>(std::clamp<std::int64_t>(
            r.grid->downbeatIndex, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    }
    a.bpmConfidence = r.bpmConfidence;
    if (r.key) {
        a.key = r.key->shortName();
        a.camelot = r.key->camelot();
        a.keyConfidence = r.key->confidence;
    }
    a.loudnessLUFS = r.integratedLUFS;
    a.peakDBFS = r.peakDBFS;
    a.gainDB = r.suggestedGainDB;
    // storedAnalysis accepts this number alone, so the two must change together or fresh results
    // would read as absent.
    a.analysisVersion = 1;
    // When encoding fails the blob has no value, but the plain fields above are still handed on.
    a.data = encode(r);
    return a;
}

std::optional<AnalysisResult> DJSession::storedAnalysis(const Track& track) const {
    if (track.analysisVersion != 1) return std::nullopt;
    try {
        const auto blob = library_->analysisBlob(track.id);
        if (!blob) return std::nullopt;
        return decode(*blob);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void DJSession::analyzePending() {
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (shutDown_) return;
        if (analysisRunning_) {
            // The running pass listed its tracks before these arrived: it runs once more.
            analysisAgain_ = true;
            return;
        }
        // Set in the same locked block that tested it, so two callers cannot both start a pass. An
        // earlier cancel is cleared here too, or the new pass would end at its first track.
        analysisRunning_ = true;
        analysisAgain_ = false;
        analysisCancelled_ = false;
    }
    if (!analysisQueue_->submit([this] { runAnalysisPass(); })) {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // No pass will run to clear the flag, and left set it would turn later calls into requests
        // for a repeat that never comes.
        analysisRunning_ = false;
    }
}

std::optional<AnalysisProgress> DJSession::analysisProgress() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return analysisState_;
}

void DJSession::cancelAnalysis() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Just a flag: the pass sees it before its next track and through the isCancelled polls during
    // the current one. It stays set until analyzePending starts a new pass.
    analysisCancelled_ = true;
}

bool DJSession::analysisCancelledNow() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return analysisCancelled_;
}

AnalysisPassOutcome DJSession::lastAnalysisPass() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return analysisOutcome_;
}

std::optional<AnalysisFailure> DJSession::analysisFailure(std::int64_t trackID) const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const auto found = analysisFailures_.find(trackID);
    if (found == analysisFailures_.end()) return std::nullopt;
    return found->second;
}

std::string DJSession::shownTitle(const Track& track) {
    return track.title.empty() ? track.url().filename().string() : track.title;
}

std::optional<std::string> DJSession::analyseForPass(const Track& track, const std::function<bool()>& isCancelled) {
    try {
        // Decoded where it can be let go, as a load's file is: a file on a share that stopped
        // answering holds the decode for good, and a cancel or the quit still ends the pass.
        // The buffer dies at the end of this block, before the next track is decoded.
        const auto buffer = LetGoCall::run(
            [url = track.url()](std::stop_token stop) {
                // Works on its own copies of the url and stop token, because the decode may
                // outlast this function and the track it was given.
                return TrackBuffer::load(url, {}, [stop] { return stop.stop_requested(); });
            },
            isCancelled);
        if (!buffer) return std::nullopt;
        const AnalysisResult result = TrackAnalyzer::analyze(
            (*buffer)->leftBuffer(), (*buffer)->rightBuffer(), (*buffer)->sampleRate(), analysisOptions(), {},
            isCancelled);
        // Caught apart from the outer handlers so that the reason tells a failed store from a
        // failed analysis.
        try {
            library_->setAnalysis(track.id, trackAnalysis(result));
        } catch (const std::exception& error) {
            return "The analysis could not be stored: " + std::string(error.what());
        }
        return std::string();
    } catch (const TrackLoadError& error) {
        if (error.kind() == TrackLoadError::Kind::cancelled) return std::nullopt;
        return std::string(error.what());
    } catch (const AnalysisCancelled&) {
        return std::nullopt;
    } catch (const std::exception& error) {
        return "The track could not be analysed: " + std::string(error.what());
    }
}

void DJSession::runAnalysisPass() {
    std::vector<Track> candidates;
    try {
        TrackQuery query;
        query.scope = TrackQuery::Unanalysed{};
        candidates = library_->tracks(query);
    } catch (const std::exception&) {
        // An unreadable library makes an empty pass, which still reaches the closing block and
        // clears analysisRunning_.
        candidates.clear();
    }
    // Dropped before the total is taken, so missing files count neither as work nor as failures.
    std::erase_if(candidates, [](const Track& t) { return t.missing; });
    const auto total = static_cast<std::int64_t>(candidates.size());
    std::int64_t failures = 0;
    AnalysisPassOutcome outcome;
    const auto isCancelled = [this] { return analysisCancelledNow(); };
    for (std::int64_t i = 0; i < total; ++i) {
        const Track& track = candidates[static_cast<std::size_t>(i)];
        std::optional<std::string> toldBefore;
        {
            std::lock_guard<std::recursive_mutex> guard(lock_);
            // Leaves the loop rather than the function, because the closing block must still reset
            // the state and publish the outcome.
            if (analysisCancelled_) break;
            analysisState_ = AnalysisProgress{i, total, track.title, failures};
            // Taken up again: what an earlier try met no longer stands.
            if (const auto earlier = analysisFailures_.find(track.id); earlier != analysisFailures_.end()) {
                toldBefore = earlier->second.reason;
                analysisFailures_.erase(earlier);
            }
        }
        notifyChange();
        // Empty when analysed; none when cancelled, which counts as a failure but is none of the
        // file's.
        const std::optional<std::string> reason = analyseForPass(track, isCancelled);
        if (reason && reason->empty()) continue;
        ++failures;
        if (!reason) continue;
        AnalysisFailure failure{track.id, shownTitle(track), *reason};
        // A track with no earlier reason always differs. If three tracks fail and two repeat the
        // reason they had before, the progress counts three failures but the outcome reports one.
        if (toldBefore != *reason) {
            if (!outcome.first) outcome.first = failure;
            ++outcome.failed;
        }
        std::lock_guard<std::recursive_mutex> guard(lock_);
        analysisFailures_.insert_or_assign(track.id, std::move(failure));
    }
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        analysisState_.reset();
        analysisRunning_ = false;
        // Numbered on from the last outcome, so a reader can tell a new pass from one already
        // seen, even when both failed nothing.
        outcome.pass = analysisOutcome_.pass + 1;
        analysisOutcome_ = std::move(outcome);
        if (analysisAgain_ && !analysisCancelled_ && !shutDown_) {
            analysisAgain_ = false;
            // Done under the same lock that cleared the flag, so no analyzePending call can slip
            // in between and start a second pass. If the queue refuses, the flag ends up false and
            // a later call can start afresh.
            analysisRunning_ = analysisQueue_->submit([this] { runAnalysisPass(); });
        }
    }
    notifyChange();
}

}  // namespace kova
