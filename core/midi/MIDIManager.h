#pragma once

#include "midi/MIDIDeviceInfo.h"
#include "midi/MIDIError.h"
#include "midi/MIDIMappingEngine.h"
#include "midi/MIDIMappingProfile.h"
#include "midi/MIDIMessage.h"
#include "midi/MIDIPorts.h"
#include "midi/MIDITargetEvent.h"
#include "midi/WorkQueue.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace kova {

struct MIDIStatistics {
    std::uint64_t messagesReceived = 0;    // decoded into messages
    std::uint64_t messagesDropped = 0;     // packet messages that were not decoded
    std::uint64_t targetEventsEmitted = 0; // handed to onTargetEvent
    std::optional<std::uint64_t> lastMessageHostTime;
    bool operator==(const MIDIStatistics&) const = default;
};

struct MIDILearnResult {
    MIDIControlID control;
    MIDIDeviceInfo device;
    int messageCount = 0;
    std::uint16_t minRawValue = 0;
    std::uint16_t maxRawValue = 0;
    bool operator==(const MIDILearnResult&) const = default;
};

// The system's one MIDI client: devices, connections, sending, the receive path with its
// statistics, the active mapping profile and MIDI learn.
//
// Design: the caller's thread (the main thread in the application) runs start, stop, rescan,
// send and the accessors. The port layer's thread delivers notifications (which only schedule
// a coalesced rescan on `workQueue`) and packets (`receive`: decoding, onMessage, learn, the
// mapping engine, onTargetEvent). `workQueue`, serial, runs rescans, learn timers and learn
// completions. Opening the ports (which can wait on ALSA for good) runs without any lock of
// ours: meanwhile the manager reads as stopped. Locks: `setupLock_` (recursive) serialises start,
// stop and rescan and guards the connections; `stateLock_` guards what the receive thread and the
// accessors read and is held only for copies and small updates; order setup -> state, never the
// reverse. Each engine box
// has its own lock, held around one message's `process` only, never together with the state
// lock. Callbacks are copied under the state lock and called with no lock of ours held.
// Callbacks must not call start, stop or rescan (stop waits for the receive thread).
class MIDIManager {
public:
    using MessageCallback = std::function<void(const MIDIDeviceInfo& device, const MIDIMessage& message,
                                               std::uint64_t hostTime)>;
    using TargetEventCallback = std::function<void(const MIDITargetEvent& event)>;
    using DevicesChangedCallback = std::function<void()>;
    using CurrentValueProvider = MIDIMappingEngine::CurrentValue;
    using LearnCompletion = std::function<void(const MIDILearnResult& result)>;

    // Over the ALSA sequencer.
    explicit MIDIManager(std::string clientName);
    MIDIManager(std::string clientName, std::unique_ptr<MIDIPorts> ports);
    ~MIDIManager();
    MIDIManager(const MIDIManager&) = delete;
    MIDIManager& operator=(const MIDIManager&) = delete;

    const std::string& clientName() const noexcept { return clientName_; }

    bool isRunning() const;
    // Opens client and ports and connects sources; nothing when running or opening. Throws
    // MIDIError::sequencer and stays stopped with nothing open.
    void start();
    // Closes the client (its thread is joined) and clears the device state; nothing when stopped.
    // Never waits for a start still opening: that one closes what it opened once its open returns.
    void stop();
    void rescan();
    // Stops, then drops every queued task (a pending learn never completes) and joins the queue.
    void shutdown();

    std::vector<MIDIDeviceInfo> sources() const;
    std::vector<MIDIDeviceInfo> destinations() const;
    // The devices of the current connections, by uniqueID ascending.
    std::vector<MIDIDeviceInfo> connectedSources() const;

    // Absent = every source. Setting rescans on the caller's thread.
    std::optional<std::set<std::int32_t>> selectedSourceIDs() const;
    void setSelectedSourceIDs(std::optional<std::set<std::int32_t>> ids);

    DevicesChangedCallback onDevicesChanged() const;
    void setOnDevicesChanged(DevicesChangedCallback callback);

    // Throws MIDIError: notStarted, destinationNotFound or sequencer (remaining chunks unsent).
    void send(const MIDIMessage& message, std::int32_t uniqueID);
    void send(std::span<const MIDIMessage> messages, std::int32_t uniqueID);

    MessageCallback onMessage() const;
    void setOnMessage(MessageCallback callback);
    TargetEventCallback onTargetEvent() const;
    void setOnTargetEvent(TargetEventCallback callback);
    CurrentValueProvider currentValueProvider() const;
    void setCurrentValueProvider(CurrentValueProvider provider);

    std::optional<MIDIMappingProfile> activeProfile() const;
    // Always builds a fresh engine, also for the profile already active; absent = mapping off.
    void setActiveProfile(std::optional<MIDIMappingProfile> profile);
    void resetSoftTakeover(const std::optional<std::string>& target);

    MIDIStatistics statistics() const;
    void resetStatistics();

    bool isLearning() const;
    // The completion runs at most once, on the work queue. A negative or NaN window counts as 0.
    void beginLearn(double windowSeconds, LearnCompletion completion);
    void cancelLearn();

    // Host time: steady-clock nanoseconds (timebase 1/1).
    static std::uint64_t currentHostTime() noexcept;
    static std::uint64_t nanoseconds(std::uint64_t hostTime) noexcept;
    // Ticks to nanoseconds with a timebase numerator/denominator (a denominator of 0 counts as
    // 1/1); the largest value when the result does not fit 64 bits.
    static std::uint64_t nanoseconds(std::uint64_t hostTime, std::uint32_t numerator, std::uint32_t denominator) noexcept;

    // The serial queue of rescans and learn work; `drain()` lets a caller wait for it.
    WorkQueue& workQueue() noexcept { return workQueue_; }

private:
    struct Connection {
        std::int64_t token;
        std::int32_t uniqueID;
    };
    struct EngineBox {
        explicit EngineBox(MIDIMappingProfile profile) : engine(std::move(profile)) {}
        std::mutex lock;
        MIDIMappingEngine engine;
    };
    struct LearnKey {
        MIDIControlID control;
        std::int32_t deviceUniqueID;
        bool operator==(const LearnKey&) const = default;
    };
    struct LearnCandidate {
        MIDIDeviceInfo device;
        int count = 0;
        std::uint16_t minRaw = 65535;
        std::uint16_t maxRaw = 0;
        int order = 0;
    };
    struct LearnSession {
        std::uint64_t id = 0;
        double window = 0;
        LearnCompletion completion;
        std::vector<std::pair<LearnKey, LearnCandidate>> candidates;
        bool timerArmed = false;
    };

    void scheduleRescan();
    void receive(std::span<const MIDIPacket> packets, std::int64_t token);
    void learnFeed(const MIDIMessage& message, const MIDIDeviceInfo& device);
    void finishLearn(std::uint64_t id);

    const std::string clientName_;
    WorkQueue workQueue_;
    const std::unique_ptr<MIDIPorts> ports_;

    mutable std::recursive_mutex setupLock_;
    bool running_ = false;
    // A start opening the ports, which it does without the setup lock; a stop meanwhile has it
    // close them again once they are open.
    bool opening_ = false;
    bool closeWhenOpened_ = false;
    std::map<MIDIEndpointRef, Connection> connections_;
    std::int64_t nextToken_ = 0;

    mutable std::mutex stateLock_;
    bool outputOpen_ = false;
    std::vector<MIDIDeviceInfo> sources_;
    std::vector<MIDIDeviceInfo> destinations_;
    std::unordered_map<std::int32_t, MIDIEndpointRef> destinationRefs_;
    std::unordered_map<std::int64_t, std::shared_ptr<const MIDIDeviceInfo>> tokenDevices_;
    std::optional<std::set<std::int32_t>> selectedSourceIDs_;
    // Callbacks sit behind shared pointers so the receive path's snapshot copies no closure.
    std::shared_ptr<const MessageCallback> onMessage_;
    std::shared_ptr<const TargetEventCallback> onTargetEvent_;
    std::shared_ptr<const DevicesChangedCallback> onDevicesChanged_;
    std::shared_ptr<const CurrentValueProvider> currentValueProvider_;
    std::shared_ptr<const MIDIMappingProfile> activeProfile_;
    std::shared_ptr<EngineBox> engineBox_;
    std::optional<LearnSession> learn_;
    std::uint64_t learnCounter_ = 0;
    MIDIStatistics stats_;
    bool rescanPending_ = false;
};

}  // namespace kova
