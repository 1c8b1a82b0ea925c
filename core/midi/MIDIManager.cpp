/*
 * Keeps connections to MIDI sources in step with the devices present and sends messages to
 * destinations by uniqueID. start() opens the port layer and rescans; later device notices reach
 * scheduleRescan(), which hands the work to the queue, and rescan() compares the port layer's
 * lists with connections_. setupLock_ serialises the state changes of starting, stopping and
 * rescanning, and is taken before stateLock_ where both are needed. stateLock_ covers the device
 * lists, token table, selection and callbacks, and is held briefly so that getters and send() need
 * not wait for a rescan.
 */
#include "midi/MIDIManager.h"

#include "midi/AlsaSequencerPorts.h"

#include <algorithm>

namespace kova {

namespace {

// An empty callback is stored as a null pointer, so one pointer test tells whether there is
// anything to call. Shared ownership lets rescan() keep a callback alive after the lock is
// released, even if a setter replaces it meanwhile.
template <class T>
std::shared_ptr<const T> boxed(T value) {
    if (!value) return nullptr;
    return std::make_shared<const T>(std::move(value));
}

template <class T>
T unboxed(const std::shared_ptr<const T>& p) {
    return p ? *p : T{};
}

}  // namespace

MIDIManager::MIDIManager(std::string clientName)
    : MIDIManager(std::move(clientName), std::make_unique<AlsaSequencerPorts>()) {}

MIDIManager::MIDIManager(std::string clientName, std::unique_ptr<MIDIPorts> ports)
    : clientName_(std::move(clientName)), workQueue_("dj.kova.midi"), ports_(std::move(ports)) {}

MIDIManager::~MIDIManager() { shutdown(); }

void MIDIManager::shutdown() {
    // When MIDI is running, this closes the ports first, so their notify callback no longer
    // submits rescans by the time the queue shuts down.
    stop();
    workQueue_.shutdown();
}

bool MIDIManager::isRunning() const {
    std::lock_guard lock(setupLock_);
    return running_;
}

void MIDIManager::start() {
    {
        std::lock_guard setup(setupLock_);
        if (running_ || opening_) return;
        opening_ = true;
        closeWhenOpened_ = false;
    }
    // Opened without the setup lock: opening the client reads ALSA's configuration and loads
    // through the dynamic loader, which can wait for seconds or for good, and stop(), rescan()
    // and isRunning() (the MIDI screen, the quit) must not wait with it. Until it is open, those
    // find MIDI stopped. Both callbacks reach this manager only while the ports are open; stop()
    // closes them (joining the layer's thread) before anything they use goes away.
    try {
        ports_->open(
            clientName_, [this] { scheduleRescan(); },
            [this](std::span<const MIDIPacket> packets, std::int64_t token) { receive(packets, token); });
    } catch (...) {
        // Clearing the flag lets a later start() try again; the caller receives the port layer's
        // own error.
        std::lock_guard setup(setupLock_);
        opening_ = false;
        throw;
    }
    {
        std::lock_guard setup(setupLock_);
        opening_ = false;
        if (closeWhenOpened_) {
            // Stopped while it opened: what it opened closes again.
            ports_->close();
            return;
        }
        {
            // send() reads outputOpen_ under stateLock_ alone and so need not wait for setupLock_.
            std::lock_guard state(stateLock_);
            outputOpen_ = true;
        }
        running_ = true;
    }
    // Runs after setupLock_ is released because rescan() takes it. If stop() gets in between,
    // rescan() finds running_ false and returns.
    rescan();
}

void MIDIManager::stop() {
    std::lock_guard setup(setupLock_);
    // A start still opening closes what it opens once its open returns.
    if (opening_) closeWhenOpened_ = true;
    if (!running_) return;
    running_ = false;
    // close() waits for callbacks in progress while setupLock_ is held, so the notify path must
    // not take that lock; scheduleRescan() takes stateLock_ only. For the same reason stateLock_
    // is locked here only after close() has returned.
    ports_->close();
    connections_.clear();
    std::lock_guard state(stateLock_);
    outputOpen_ = false;
    // The lists empty without a call to onDevicesChanged_. The selection and the callbacks stay
    // for the next start().
    sources_.clear();
    destinations_.clear();
    destinationRefs_.clear();
    tokenDevices_.clear();
    learn_.reset();  // its completion is never called
}

void MIDIManager::scheduleRescan() {
    {
        std::lock_guard state(stateLock_);
        // Notices are merged: ten that arrive before the queued task runs give one rescan.
        if (rescanPending_) return;
        rescanPending_ = true;
    }
    workQueue_.submit([this] {
        {
            std::lock_guard state(stateLock_);
            // Cleared before rescan() reads the ports, so a change that arrives during the scan
            // queues another one. Cleared afterwards, that change could be missed.
            rescanPending_ = false;
        }
        rescan();
    });
}

// Works in three steps: drop connections no longer wanted, refresh or add the wanted ones, then
// publish the new lists. It runs on the work queue and also directly on the callers of start() and
// setSelectedSourceIDs(); setupLock_ keeps two runs from mixing.
void MIDIManager::rescan() {
    std::unique_lock setup(setupLock_);
    if (!running_) return;

    const auto sources = ports_->sources();
    const auto destinations = ports_->destinations();

    std::optional<std::set<std::int32_t>> selection;
    {
        std::lock_guard state(stateLock_);
        selection = selectedSourceIDs_;
    }
    std::map<MIDIEndpointRef, std::int32_t> wanted;
    std::vector<const MIDIEndpoint*> wantedInOrder;
    // No selection means every source, while an empty set means none. A ref listed twice is taken
    // once, with its first entry.
    for (const auto& s : sources)
        if (!selection || selection->count(s.info.uniqueID) != 0) {
            if (wanted.emplace(s.ref, s.info.uniqueID).second) wantedInOrder.push_back(&s);
        }

    for (auto it = connections_.begin(); it != connections_.end();) {
        auto w = wanted.find(it->first);
        // The id is compared too, since a ref may now stand for another device: ref 7 connected as
        // id 100 but now listed as id 200 is disconnected here and connected below under a new
        // token.
        if (w != wanted.end() && w->second == it->second.uniqueID) {
            ++it;
            continue;
        }
        ports_->disconnectSource(it->first);
        {
            std::lock_guard state(stateLock_);
            tokenDevices_.erase(it->second.token);
        }
        it = connections_.erase(it);
    }

    for (const MIDIEndpoint* s : wantedInOrder) {
        auto device = std::make_shared<const MIDIDeviceInfo>(s->info);
        auto existing = connections_.find(s->ref);
        if (existing != connections_.end()) {
            // Names and online state stay current without reconnecting.
            std::lock_guard state(stateLock_);
            tokenDevices_[existing->second.token] = std::move(device);
            continue;
        }
        // The device is entered under its token before connecting, because packets may arrive on
        // another thread before connectSource() returns. A failed attempt removes the entry, and
        // its number is not used again.
        const std::int64_t token = ++nextToken_;
        {
            std::lock_guard state(stateLock_);
            tokenDevices_[token] = std::move(device);
        }
        if (ports_->connectSource(s->ref, token) != 0) {
            // Left unconnected without report; the next rescan tries again.
            std::lock_guard state(stateLock_);
            tokenDevices_.erase(token);
            continue;
        }
        connections_[s->ref] = Connection{token, s->info.uniqueID};
    }

    std::vector<MIDIDeviceInfo> newSources;
    std::vector<MIDIDeviceInfo> newDestinations;
    std::unordered_map<std::int32_t, MIDIEndpointRef> refs;
    newSources.reserve(sources.size());
    newDestinations.reserve(destinations.size());
    for (const auto& s : sources) newSources.push_back(s.info);
    for (const auto& d : destinations) {
        newDestinations.push_back(d.info);
        refs[d.info.uniqueID] = d.ref;  // a later endpoint with the same id wins
    }

    bool changed = false;
    std::shared_ptr<const DevicesChangedCallback> callback;
    {
        std::lock_guard state(stateLock_);
        // Compared before the moves overwrite the old lists. Order counts, and a new selection
        // over the same devices is not a change.
        changed = newSources != sources_ || newDestinations != destinations_;
        sources_ = std::move(newSources);
        destinations_ = std::move(newDestinations);
        destinationRefs_ = std::move(refs);
        callback = onDevicesChanged_;
    }
    // With both locks free, the callback may call back into the manager, for instance
    // setSelectedSourceIDs().
    setup.unlock();
    if (changed && callback) (*callback)();
}

std::vector<MIDIDeviceInfo> MIDIManager::sources() const {
    std::lock_guard state(stateLock_);
    return sources_;
}

std::vector<MIDIDeviceInfo> MIDIManager::destinations() const {
    std::lock_guard state(stateLock_);
    return destinations_;
}

std::vector<MIDIDeviceInfo> MIDIManager::connectedSources() const {
    std::vector<MIDIDeviceInfo> out;
    {
        std::lock_guard state(stateLock_);
        out.reserve(tokenDevices_.size());
        for (const auto& [token, device] : tokenDevices_) out.push_back(*device);
    }
    // Sorted on the copy, after the lock is released. Ids are signed, so negative ones come first:
    // -5, 3, 10.
    std::stable_sort(out.begin(), out.end(),
                     [](const MIDIDeviceInfo& a, const MIDIDeviceInfo& b) { return a.uniqueID < b.uniqueID; });
    return out;
}

std::optional<std::set<std::int32_t>> MIDIManager::selectedSourceIDs() const {
    std::lock_guard state(stateLock_);
    return selectedSourceIDs_;
}

void MIDIManager::setSelectedSourceIDs(std::optional<std::set<std::int32_t>> ids) {
    {
        std::lock_guard state(stateLock_);
        selectedSourceIDs_ = std::move(ids);
    }
    // Applied at once on the calling thread. While MIDI is stopped, rescan() returns early and the
    // stored selection waits for the next start().
    rescan();
}

MIDIManager::DevicesChangedCallback MIDIManager::onDevicesChanged() const {
    std::lock_guard state(stateLock_);
    return unboxed(onDevicesChanged_);
}

void MIDIManager::setOnDevicesChanged(DevicesChangedCallback callback) {
    auto boxedCallback = boxed(std::move(callback));
    std::lock_guard state(stateLock_);
    onDevicesChanged_ = std::move(boxedCallback);
}

void MIDIManager::send(const MIDIMessage& message, std::int32_t uniqueID) {
    send(std::span<const MIDIMessage>(&message, 1), uniqueID);
}

// Both checks come before the loop, so a stopped manager or an unknown id throws with nothing
// sent, even for an empty span.
void MIDIManager::send(std::span<const MIDIMessage> messages, std::int32_t uniqueID) {
    MIDIEndpointRef ref = 0;
    {
        std::lock_guard state(stateLock_);
        if (!outputOpen_) throw MIDIError::notStarted();
        auto it = destinationRefs_.find(uniqueID);
        if (it == destinationRefs_.end()) throw MIDIError::destinationNotFound(uniqueID);
        ref = it->second;
    }
    constexpr std::size_t kChunk = 64;
    std::uint32_t words[kChunk];
    // Goes through a fixed stack buffer: 150 messages leave as chunks of 64, 64 and 22. A failing
    // chunk throws and the ones after it are not tried, but earlier chunks have already been
    // handed over.
    for (std::size_t start = 0; start < messages.size(); start += kChunk) {
        const std::size_t n = std::min(kChunk, messages.size() - start);
        for (std::size_t i = 0; i < n; ++i) words[i] = messages[start + i].umpWord();
        const int status = ports_->send(ref, std::span<const std::uint32_t>(words, n));
        if (status != 0) throw MIDIError::sequencer("snd_seq_event_output_direct", status);
    }
}

MIDIManager::MessageCallback MIDIManager::onMessage() const {
    std::lock_guard state(stateLock_);
    return unboxed(onMessage_);
}

void MIDIManager::setOnMessage(MessageCallback callback) {
    // Boxed before locking, which keeps the allocation outside stateLock_.
    auto b = boxed(std::move(callback));
    std::lock_guard state(stateLock_);
    onMessage_ = std::move(b);
}

MIDIManager::TargetEventCallback MIDIManager::onTargetEvent() const {
    std::lock_guard state(stateLock_);
    return unboxed(onTargetEvent_);
}

void MIDIManager::setOnTargetEvent(TargetEventCallback callback) {
    auto b = boxed(std::move(callback));
    std::lock_guard state(stateLock_);
    onTargetEvent_ = std::move(b);
}

MIDIManager::CurrentValueProvider MIDIManager::currentValueProvider() const {
    std::lock_guard state(stateLock_);
    return unboxed(currentValueProvider_);
}

// An empty provider clears the stored one, and currentValueProvider() then returns an empty
// function.
void MIDIManager::setCurrentValueProvider(CurrentValueProvider provider) {
    auto b = boxed(std::move(provider));
    std::lock_guard state(stateLock_);
    currentValueProvider_ = std::move(b);
}

}  // namespace kova
