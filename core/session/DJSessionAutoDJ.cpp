#include "session/DJSession.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "files/NameRule.h"
#include "library/LibraryStore.h"
#include "script/compiler/ScriptCompiler.h"
#include "script/values/ScriptLanguage.h"
#include "session/AutoDJPlanner.h"
#include "session/AutomationHost.h"

namespace kova {

// The Auto DJ run. Every Auto DJ field is read and written under `lock_`, which is released
// before any call into the engine, the host, the library, the compiler or a load, and before
// `onChange`. The tick runs on `autoDJQueue_` (or on a test's thread) under
// `autoDJTickLock_`; load completions run on the work queue and hold the session weakly.

namespace {

constexpr int deckA = 0;

Capabilities transitionCapabilities() {
    return Capabilities(4, std::set<EffectKind>(allEffectKinds.begin(), allEffectKinds.end()));
}

// The stop of a start whose first track did not load, naming the track and why, so that the DJ
// knows which file to look at.
std::string firstTrackFailure(const SessionError& error) {
    std::string text = "Could not load the first track";
    if (!error.trackTitle().empty()) text += " \"" + NameRule::quoted(error.trackTitle()) + "\"";
    const std::string& reason = error.description();
    return text + ": " + (reason.empty() ? std::string("The track could not be loaded.") : reason);
}

}  // namespace

std::vector<AutoDJCandidate> DJSession::autoDJCandidates(const std::vector<std::int64_t>& trackIDs) {
    std::vector<Track> tracks;
    try {
        tracks = library_->tracks(trackIDs);
    } catch (const std::exception&) {
        tracks.clear();  // a library that cannot be read starts nothing
    }
    std::unordered_map<std::int64_t, const Track*> byID;
    for (const Track& t : tracks) byID.emplace(t.id, &t);
    std::vector<AutoDJCandidate> candidates;
    for (std::int64_t id : trackIDs) {
        const auto it = byID.find(id);
        if (it != byID.end()) candidates.push_back({id, it->second->bpm, it->second->camelot});
    }
    return candidates;
}

void DJSession::setAutoDJSeams(AutoDJSeams seams) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    autoDJSeams_ = std::move(seams);
}

void DJSession::startAutoDJ(const std::vector<std::int64_t>& trackIDs, const AutoDJPlannedOrder* planned) {
    const std::vector<AutoDJCandidate> candidates = autoDJCandidates(trackIDs);
    AutoDJSettings settings;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        settings = autoDJSettings_;
    }
    // The planner is deterministic: the same candidates under the same two settings give the
    // same order, so one worked out before stands.
    const bool samePlan = planned && planned->settings.smartOrder == settings.smartOrder &&
                          planned->settings.maxTempoChange == settings.maxTempoChange &&
                          planned->candidates == candidates;
    std::vector<std::int64_t> queue;
    for (const auto& c : samePlan ? planned->order : AutoDJPlanner::order(candidates, settings)) queue.push_back(c.id);
    if (queue.empty()) return;

    // The new status takes over first, so that a tick in progress finds its values stale and
    // neither swaps the decks nor starts a transition of the run being replaced.
    std::optional<std::int64_t> running;
    std::optional<int> runningFrom;
    AutoDJSettings runningSettings;
    bool useTimer = true;
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        running = std::exchange(autoDJRun_, std::nullopt);
        runningFrom = autoDJ_.currentDeck;
        runningSettings = autoDJRunSettings_;
        useTimer = autoDJSeams_.timer;
        autoDJ_ = AutoDJStatus();
        autoDJ_.enabled = true;
        autoDJ_.state = "Starting";
        autoDJPrepared_ = false;
        generation = ++autoDJGeneration_;
    }
    // A transition still running belongs to the run being replaced. Stopped where it stands it
    // would leave the faded deck playing, nearly silent, and the audible one to be paused for
    // reloading; instead the mix is taken to where the transition was going, so the incoming
    // deck plays on as the current one and the outgoing deck receives the new queue.
    if (running) {
        host_->stop(*running);
        if (runningFrom) settleTransition(*runningFrom, runningSettings);
    }
    // The transitions move deck volumes only, so a crossfader left at one side would keep one
    // deck of every pair inaudible for its whole track. Auto DJ starts from the centre; the
    // curve stays as it is and a performer may move the crossfader afterwards.
    (void)engine_->set(ParamAddress::mixer("crossfader"), Value::number(0.5));

    const DeckStatus first = engine_->deckStatus(0);
    const DeckStatus second = engine_->deckStatus(1);
    const std::optional<int> playing = first.playing ? std::optional<int>(0)
                                       : second.playing ? std::optional<int>(1)
                                                        : std::nullopt;
    if (playing) {
        {
            std::lock_guard<std::recursive_mutex> guard(lock_);
            autoDJ_.currentDeck = *playing;
            autoDJ_.queue = queue;
            autoDJ_.state = "Playing";
        }
        prepareNext();
    } else {
        {
            std::lock_guard<std::recursive_mutex> guard(lock_);
            autoDJ_.queue.assign(queue.begin() + 1, queue.end());
            autoDJ_.currentDeck = deckA;
        }
        const std::weak_ptr<DJSession> weak = weak_from_this();
        load(queue.front(), deckA, [weak, generation](const LoadResult& result) {
            const auto self = weak.lock();
            if (!self) return;
            {
                // A stop, a newer start or shutdown while the first track loaded: this start
                // is over.
                std::lock_guard<std::recursive_mutex> guard(self->lock_);
                if (self->shutDown_ || self->autoDJGeneration_ != generation || !self->autoDJ_.enabled) return;
            }
            if (const auto* error = std::get_if<SessionError>(&result)) {
                self->stopAutoDJ(firstTrackFailure(*error));
                return;
            }
            (void)self->engine_->play(deckA, 0, false);
            {
                std::lock_guard<std::recursive_mutex> guard(self->lock_);
                self->autoDJ_.state = "Playing";
            }
            self->prepareNext();
        });
    }

    std::optional<WorkQueue::TimerID> timer;
    if (useTimer) {
        const std::weak_ptr<DJSession> weak = weak_from_this();
        timer = autoDJQueue_->scheduleRepeating(autoDJTickInterval, [weak] {
            if (const auto self = weak.lock()) self->autoDJTick();
        });
    }
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (autoDJTimer_) autoDJQueue_->cancel(*autoDJTimer_);
        autoDJTimer_ = timer;
    }
    notifyChange();
}

void DJSession::settleTransition(int outgoing, const AutoDJSettings& settings) {
    const int incoming = 1 - outgoing;
    const auto set = [this](int deck, const char* key, const Value& value) {
        (void)engine_->set(ParamAddress::deckParam(deck, key), value);
    };
    // The incoming deck first, so that nothing between the two halves is quieter than either.
    set(incoming, "volume", Value::gain(0));
    if (settings.style == AutoDJStyle::bassSwap) set(incoming, "eq.low", Value::gain(0));
    if (settings.style == AutoDJStyle::filterSweep) set(incoming, "filter.lowpass", Value::frequency(20000));
    if (!engine_->deckStatus(incoming).playing) (void)engine_->play(incoming, 0, false);

    engine_->pause(outgoing, 0, false);
    switch (settings.style) {
        case AutoDJStyle::blend: set(outgoing, "volume", Value::gain(0)); break;
        case AutoDJStyle::bassSwap:
            set(outgoing, "eq.low", Value::gain(0));
            set(outgoing, "volume", Value::gain(0));
            break;
        case AutoDJStyle::echoOut:
            (void)engine_->set(ParamAddress::fx(EffectKind::echo, outgoing, "enabled"), Value::boolean(false));
            (void)engine_->set(ParamAddress::fx(EffectKind::echo, outgoing, "mix"), Value::number(0));
            break;
        case AutoDJStyle::filterSweep:
            set(outgoing, "filter.highpass", Value::frequency(20));
            set(outgoing, "volume", Value::gain(0));
            break;
        case AutoDJStyle::cut: break;
    }
}

void DJSession::prepareNext() {
    std::int64_t id = 0;
    int target = 0;
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (shutDown_ || !autoDJ_.enabled || !autoDJ_.currentDeck || autoDJ_.queue.empty()) return;
        id = autoDJ_.queue.front();
        autoDJ_.queue.erase(autoDJ_.queue.begin());
        target = 1 - *autoDJ_.currentDeck;
        generation = autoDJGeneration_;
        autoDJPrepared_ = false;  // whatever the deck held is being replaced
    }
    // The session's load refuses a playing deck.
    if (engine_->deckStatus(target).playing) engine_->pause(target, 0, false);
    const std::weak_ptr<DJSession> weak = weak_from_this();
    load(id, target, [weak, target, generation](const LoadResult& result) {
        const auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard<std::recursive_mutex> guard(self->lock_);
            // After shutdown every load fails at once on this thread: trying the next track
            // would recurse once per queued id. A stop or a newer start ends this preparation.
            if (self->shutDown_ || self->autoDJGeneration_ != generation || !self->autoDJ_.enabled) return;
            if (const auto* loaded = std::get_if<LoadedTrack>(&result)) {
                self->autoDJ_.nextTitle = loaded->title;
                const auto current = self->autoDJ_.currentDeck;
                self->autoDJPrepared_ = current && 1 - *current == target;
                return;
            }
        }
        self->prepareNext();  // skip the track that cannot be loaded
    });
}

void DJSession::autoDJTick() {
    std::lock_guard<std::mutex> tickGuard(autoDJTickLock_);
    int current = 0;
    std::optional<std::int64_t> run;
    AutoDJSettings settings;
    std::uint64_t generation = 0;
    bool prepared = false;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (shutDown_ || !autoDJ_.enabled || !autoDJ_.currentDeck) return;
        generation = autoDJGeneration_;
        current = *autoDJ_.currentDeck;
        // While the current deck still loads (the first track of a start), nothing is due: an
        // idle track on the other deck must not be played over it.
        if (loadingDecks_.count(current)) return;
        run = autoDJRun_;
        settings = autoDJSettings_;
        prepared = autoDJPrepared_;
    }
    const int next = 1 - current;
    const DeckStatus out = engine_->deckStatus(current);
    const DeckStatus in = engine_->deckStatus(next);
    const auto nextIsLoading = [this, next] {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        return loadingDecks_.count(next) > 0;
    };
    // The tick's values are those of one run: a stop or a start on another thread since then
    // (caller holds lock_) makes them stale.
    const auto stale = [this, generation] { return autoDJGeneration_ != generation; };

    if (run) {
        if (host_->isActive(*run)) return;
        // Finished, stopped and failed runs all end the transition.
        {
            std::lock_guard<std::recursive_mutex> guard(lock_);
            if (stale() || autoDJRun_ != run) return;
            autoDJRun_.reset();
            autoDJPrepared_ = false;
            autoDJ_.currentDeck = next;
            autoDJ_.transitions += 1;
            autoDJ_.state = "Playing";
            autoDJ_.nextTitle.clear();
        }
        persistCues(current);
        prepareNext();
        notifyChange();
        return;
    }

    // Only the track prepareNext() put on the other deck is mixed into or started: what else
    // the deck holds (the track mixed out of last time) has been played already.
    const bool ready = prepared && in.track.has_value();
    if (out.playing) {
        if (!ready || in.playing || nextIsLoading()) return;
        const double tempo = out.bpm > 0 ? out.bpm : engine_->clock().bpm;
        const double lead = AutoDJPlanner::leadSeconds(settings, tempo);
        const double duration = out.track ? out.track->duration : 0.0;
        const double rate = std::isnan(out.rate) ? 0.5 : std::max(out.rate, 0.5);
        const double left = std::max(duration - out.position, 0.0) / rate;
        if (left > lead) return;

        const std::string script =
            AutoDJPlanner::transitionScript(deckLetter(current), deckLetter(next), settings);
        std::function<CompileResult(std::string_view, const Capabilities&)> compile;
        {
            std::lock_guard<std::recursive_mutex> guard(lock_);
            compile = autoDJSeams_.compile;
        }
        const CompileResult compiled =
            compile ? compile(script, transitionCapabilities()) : ScriptCompiler::compile(script, transitionCapabilities());
        std::optional<std::int64_t> started;
        if (compiled.program) started = host_->start(compiled.program, std::nullopt, "auto-dj");
        if (started) {
            bool stillCurrent = true;
            {
                std::lock_guard<std::recursive_mutex> guard(lock_);
                stillCurrent = !stale();
                if (stillCurrent) {
                    autoDJRun_ = started;
                    autoDJRunSettings_ = settings;
                    autoDJPrepared_ = false;
                    autoDJ_.lastScript = script;
                    autoDJ_.state = "Mixing " + std::string(deckLetter(current)) + " \u2192 " + std::string(deckLetter(next));
                }
            }
            if (!stillCurrent) {
                host_->stop(*started);  // its run was stopped or replaced while it compiled
                return;
            }
            notifyChange();
        } else {
            {
                std::lock_guard<std::recursive_mutex> guard(lock_);
                if (stale()) return;
            }
            const auto errors = compiled.errors();
            stopAutoDJ("Transition script rejected: " + (errors.empty() ? std::string("unknown error") : errors.front().message));
        }
        return;
    }

    // The current deck stopped: its track ended, or someone paused it.
    if (ready && !in.playing && !nextIsLoading()) {
        {
            std::lock_guard<std::recursive_mutex> guard(lock_);
            if (stale()) return;
        }
        (void)engine_->play(next, 0, false);
        {
            std::lock_guard<std::recursive_mutex> guard(lock_);
            if (stale()) return;
            autoDJPrepared_ = false;
            autoDJ_.currentDeck = next;
            autoDJ_.state = "Playing";
        }
        prepareNext();
        return;
    }
    if (!ready) {
        bool finished = false;
        {
            std::lock_guard<std::recursive_mutex> guard(lock_);
            finished = !stale() && autoDJ_.queue.empty() && loadingDecks_.empty();
        }
        if (finished) stopAutoDJ("Queue finished");
    }
}

void DJSession::stopAutoDJ(const std::string& reason) {
    std::optional<std::int64_t> run;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (autoDJTimer_) autoDJQueue_->cancel(*autoDJTimer_);
        autoDJTimer_.reset();
        run = std::exchange(autoDJRun_, std::nullopt);
        autoDJ_.enabled = false;
        autoDJ_.state = reason;
        ++autoDJGeneration_;
    }
    if (run) host_->stop(*run);
    notifyChange();
}

}  // namespace kova
