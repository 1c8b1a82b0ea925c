// The engine mirror of the application model: the 30 Hz and 5 Hz refresh, notices and the log.
#include "shell/AppModel.h"

#include "design/UserText.h"
#include "session/AutomationHost.h"

namespace kova {

void AppModel::refreshFast() {
    DJEngine& engine = session_->engine();
    for (int deck = 0; deck < deckCount; ++deck) {
        DeckStatus status = engine.deckStatus(deck);
        if (!(status == decks_[deck])) {
            decks_[deck] = std::move(status);
            Q_EMIT deckChanged(deck);
        }
    }
    // No equality: whoever shows render figures redraws on every tick.
    render_ = engine.renderState();
    Q_EMIT renderChanged();
    assign(clock_, engine.clock(), &AppModel::clockChanged);
    raisePulse();
    ++slowCounter_;
    if (slowCounter_ % slowRefreshEvery == 0) refreshSlow();
}

void AppModel::refreshSlow() {
    AutomationHost& host = session_->host();
    DJEngine& engine = session_->engine();
    assign(loadProgress_, session_->loadProgress(), &AppModel::loadProgressChanged);
    assign(runs_, host.activeRuns(), &AppModel::runsChanged);
    assign(recentRuns_, host.recentRuns(), &AppModel::recentRunsChanged);
    assign(schedulerStats_, host.stats(), &AppModel::schedulerStatsChanged);
    // The recorder ends a take by itself (a failed write, a nearly full disk) but keeps its file
    // open until it is stopped. Whichever screen is shown, the take is closed here, once, before
    // anyone hears that the recording ended, so a rescan lists it as a finished take and not as
    // one recovered from a crash.
    RecordingStatus recording = session_->recorder().currentStatus();
    const bool endedByItself = recording_.isRecording && !recording.isRecording && recording.stoppedReason;
    if (endedByItself) {
        try {
            session_->recorder().stop();
        } catch (const std::exception& error) {
            showNotice(error.what());
        }
        recording = session_->recorder().currentStatus();
    }
    assign(recording_, recording, &AppModel::recordingChanged);
    if (endedByItself) raiseLibraryRevision();
    assign(autoDJ_, session_->autoDJStatus(), &AppModel::autoDJChanged);
    assign(analysis_, session_->analysisProgress(), &AppModel::analysisChanged);
    // Each pass that ended is told once, also one that began and ended between two refreshes.
    const AnalysisPassOutcome pass = session_->lastAnalysisPass();
    if (pass.pass != toldAnalysisPass_) {
        toldAnalysisPass_ = pass.pass;
        if (const std::optional<std::string> text = analysisNotice(pass)) showNotice(*text);
    }
    assign(midiSources_, session_->midi().sources(), &AppModel::midiSourcesChanged);
    assign(midiStats_, session_->midi().statistics(), &AppModel::midiStatsChanged);
    assign(audioRunning_, engine.isRunning(), &AppModel::audioRunningChanged);
    // A stopped output may report no device; the last one known stays on screen until an audio
    // start or reconfiguration says otherwise.
    if (const std::optional<AudioDeviceInfo> device = engine.currentDevice())
        assign(audioDevice_, device, &AppModel::audioDeviceChanged);
}

std::optional<std::string> AppModel::analysisNotice(const AnalysisPassOutcome& outcome) {
    if (outcome.failed < 1 || !outcome.first) return std::nullopt;
    const std::string named = "\"" + UserText::name(outcome.first->title) + "\": " + outcome.first->reason;
    if (outcome.failed == 1) return "Could not analyse " + named;
    return "Could not analyse " + std::to_string(outcome.failed) + " tracks. The first, " + named;
}

void AppModel::showNotice(const std::string& text) { presentNotice(text, false); }

void AppModel::showLastingNotice(const std::string& text) { presentNotice(text, true); }

void AppModel::announce(const std::string& text, const std::vector<std::string>& toldBy) {
    QStringList names;
    for (const std::string& name : toldBy) names << QString::fromStdString(name);
    Q_EMIT announced(QString::fromStdString(text), names);
}

void AppModel::presentNotice(const std::string& text, bool lasting) {
    // A lasting notice whose time is not up comes back after the one shown over it.
    if (notice_ && noticeLasting_ && (noticeTimer_->isActive() || noticeTimeWaits_) && *notice_ != text)
        interruptedNotices_.push_back(*notice_);
    noticeLasting_ = lasting;
    assign(notice_, std::optional<std::string>(text), &AppModel::noticeChanged);
    Q_EMIT noticeAnnounced(QString::fromStdString(text));
    // Each notice gets its own full time on screen; an earlier one's timer no longer counts.
    startNoticeTime();
}

void AppModel::startNoticeTime() {
    // A notice shown before the window is (the start's, under load) is read only once it is drawn:
    // its time begins then.
    if (noticeView_ && drawnNotice_ != notice_) {
        noticeTimer_->stop();
        noticeTimeWaits_ = true;
        return;
    }
    noticeTimeWaits_ = false;
    noticeTimer_->start(services_.noticeDuration);
}

void AppModel::noticeDrawn(const std::string& text) {
    if (!notice_ || *notice_ != text || drawnNotice_ == notice_) return;
    drawnNotice_ = text;
    if (noticeTimeWaits_) startNoticeTime();
}

void AppModel::noticeTimeEnded() {
    noticeTimeWaits_ = false;
    if (!interruptedNotices_.empty()) {
        const std::string resumed = interruptedNotices_.front();
        interruptedNotices_.erase(interruptedNotices_.begin());
        presentNotice(resumed, true);
        return;
    }
    noticeLasting_ = false;
    drawnNotice_.reset();
    if (notice_) assign(notice_, std::optional<std::string>(), &AppModel::noticeChanged);
}

void AppModel::setNoticeView(QObject* view) {
    noticeView_ = view;
    if (view == nullptr) return;
    // A notice waiting to be drawn by a view that goes is timed without one.
    connect(view, &QObject::destroyed, this, [this] {
        if (noticeTimeWaits_) startNoticeTime();
    });
}

void AppModel::append(const AutomationLogLine& line) {
    logLines_.push_back(line);
    if (logLines_.size() > maxLogLines)
        logLines_.erase(logLines_.begin(), logLines_.begin() + static_cast<std::ptrdiff_t>(logLines_.size() - maxLogLines));
    Q_EMIT logLinesChanged();
}

double AppModel::coreSampleRate() const {
    return session_->engine().core()->sampleRate();
}

double AppModel::renderLoadFor(const EngineRenderState& state, int bufferFrames, double sampleRate) {
    if (state.renderCalls == 0) return 0;
    const double periodNanos = double(bufferFrames) / sampleRate * 1e9;
    return double(state.lastRenderNanos) / periodNanos;
}

double AppModel::renderLoad() const {
    return renderLoadFor(render_, audioDevice_ ? audioDevice_->bufferFrames : settings_->bufferFrames(),
                         coreSampleRate());
}

std::optional<double> AppModel::outputLatencyMillisFor(const std::optional<AudioDeviceInfo>& device, bool running,
                                                       double sampleRate, bool limiterOn) {
    if (!device || !running) return std::nullopt;
    const double millis = double(device->bufferFrames + device->latencyFrames) / sampleRate * 1000.0;
    return limiterOn ? millis + 5 : millis;
}

std::optional<double> AppModel::outputLatencyMillis() const {
    if (!audioDevice_ || !audioRunning_) return std::nullopt;
    const std::optional<Value> limiter = session_->engine().value(ParamAddress::mixer("master.limiter"));
    return outputLatencyMillisFor(audioDevice_, audioRunning_, coreSampleRate(),
                                  limiter && limiter->boolValue() == true);
}

void AppModel::raisePulse() {
    ++pulse_;
    Q_EMIT pulseChanged();
}

void AppModel::raiseLibraryRevision() {
    ++libraryRevision_;
    Q_EMIT libraryRevisionChanged();
}

void AppModel::setAudioError(const std::optional<std::string>& error) {
    assign(audioError_, error, &AppModel::audioErrorChanged);
}

void AppModel::setAudioState(bool running, const std::optional<AudioDeviceInfo>& device) {
    assign(audioRunning_, running, &AppModel::audioRunningChanged);
    assign(audioDevice_, device, &AppModel::audioDeviceChanged);
}

// ---- Interface state written by the screens

void AppModel::setSection(AppSection section) { assign(section_, section, &AppModel::sectionChanged); }

void AppModel::setDeckCountShown(int count) {
    if (count < 1 || count > deckCount) return;
    assign(deckCountShown_, count, &AppModel::deckCountShownChanged);
}

void AppModel::setDeckMode(DeckMode mode) { assign(deckMode_, mode, &AppModel::deckModeChanged); }

void AppModel::setSelectedRack(std::optional<int> rack) {
    if (rack && (*rack < 0 || *rack >= deckCount)) return;
    assign(selectedRack_, rack, &AppModel::selectedRackChanged);
}

void AppModel::setDocsChapter(const std::optional<std::string>& chapter) {
    assign(docsChapter_, chapter, &AppModel::docsChapterChanged);
}

void AppModel::setDocsSearch(const std::string& text) { assign(docsSearch_, text, &AppModel::docsSearchChanged); }

void AppModel::setLibraryScope(const TrackQuery::Scope& scope) {
    assign(libraryScope_, scope, &AppModel::libraryScopeChanged);
}

void AppModel::setLibrarySearch(const std::string& text) {
    assign(librarySearch_, text, &AppModel::librarySearchChanged);
}

void AppModel::setSelectedTrackIDs(const std::set<std::int64_t>& ids) {
    assign(selectedTrackIDs_, ids, &AppModel::selectedTrackIDsChanged);
}

void AppModel::setProjectURL(const std::optional<std::filesystem::path>& url) {
    assign(projectURL_, url, &AppModel::projectURLChanged);
}

void AppModel::setProjectNotes(const std::string& notes) {
    assign(projectNotes_, notes, &AppModel::projectNotesChanged);
}

void AppModel::requestRun() {
    ++runRequests_;
    Q_EMIT runRequestsChanged();
}

void AppModel::setHandledRunRequests(std::int64_t count) {
    assign(handledRunRequests_, count, &AppModel::handledRunRequestsChanged);
}

}  // namespace kova
