#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "features/midi/MIDIText.h"
#include "midi/MIDIManager.h"
#include "midi/MIDIMappingProfile.h"
#include "midi/MIDIMonitorBuffer.h"
#include "midi/UUID.h"

class QTimer;

namespace kova {

class AppModel;
enum class ControlTargetKind;

// What a MIDI Learn run fills: one mapping of the open profile, or a mapping still to be added.
struct MIDILearnTarget {
    enum class Kind { mapping, newMapping };
    Kind kind = Kind::newMapping;
    UUID mapping{};  // for `mapping` only

    static MIDILearnTarget newMapping() { return {}; }
    static MIDILearnTarget forMapping(const UUID& id) { return {Kind::mapping, id}; }
    bool operator==(const MIDILearnTarget&) const = default;
};

// A draft holding edits not yet stored, as the MIDI screen's last visit left it (MIDIDraftWork).
struct MIDIDraft {
    std::optional<MIDIMappingProfile> draft;
    std::optional<std::string> storedName;
    bool dirty = false;
};

// The rules of the MIDI screen: the live monitor fed from the receive thread, the stored
// profiles, the profile being edited (`draft`) beside the name it is stored under, every profile
// operation, MIDI Learn and profile files. Main thread only, except the monitor buffer's append.
// The screen makes one at each visit; a draft holding edits is handed from one to the next
// through the model (MIDIDraftWork), so leaving the screen loses no edit, and quitting asks
// about one.
//
// Signals fire only when what they cover changed; an edit of the draft always notifies. Every
// result and failure of a profile operation is one notice of the model.
class MIDIController : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds pumpInterval{80};
    static constexpr std::size_t shownEvents = 200;
    static constexpr double learnWindow = 0.3;
    // What Learn and Rescan answer when the manager could not open the sequencer.
    static constexpr const char* noSystemLearnNotice =
        "MIDI Learn cannot work: no MIDI system is available (the ALSA sequencer could not be opened).";
    static constexpr const char* noSystemRescanNotice =
        "Nothing to rescan: no MIDI system is available (the ALSA sequencer could not be opened).";

    explicit MIDIController(AppModel& model, QObject* parent = nullptr);
    ~MIDIController() override;

    // ---- Monitor
    const std::vector<MIDIMonitorEvent>& events() const { return events_; }
    bool paused() const { return paused_; }
    void setPaused(bool paused);
    std::uint64_t monitorStart() const { return monitorStart_; }
    const std::shared_ptr<MIDIMonitorBuffer>& buffer() const { return buffer_; }
    // "%.3f" seconds of an event after the origin; 0.000 for one that arrived before it.
    static std::string timeText(std::uint64_t hostTime, std::uint64_t origin);

    // Feeds the monitor from the MIDI manager, starts the pump and reloads the profiles (an open
    // draft is kept); detach stops all of it and cancels a learn.
    void attach();
    void detach();
    bool attached() const { return attached_; }
    // One pass of the pump: takes what the buffer holds, keeps it unless paused.
    void pump();
    void clearMonitor();

    // ---- Profiles
    const std::vector<MIDIMappingProfile>& profiles() const { return profiles_; }
    const std::optional<std::string>& activeName() const { return activeName_; }
    const std::optional<MIDIMappingProfile>& draft() const { return draft_; }
    const std::optional<std::string>& storedName() const { return storedName_; }
    bool dirty() const { return dirty_; }
    // The draft is open and stored under the name in force.
    bool draftActive() const { return draft_.has_value() && storedName_ == activeName_; }
    const std::optional<std::string>& renameText() const { return renameText_; }
    void setRenameText(std::optional<std::string> text);
    bool deleteRequested() const { return deleteRequested_; }
    void setDeleteRequested(bool requested);

    void reloadProfiles(bool keepDraft);
    // Takes the stored profiles read elsewhere as the profile list (sorted here).
    void showProfiles(std::vector<MIDIMappingProfile> profiles);
    void select(const MIDIMappingProfile& profile);
    // A name no listed profile has; nothing, told in a notice, when the search gives up.
    std::optional<std::string> uniqueName(const std::string& base);
    void newProfile();
    void duplicate();
    // Stores the profile (in force too when asked); on success it becomes the clean draft.
    bool persist(const MIDIMappingProfile& profile, bool activate);
    void save();
    void activate();
    void deactivate();
    void revert() { reloadProfiles(false); }
    void commitRename();
    void deleteProfile();
    // Unicode spaces and tabs off both ends; line breaks stay.
    static std::string trimmedName(const std::string& text);

    // ---- Editing the draft
    // Applies the change to the first mapping with that id and marks the draft changed; nothing
    // (not even dirty) when there is none.
    void update(const UUID& mapping, const std::function<void(MIDIMapping&)>& change);
    void removeMapping(const UUID& mapping);
    void setControllerNameHint(const std::string& hint);
    // Percent fields: x / 100 limited to 0...1. Non-finite input (a field parses "nan" and
    // "inf") changes nothing.
    void setMinPercent(const UUID& mapping, double percent);
    void setMaxPercent(const UUID& mapping, double percent);
    void setSensitivity(const UUID& mapping, double sensitivity);
    static double fractionOfPercent(double percent);
    // Whole percent of a stored fraction, halves away from zero.
    static long percentOf(double fraction);
    // The draft's problems, worded, in validation order.
    std::vector<MIDIText::IssueText> issues() const;

    // ---- MIDI Learn
    const std::optional<MIDILearnTarget>& learning() const { return learning_; }
    const std::optional<MIDILearnResult>& learned() const { return learned_; }
    const std::string& pendingTarget() const { return pendingTarget_; }
    void setPendingTarget(const std::string& target);
    void beginLearn(const MIDILearnTarget& target);
    void cancelLearn();
    // Takes the manager's report of run `run`; a report of any other run (cancelled or replaced
    // while it was on its way) is dropped.
    void finishLearn(const MIDILearnResult& result, std::uint64_t run);
    std::uint64_t learnRun() const { return learnRun_; }
    void addLearned();
    void setTarget(const UUID& mapping, const std::string& target);
    static bool looksRelative(const MIDILearnResult& result);

    // ---- Files
    void importProfile();
    // Reads and decodes the file off the interface thread, then stores it on the main thread
    // and tells the result as a notice. A name longer than `maxImportedNameLength` characters or
    // more than `maxImportedMappings` mappings are refused before anything is stored: no
    // controller has that many controls, and such a profile would hold the screen at every
    // redraw of its name or its list.
    void importProfileFile(const std::filesystem::path& file);
    static constexpr std::size_t maxImportedNameLength = 200;
    static constexpr std::size_t maxImportedMappings = MIDIMappingProfile::maxMappings;
    // Imports read or decoded but not yet stored.
    int importsPending() const { return importsPending_; }
    void exportProfile();
    void exportProfileTo(const std::filesystem::path& file);

Q_SIGNALS:
    void monitorChanged();   // events, paused, monitorStart
    void profilesChanged();  // profiles, activeName
    void draftChanged();     // draft, storedName, dirty
    void dialogsChanged();   // renameText, deleteRequested
    void learnChanged();     // learning, learned, pendingTarget

private:
    void setDraftState(std::optional<MIDIMappingProfile> draft, std::optional<std::string> storedName,
                       bool dirty);
    void markDirty();
    void setLearnState(std::optional<MIDILearnTarget> learning, std::optional<MIDILearnResult> learned);
    void notice(const std::string& text);
    MIDIManager& midi() const;

    AppModel& model_;
    std::shared_ptr<MIDIMonitorBuffer> buffer_;
    QTimer* pump_;
    bool attached_ = false;
    std::vector<MIDIMonitorEvent> taken_;  // the pump's reused storage

    std::vector<MIDIMonitorEvent> events_;
    bool paused_ = false;
    std::uint64_t monitorStart_;

    std::vector<MIDIMappingProfile> profiles_;
    std::optional<std::string> activeName_;
    std::optional<MIDIMappingProfile> draft_;
    std::optional<std::string> storedName_;
    bool dirty_ = false;
    std::optional<std::string> renameText_;
    bool deleteRequested_ = false;

    std::optional<MIDILearnTarget> learning_;
    std::optional<MIDILearnResult> learned_;
    std::string pendingTarget_;
    std::uint64_t learnRun_ = 0;
    int importsPending_ = 0;
};

}  // namespace kova
