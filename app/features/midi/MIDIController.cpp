/*
 * Keeps the state behind the MIDI screen: a message monitor, the list of stored profiles, one
 * editable draft, MIDI Learn and profile files. Incoming messages pass through a shared buffer
 * that a timer empties into the event list. Edits change the draft in place and set its dirty
 * flag; they reach the store when the draft is saved, activated, renamed or duplicated. Learn
 * reports carry a run number, so one that arrives after its run has ended is dropped. Imports run
 * in the background and come back as the new draft, or as a list entry alone when unsaved edits
 * are open.
 */
#include "features/midi/MIDIController.h"
#include "design/UserText.h"

#include <QTimer>

#include <unicode/coll.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>

#include "design/ScreenText.h"
#include "features/midi/MIDIDraftWork.h"
#include "files/LetGoCall.h"
#include "files/NameRule.h"
#include "features/midi/UniqueName.h"
#include "library/LibraryDocument.h"
#include "library/LibraryStore.h"
#include "session/ControlTargets.h"
#include "session/DJSession.h"
#include "shell/AppModel.h"

namespace kova {

namespace {

constexpr const char* activeProfileSetting = "midi.activeProfile";

// Names sorted as a file browser would: by the user's locale, letter case ignored.
bool nameBefore(const std::string& a, const std::string& b) {
    // Built once, on the first comparison. A locale that gives no collator falls back to ICU's
    // root rules, and if those fail too, names are compared byte by byte.
    static const std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale::getDefault(), status));
        if (U_FAILURE(status) || !c) {
            status = U_ZERO_ERROR;
            c.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        }
        // Secondary strength ignores letter case but still tells accents apart: "deck" and "Deck"
        // are equal here, "deck" and "déck" are not.
        if (c) c->setStrength(icu::Collator::SECONDARY);
        return c;
    }();
    if (!collator) return a < b;
    UErrorCode status = U_ZERO_ERROR;
    return collator->compareUTF8(icu::StringPiece(a.data(), static_cast<std::int32_t>(a.size())),
                                 icu::StringPiece(b.data(), static_cast<std::int32_t>(b.size())),
                                 status) == UCOL_LESS;
}

// An unknown target has no kind, which setTarget treats as a case of its own.
std::optional<ControlTargetKind> kindOf(const std::string& target) {
    const ControlTarget* found = ControlTargets::target(target);
    if (!found) return std::nullopt;
    return found->kind;
}

}  // namespace

MIDIController::MIDIController(AppModel& model, QObject* parent)
    : QObject(parent),
      model_(model),
      buffer_(std::make_shared<MIDIMonitorBuffer>()),
      pump_(new QTimer(this)),
      monitorStart_(MIDIManager::currentHostTime()) {
    // The timer is only set up here; attach starts it.
    pump_->setInterval(pumpInterval);
    connect(pump_, &QTimer::timeout, this, &MIDIController::pump);
    // The edits the last visit left unsaved are taken up; without any, a visit opens the profile
    // in force.
    MIDIDraftWork& work = MIDIDraftWork::of(model);
    if (const MIDIDraft& kept = work.kept; kept.dirty) {
        draft_ = kept.draft;
        storedName_ = kept.storedName;
        dirty_ = true;
    }
    work.holder = this;
}

MIDIController::~MIDIController() {
    // Detaching first removes the manager's callback and cancels a running learn before the
    // members go.
    if (attached_) detach();
    MIDIDraftWork& work = MIDIDraftWork::of(model_);
    // Only a dirty draft is handed on. A clean one leaves an empty record, so edits that were
    // since saved are not taken up again by the next controller.
    work.kept = dirty_ ? MIDIDraft{draft_, storedName_, true} : MIDIDraft{};
    // Another controller may already have entered itself as holder, and its entry must stay.
    if (work.holder == this) work.holder = nullptr;
}

MIDIManager& MIDIController::midi() const {
    return model_.session().midi();
}

void MIDIController::notice(const std::string& text) {
    model_.showNotice(text);
}

// ---- Monitor

void MIDIController::setPaused(bool paused) {
    if (paused_ == paused) return;
    paused_ = paused;
    Q_EMIT monitorChanged();
}

std::string MIDIController::timeText(std::uint64_t hostTime, std::uint64_t origin) {
    const std::uint64_t at = MIDIManager::nanoseconds(hostTime);
    const std::uint64_t from = MIDIManager::nanoseconds(origin);
    // Both times are unsigned, so an event before the origin would wrap to a huge number without
    // this test. An event 1,500,000,000 ns after the origin gives 1.500.
    const double seconds = at < from ? 0.0 : static_cast<double>(at - from) / 1e9;
    return ScreenText::fixed(seconds, 3);
}

void MIDIController::attach() {
    // The callback holds the buffer alone: the manager never keeps the controller alive.
    midi().setOnMessage(
        [buffer = buffer_](const MIDIDeviceInfo& device, const MIDIMessage& message, std::uint64_t hostTime) {
            buffer->append(device, message, hostTime);
        });
    attached_ = true;
    pump_->start();
    // A draft taken over by the constructor is kept; otherwise the reload picks a profile to open.
    reloadProfiles(draft_.has_value());
}

void MIDIController::detach() {
    pump_->stop();
    midi().setOnMessage(nullptr);
    attached_ = false;
    cancelLearn();
}

void MIDIController::pump() {
    // The buffer is emptied even while paused, so messages that arrive during a pause are dropped
    // and do not flood in when it ends.
    buffer_->take(taken_);
    if (taken_.empty() || paused_) return;
    const std::size_t total = events_.size() + taken_.size();
    if (total > shownEvents) {
        // The list keeps the newest 200 events. With 150 shown and 90 taken, the total is 240, so
        // the 40 oldest go and 110 + 90 remain.
        const std::size_t drop = total - shownEvents;
        // This holds exactly when the new batch alone has 200 events or more, so stepping back 200
        // from its end stays inside it. With 50 shown and 260 taken, nothing shown survives and
        // the last 200 taken fill the list.
        if (drop >= events_.size()) {
            events_.clear();
            events_.insert(events_.end(),
                           std::make_move_iterator(taken_.end() - static_cast<std::ptrdiff_t>(shownEvents)),
                           std::make_move_iterator(taken_.end()));
        } else {
            events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(drop));
            events_.insert(events_.end(), std::make_move_iterator(taken_.begin()),
                           std::make_move_iterator(taken_.end()));
        }
    } else {
        events_.insert(events_.end(), std::make_move_iterator(taken_.begin()),
                       std::make_move_iterator(taken_.end()));
    }
    Q_EMIT monitorChanged();
}

void MIDIController::clearMonitor() {
    events_.clear();
    // Events still waiting in the buffer are not cleared. The next pump adds them, and timeText
    // shows them as 0.000 against this new origin.
    monitorStart_ = MIDIManager::currentHostTime();
    Q_EMIT monitorChanged();
}

// ---- Profiles

void MIDIController::setDraftState(std::optional<MIDIMappingProfile> draft,
                                   std::optional<std::string> storedName, bool dirty) {
    // Draft, stored name and dirty flag are compared and replaced together, so listeners get one
    // signal and never see a new draft beside an old name.
    if (draft_ == draft && storedName_ == storedName && dirty_ == dirty) return;
    draft_ = std::move(draft);
    storedName_ = std::move(storedName);
    dirty_ = dirty;
    Q_EMIT draftChanged();
}

void MIDIController::markDirty() {
    dirty_ = true;
    // The draft was changed in place, so there is no old value to compare with and the signal
    // always goes out.
    Q_EMIT draftChanged();
}

void MIDIController::setRenameText(std::optional<std::string> text) {
    if (renameText_ == text) return;
    renameText_ = std::move(text);
    Q_EMIT dialogsChanged();
}

void MIDIController::setDeleteRequested(bool requested) {
    if (deleteRequested_ == requested) return;
    deleteRequested_ = requested;
    Q_EMIT dialogsChanged();
}

void MIDIController::reloadProfiles(bool keepDraft) {
    // The list and the active name are refreshed first, since the choice below searches both. That
    // also happens when the draft is kept.
    showProfiles(model_.session().midiProfiles());
    if (keepDraft && draft_) return;
    // The profile that was open wins over the active one, which is how revert returns to the
    // stored version of the same profile. If the wanted name is not listed, the first profile in
    // sorted order opens.
    const std::optional<std::string> wanted = storedName_ ? storedName_ : activeName_;
    if (wanted) {
        const auto found = std::find_if(profiles_.begin(), profiles_.end(),
                                        [&](const MIDIMappingProfile& p) { return p.name == *wanted; });
        if (found != profiles_.end()) {
            select(*found);
            return;
        }
    }
    if (!profiles_.empty())
        select(profiles_.front());
    else
        setDraftState(std::nullopt, std::nullopt, false);
}

void MIDIController::showProfiles(std::vector<MIDIMappingProfile> profiles) {
    // Names that compare equal, such as two differing only in case, keep the order they came in,
    // so an unchanged set does not look like a new list.
    std::stable_sort(
        profiles.begin(), profiles.end(),
        [](const MIDIMappingProfile& a, const MIDIMappingProfile& b) { return nameBefore(a.name, b.name); });
    std::optional<std::string> active;
    // The manager, not the stored setting, says which profile is active.
    if (const auto profile = midi().activeProfile()) active = profile->name;
    if (profiles != profiles_ || active != activeName_) {
        profiles_ = std::move(profiles);
        activeName_ = std::move(active);
        Q_EMIT profilesChanged();
    }
}

void MIDIController::select(const MIDIMappingProfile& profile) {
    const MIDIMappingProfile copy = profile;  // the argument may be an element of profiles_
    setDraftState(copy, copy.name, false);
}

std::optional<std::string> MIDIController::uniqueName(const std::string& base) {
    std::vector<std::string> taken;
    taken.reserve(profiles_.size());
    for (const MIDIMappingProfile& p : profiles_) taken.push_back(p.name);
    // The qualifier is needed because this method hides the free function of the same name.
    std::optional<std::string> name = kova::uniqueName(base, taken);
    if (!name) notice("No profile made: " + NameRule::noFreeName(UserText::name(base)) + ".");
    return name;
}

void MIDIController::newProfile() {
    MIDIMappingProfile profile;
    const std::optional<std::string> name = uniqueName("New Profile");
    if (!name) return;
    profile.name = *name;
    const std::vector<MIDIDeviceInfo>& sources = model_.midiSources();
    profile.controllerNameHint = sources.empty() ? std::string() : sources.front().name;
    // The new profile is stored at once but not put in force, and it becomes the draft.
    persist(profile, false);
}

void MIDIController::duplicate() {
    if (!draft_) return;
    const std::optional<std::string> name = uniqueName(draft_->name + " copy");
    if (!name) return;
    // The copy is taken from the draft as edited, so unsaved changes go into the duplicate.
    MIDIMappingProfile copy = *draft_;
    copy.id = UUID::random();
    copy.name = *name;
    // Mappings are found by id when edited, so the copies get ids of their own and share none with
    // the original.
    for (MIDIMapping& mapping : copy.mappings) mapping.id = UUID::random();
    persist(copy, false);
}

bool MIDIController::persist(const MIDIMappingProfile& profile, bool activate) {
    try {
        // When storing throws, the method returns before the draft is touched, so unsaved edits
        // and the dirty flag survive the failure.
        model_.session().saveMIDIProfile(profile, activate);
    } catch (const std::exception& e) {
        notice(e.what());
        return false;
    }
    const MIDIMappingProfile stored = profile;
    setDraftState(stored, stored.name, false);
    // The draft was just set, so this only refreshes the list and the active name.
    reloadProfiles(true);
    return true;
}

void MIDIController::save() {
    if (!draft_) return;
    // Saving the profile in force also activates it again, so the edits reach the running mapping.
    // Any other profile is stored without changing which one is active.
    const bool activate = activeName_ && *activeName_ == draft_->name;
    // persist replaces draft_, so the copy keeps the name for the notice.
    const MIDIMappingProfile profile = *draft_;
    if (persist(profile, activate)) notice("Saved MIDI profile \"" + UserText::name(profile.name) + "\"");
}

void MIDIController::activate() {
    if (!draft_) return;
    const MIDIMappingProfile profile = *draft_;
    // Activating stores the draft too, unsaved edits included.
    persist(profile, true);
}

void MIDIController::deactivate() {
    // Mapping stops at once, whatever happens to the stored setting later.
    midi().setActiveProfile(std::nullopt);
    // Stored once the library's check has ended, so the next start keeps mapping off.
    AppModel* model = &model_;
    // The task holds the model and not this controller, which may be gone when the library check
    // ends.
    model_.whenLibraryChecked(nullptr, [model] {
        try {
            model->session().library().setSetting(activeProfileSetting, std::nullopt);
        } catch (const std::exception&) {
            // Mapping is off all the same; the setting is read again only at the next start.
        }
    });
    if (activeName_) {
        activeName_.reset();
        Q_EMIT profilesChanged();
    }
}

std::string MIDIController::trimmedName(const std::string& text) {
    const icu::UnicodeString s =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    // The test covers tabs and Unicode space separators such as the no-break space. Line breaks
    // are control characters, so "\nA " becomes "\nA".
    const auto blank = [](UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; };
    std::int32_t start = 0;
    std::int32_t end = s.length();
    while (start < end && blank(s.char32At(start))) start = s.moveIndex32(start, 1);
    while (end > start) {
        // Stepping by code points keeps a surrogate pair whole. The end moves only after the
        // character before it has proved blank, and a text of blanks alone comes back empty.
        const std::int32_t before = s.moveIndex32(end, -1);
        if (!blank(s.char32At(before))) break;
        end = before;
    }
    std::string out;
    s.tempSubStringBetween(start, end).toUTF8String(out);
    return out;
}

void MIDIController::commitRename() {
    if (!draft_ || !renameText_) return;
    const std::string name = trimmedName(*renameText_);
    // The text is cleared before any check, so the rename ends whatever the outcome; a refused
    // name is told in a notice.
    setRenameText(std::nullopt);
    if (name.empty() || name == draft_->name) return;
    const bool clash = std::any_of(profiles_.begin(), profiles_.end(), [&](const MIDIMappingProfile& p) {
        // The profile's own stored name is no clash, so "deck" can become "Deck", while a name
        // that differs only in case from another profile is refused.
        return sameNameIgnoringCase(p.name, name) && (!storedName_ || p.name != *storedName_);
    });
    if (clash) {
        notice("A MIDI profile named \"" + UserText::name(name) + "\" already exists.");
        return;
    }
    const std::optional<std::string> oldName = storedName_;
    // A rename of the active profile must activate it under the new name, because the old document
    // is deleted below.
    const bool activate = oldName && activeName_ && *oldName == *activeName_;
    MIDIMappingProfile renamed = *draft_;
    renamed.name = name;
    // The new name is stored before the old one goes, so a failure never leaves the profile
    // under no name at all.
    try {
        model_.session().saveMIDIProfile(renamed, activate);
    } catch (const std::exception& e) {
        notice(e.what());
        return;
    }
    // Without this comparison, a draft already stored under the new name would have the document
    // just written deleted.
    if (oldName && *oldName != name) {
        try {
            model_.session().library().deleteDocument(DocumentKind::midiMapping, *oldName);
        } catch (const std::exception& e) {
            notice(e.what());
            return;
        }
    }
    setDraftState(renamed, name, false);
    reloadProfiles(true);
}

void MIDIController::deleteProfile() {
    if (!storedName_) return;
    const std::string name = *storedName_;
    // The active profile is switched off before its document goes, so the manager does not go on
    // mapping with a deleted profile.
    if (activeName_ && *activeName_ == name) deactivate();
    try {
        model_.session().library().deleteDocument(DocumentKind::midiMapping, name);
    } catch (const std::exception& e) {
        // The reload lists the profile again, since its document is still there; the notice says why.
        notice(e.what());
    }
    // Clearing the stored name first makes the reload look for the active profile and then the
    // first one, not for the name just deleted.
    setDraftState(std::nullopt, std::nullopt, false);
    reloadProfiles(false);
}

// ---- Editing

void MIDIController::update(const UUID& mapping, const std::function<void(MIDIMapping&)>& change) {
    if (!draft_) return;
    const auto found = std::find_if(draft_->mappings.begin(), draft_->mappings.end(),
                                    [&](const MIDIMapping& m) { return m.id == mapping; });
    if (found == draft_->mappings.end()) return;
    // The change runs on the draft itself, and the draft counts as dirty afterwards even if the
    // values come out the same.
    change(*found);
    markDirty();
}

void MIDIController::removeMapping(const UUID& mapping) {
    if (!draft_) return;
    // Every mapping with the id goes, whereas update changes only the first.
    std::erase_if(draft_->mappings, [&](const MIDIMapping& m) { return m.id == mapping; });
    markDirty();
}

void MIDIController::setControllerNameHint(const std::string& hint) {
    if (!draft_) return;
    draft_->controllerNameHint = hint;
    markDirty();
}

double MIDIController::fractionOfPercent(double percent) {
    const double fraction = percent / 100.0;
    // Written as a negated comparison so that NaN gives 0 as well as negatives do. For example, -5
    // gives 0, 40 gives 0.4 and 150 gives 1.
    if (!(fraction >= 0)) return 0;
    return std::min(fraction, 1.0);
}

long MIDIController::percentOf(double fraction) {
    // lround has no defined result for NaN or infinity. For finite values, 0.125 gives 13 and
    // -0.125 gives -13.
    if (!std::isfinite(fraction)) return 0;
    return std::lround(fraction * 100.0);
}

void MIDIController::setMinPercent(const UUID& mapping, double percent) {
    // Tested before update, because fractionOfPercent would turn NaN into 0 and infinity into 1,
    // and the draft would be marked dirty for it.
    if (!std::isfinite(percent)) return;
    update(mapping, [&](MIDIMapping& m) { m.minValue = fractionOfPercent(percent); });
}

void MIDIController::setMaxPercent(const UUID& mapping, double percent) {
    if (!std::isfinite(percent)) return;
    update(mapping, [&](MIDIMapping& m) { m.maxValue = fractionOfPercent(percent); });
}

void MIDIController::setSensitivity(const UUID& mapping, double sensitivity) {
    // Finiteness is the only limit here; the value is stored without clamping.
    if (!std::isfinite(sensitivity)) return;
    update(mapping, [&](MIDIMapping& m) { m.sensitivity = sensitivity; });
}

std::vector<MIDIText::IssueText> MIDIController::issues() const {
    std::vector<MIDIText::IssueText> out;
    if (!draft_) return out;
    for (const MIDIMappingProfileIssue& issue : draft_->validate()) out.push_back(MIDIText::issue(issue));
    return out;
}

// ---- MIDI Learn

void MIDIController::setLearnState(std::optional<MIDILearnTarget> learning,
                                   std::optional<MIDILearnResult> learned) {
    if (learning_ == learning && learned_ == learned) return;
    learning_ = std::move(learning);
    learned_ = std::move(learned);
    Q_EMIT learnChanged();
}

void MIDIController::setPendingTarget(const std::string& target) {
    if (pendingTarget_ == target) return;
    pendingTarget_ = target;
    Q_EMIT learnChanged();
}

void MIDIController::beginLearn(const MIDILearnTarget& target) {
    // Without a sequencer no message can ever arrive, so a learn would wait for ever.
    if (!midi().isRunning()) {
        notice(noSystemLearnNotice);
        return;
    }
    // A new number makes any report of an earlier run stale. It is captured by the callback below
    // and compared again in finishLearn.
    const std::uint64_t run = ++learnRun_;
    // The state is set before the manager starts, since finishLearn drops a report that finds no
    // learn in progress.
    setLearnState(target, std::nullopt);
    // The report comes on the manager's work queue; it reaches the controller on the main
    // thread, and only while the controller lives.
    midi().beginLearn(learnWindow, AppModel::guardedReturn(this, [this, run](const MIDILearnResult& result) {
                          finishLearn(result, run);
                      }));
}

void MIDIController::cancelLearn() {
    if (learning_) midi().cancelLearn();
    // The number moves on even when the manager has nothing to cancel, so a report already on its
    // way no longer matches.
    ++learnRun_;
    setLearnState(std::nullopt, std::nullopt);
}

void MIDIController::finishLearn(const MIDILearnResult& result, std::uint64_t run) {
    if (!learning_ || run != learnRun_) return;
    // For a new mapping the result is only held: the learn stays open until addLearned uses it or
    // cancelLearn drops it. If no target was chosen yet, the first known one is proposed.
    if (learning_->kind == MIDILearnTarget::Kind::newMapping) {
        if (pendingTarget_.empty()) {
            const std::vector<ControlTarget>& all = ControlTargets::all();
            pendingTarget_ = all.empty() ? std::string() : all.front().id;
        }
        learned_ = result;
        Q_EMIT learnChanged();
        return;
    }
    // The id is copied because the learn state is cleared at the end. If the mapping was removed
    // meanwhile, update finds nothing and the learn still ends.
    const UUID id = learning_->mapping;
    ++learnRun_;
    update(id, [&](MIDIMapping& m) {
        m.control = result.control;
        using Kind = MIDIControlID::Kind;
        const Kind kind = result.control.kind;
        // The old mode is kept unless the new control cannot serve it. Relative needs a control
        // change, and pitch bend fits neither toggle, trigger nor momentary. A toggle learned from
        // a note stays a toggle; learned from pitch bend it becomes absolute.
        if (m.mode == MIDIMappingMode::relative && kind != Kind::controlChange)
            m.mode = MIDIMappingMode::absolute;
        else if ((m.mode == MIDIMappingMode::toggle || m.mode == MIDIMappingMode::trigger ||
                  m.mode == MIDIMappingMode::momentary) &&
                 kind == Kind::pitchBend)
            m.mode = MIDIMappingMode::absolute;
    });
    setLearnState(std::nullopt, std::nullopt);
}

bool MIDIController::looksRelative(const MIDILearnResult& result) {
    if (result.control.kind != MIDIControlID::Kind::controlChange || result.messageCount < 2) return false;
    const int a = result.minRawValue;
    const int b = result.maxRawValue;
    // Only the lowest and highest raw values are judged. The patterns are small steps (1 to 5),
    // steps near the top (123 to 127), steps around 64 (61 to 67, with some change), and values at
    // both ends. Reports of 63 and 65 match the third, 1 and 127 the fourth; a move from 20 to 45
    // matches none.
    return (a != 0 && b < 6) || (a >= 123 && b <= 127) || (a >= 61 && b <= 67 && a != b) ||
           (a < 4 && b > 124);
}

void MIDIController::addLearned() {
    // A missing result, draft or target leaves everything as it is, so the learn stays open.
    if (!learned_ || !draft_) return;
    const ControlTarget* target = ControlTargets::target(pendingTarget_);
    if (!target) return;
    using Kind = MIDIControlID::Kind;
    const MIDIControlID control = learned_->control;
    // Absolute remains for pitch bend with any target, and for value targets unless a control
    // change looks relative.
    MIDIMappingMode mode = MIDIMappingMode::absolute;
    if (control.kind != Kind::pitchBend) {
        switch (target->kind) {
            case ControlTargetKind::value:
                if (control.kind == Kind::controlChange && looksRelative(*learned_))
                    mode = MIDIMappingMode::relative;
                break;
            case ControlTargetKind::toggle:
                mode = MIDIMappingMode::toggle;
                break;
            case ControlTargetKind::trigger:
                mode = MIDIMappingMode::trigger;
                break;
        }
    }
    MIDIMapping mapping;
    mapping.id = UUID::random();
    mapping.control = control;
    mapping.target = target->id;
    mapping.mode = mode;
    // Soft takeover is set only for a value target driven by absolute positions, such as a fader.
    // Notes, relative controls and button targets start without it.
    mapping.softTakeover = mode == MIDIMappingMode::absolute && target->kind == ControlTargetKind::value &&
                           control.kind != Kind::note;
    draft_->mappings.push_back(mapping);
    ++learnRun_;
    markDirty();
    setLearnState(std::nullopt, std::nullopt);
}

void MIDIController::setTarget(const UUID& mapping, const std::string& target) {
    update(mapping, [&](MIDIMapping& m) {
        const std::optional<ControlTargetKind> before = kindOf(m.target);
        m.target = target;
        const std::optional<ControlTargetKind> after = kindOf(target);
        // A target of the same kind keeps the mode, so a relative or momentary choice survives a
        // move between similar targets.
        if (before == after) return;
        // Pitch bend, value targets and unknown targets fall back to absolute; the rest take the
        // mode of the target's kind.
        if (m.control.kind == MIDIControlID::Kind::pitchBend || !after || *after == ControlTargetKind::value)
            m.mode = MIDIMappingMode::absolute;
        else
            m.mode = *after == ControlTargetKind::toggle ? MIDIMappingMode::toggle : MIDIMappingMode::trigger;
    });
}

// ---- Files

void MIDIController::importProfile() {
    const std::vector<std::filesystem::path> files = model_.filePanels().chooseFilesToOpen(
        {"Import MIDI Profile",
         "Choose a KOVA DJ MIDI profile (.kovamidi).",
         {{"KOVA DJ MIDI profile", {MIDIMappingProfile::fileExtension}}, {"JSON", {"json"}}},
         false});
    if (files.empty()) return;
    importProfileFile(files.front());
}

namespace {

// What importing a profile file gave: the profile as stored with the profiles stored now, or
// the notice that refuses it.
struct ProfileFileRead {
    std::optional<MIDIMappingProfile> profile;
    std::vector<MIDIMappingProfile> stored;
    std::string refusal;
};

std::size_t characterCount(const std::string& text) {
    // Counts the bytes that start a UTF-8 character by skipping continuation bytes, whose top bits
    // are 10. "Café" is five bytes and counts as 4.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Runs off the interface thread: the file is read through the profile's capped reader, and a
// profile within the limits is stored under a name no stored profile has. Writing a thousand
// mappings and reading the profiles back held the window for a tenth of a second.
ProfileFileRead importProfileFileOffThread(DJSession& session, const std::filesystem::path& file,
                                           std::stop_token quit) {
    ProfileFileRead read;
    try {
        // Read where the quit can let it go: a file on a share that stopped answering holds that
        // thread, never the pool the quit waits for.
        read.profile = LetGoCall::run([file](std::stop_token) { return MIDIMappingProfile::fromFile(file); }, quit);
        if (!read.profile) return read;  // quitting: nobody is told
    } catch (const MIDIMappingProfileError& e) {
        const int n = e.version();
        // The format error carries a version number, which decides between a file from a newer
        // program and a number outside the known formats.
        read.refusal = n > MIDIMappingProfile::currentFormatVersion
                           ? "This profile was written by a newer KOVA DJ (format " + std::to_string(n) + ")."
                           : "This profile uses format " + std::to_string(n) + ", which no version of KOVA DJ writes.";
        return read;
    } catch (const std::exception& e) {
        read.refusal = std::string("The file is not a valid MIDI profile: ") + e.what();
        return read;
    }
    if (characterCount(read.profile->name) > MIDIController::maxImportedNameLength) {
        // An empty profile is what marks a refusal for the caller, so each refusal resets it and
        // sets the text.
        read.profile.reset();
        read.refusal = "The profile name is too long.";
        return read;
    }
    if (read.profile->mappings.size() > MIDIController::maxImportedMappings) {
        read.profile.reset();
        read.refusal = "The profile holds too many mappings.";
        return read;
    }
    // No profile is named with a NUL (NameRule).
    if (NameRule::hasNul(read.profile->name)) {
        read.profile.reset();
        read.refusal = std::string(NameRule::nulRefusal);
        return read;
    }
    MIDIMappingProfile& profile = *read.profile;
    // A profile without a name takes the file's name without its extension: "club.kovamidi" gives
    // "club".
    if (profile.name.empty()) profile.name = file.stem().string();
    std::vector<std::string> taken;
    // The names are read from the session, since the controller's own list belongs to the main
    // thread.
    for (const MIDIMappingProfile& p : session.midiProfiles()) taken.push_back(p.name);
    std::optional<std::string> free = uniqueName(profile.name, taken);
    if (!free) {
        // The text is built before the reset, because profile refers to the object that the reset
        // destroys.
        read.refusal = "Not imported: " + NameRule::noFreeName(UserText::name(profile.name)) + ".";
        read.profile.reset();
        return read;
    }
    profile.name = std::move(*free);
    try {
        // An import never changes which profile is in force.
        session.saveMIDIProfile(profile, false);
    } catch (const std::exception& e) {
        read.profile.reset();
        read.refusal = e.what();
        return read;
    }
    // Read back here so that the main thread only has to sort and show the list.
    read.stored = session.midiProfiles();
    return read;
}

}  // namespace

void MIDIController::importProfileFile(const std::filesystem::path& file) {
    // Raised before the work is handed over; it is lowered once, either in finish or below when
    // the job is not accepted.
    ++importsPending_;
    const auto finish = [this](ProfileFileRead read) {
        --importsPending_;
        if (!read.profile) {
            notice(read.refusal);
            return;
        }
        const MIDIMappingProfile& profile = *read.profile;
        // Edited while the file was read: the edits stay on screen, as they do against any other
        // switch of profile, and the imported one waits in the list.
        if (dirty_) {
            // Only the list changes here; the draft, its stored name and the dirty flag stay.
            showProfiles(std::move(read.stored));
            notice("Imported \"" + UserText::name(profile.name) +
                   "\". Save or revert the changes before switching profile.");
            return;
        }
        // The stored profile opens as a clean draft. Its validation issues do not block the
        // import; the notice gives their number.
        setDraftState(profile, profile.name, false);
        showProfiles(std::move(read.stored));
        const std::size_t count = profile.validate().size();
        if (count > 0)
            notice("Imported \"" + UserText::name(profile.name) + "\" with " + std::to_string(count) + " issues to review");
        else
            notice("Imported \"" + UserText::name(profile.name) + "\"");
    };
    DJSession& session = model_.session();
    if (!model_.runInBackground(
            this,
            [&session, file, quit = model_.shutdownToken()] { return importProfileFileOffThread(session, file, quit); },
            finish))
        --importsPending_;
}

void MIDIController::exportProfile() {
    if (!draft_) return;
    const std::string extension = MIDIMappingProfile::fileExtension;
    std::optional<std::filesystem::path> chosen = model_.filePanels().chooseSaveLocation(
        {"Export MIDI Profile", {}, draft_->name + "." + extension, "KOVA DJ MIDI profile", extension});
    if (!chosen) return;
    // The extension is settled here, so exportProfileTo writes to exactly the path it is given.
    exportProfileTo(withExtension(*chosen, extension));
}

void MIDIController::exportProfileTo(const std::filesystem::path& file) {
    if (!draft_) return;
    try {
        // Writes the draft as it is on screen, unsaved edits included, and leaves the dirty flag
        // alone, since a file is no substitute for storing the profile.
        draft_->write(file);
    } catch (const std::exception& e) {
        notice(e.what());
        return;
    }
    notice("Exported \"" + UserText::name(draft_->name) + "\"");
}

}  // namespace kova

#include "moc_MIDIController.cpp"
