/*
 * Decodes packets from the port layer into messages, feeds them to the callbacks and then to
 * either MIDI learn or the active mapping engine, and keeps the counters. `receive` drives this
 * path: it takes a snapshot of the shared state, works without the state lock, and adds its totals
 * at the end. While a learn is open, its messages go to `learnFeed` instead of the engine. A note
 * ends the learn there, while other controls compete until the timer calls `finishLearn`. The
 * profile, learn and statistics methods change the state that the next snapshot picks up.
 */
#include "midi/MIDIManager.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace kova {

namespace {

// Words of a Universal MIDI Packet message, by message type.
constexpr int kWordsOfType[16] = {1, 1, 1, 2, 2, 4, 1, 1, 2, 2, 2, 3, 3, 4, 4, 4};
// Words past this limit are ignored and appear in no counter.
constexpr std::size_t kMaxWordsPerPacket = 64;

}  // namespace

// Walks each packet message by message. Totals stay local until the list is done, so
// `statistics()` called from a callback does not yet include the current list.
void MIDIManager::receive(std::span<const MIDIPacket> packets, std::int64_t token) {
    const std::uint64_t now = currentHostTime();

    // One snapshot for the whole list: a learn or profile that changes meanwhile takes effect
    // at the next list.
    std::shared_ptr<const MIDIDeviceInfo> device;
    // The shared pointers keep a callback or engine alive if it is replaced while the list is
    // being handled. An old callback can therefore still run shortly after its setter has
    // returned.
    std::shared_ptr<const MessageCallback> onMessage;
    std::shared_ptr<const TargetEventCallback> onTargetEvent;
    std::shared_ptr<const CurrentValueProvider> provider;
    std::shared_ptr<EngineBox> box;
    bool learning = false;
    {
        std::lock_guard state(stateLock_);
        // An unknown token leaves `device` null, and the list's messages other than utility ones
        // then count as dropped.
        if (auto it = tokenDevices_.find(token); it != tokenDevices_.end()) device = it->second;
        onMessage = onMessage_;
        onTargetEvent = onTargetEvent_;
        provider = currentValueProvider_;
        box = engineBox_;
        learning = learn_.has_value();
    }
    static const CurrentValueProvider kNoProvider;
    const CurrentValueProvider& currentValue = provider ? *provider : kNoProvider;

    std::uint64_t received = 0;
    std::uint64_t dropped = 0;
    std::uint64_t emitted = 0;
    std::uint64_t lastHostTime = 0;
    std::vector<MIDITargetEvent> events;

    for (const MIDIPacket& packet : packets) {
        // A zero time stamp is replaced by the time at which this list arrived.
        const std::uint64_t hostTime = packet.timeStamp != 0 ? packet.timeStamp : now;
        const std::size_t count = std::min(packet.words.size(), kMaxWordsPerPacket);
        std::size_t i = 0;
        while (i < count) {
            const std::uint32_t word = packet.words[i];
            const unsigned type = word >> 28;
            // Advances before any `continue`, so the loop always moves on. A type 4 message takes
            // two words and counts as one drop; its second word is not mistaken for a new header.
            // A message cut off by the end of the packet just ends the loop.
            i += static_cast<std::size_t>(kWordsOfType[type]);
            if (type == 0) continue;  // utility messages count nowhere
            if (!device) {
                ++dropped;
                continue;
            }
            // Type 2 holds MIDI 1.0 channel voice messages in one word, so `word` is the whole
            // message. For example, 0x20B0077F has type 2 in its top four bits.
            const auto message = type == 2 ? MIDIMessage::fromUMPWord(word) : std::nullopt;
            if (!message) {
                ++dropped;
                continue;
            }
            ++received;
            lastHostTime = hostTime;
            if (onMessage) (*onMessage)(*device, *message, hostTime);
            // Uses the snapshot: after a note has ended the learn, the rest of this list still
            // goes to `learnFeed`, which ignores it, so those messages do not move any target.
            if (learning) {
                learnFeed(*message, *device);
            } else if (box && onTargetEvent) {
                events.clear();
                {
                    // Events are collected under the engine lock and delivered after it is
                    // released. A target callback can then call `resetSoftTakeover`, which takes
                    // the same non-recursive lock.
                    std::lock_guard engineLock(box->lock);
                    box->engine.process(*message, device->uniqueID, currentValue,
                                        [&](const MIDITargetEvent& e) { events.push_back(e); });
                }
                for (const auto& e : events) (*onTargetEvent)(e);
                emitted += events.size();
            }
        }
    }

    std::lock_guard state(stateLock_);
    stats_.messagesReceived += received;  // unsigned: wraps at the maximum
    stats_.messagesDropped += dropped;
    stats_.targetEventsEmitted += emitted;
    // A list in which nothing was decoded leaves the previous time in place.
    if (received != 0) stats_.lastMessageHostTime = lastHostTime;
}

std::optional<MIDIMappingProfile> MIDIManager::activeProfile() const {
    std::shared_ptr<const MIDIMappingProfile> profile;
    {
        std::lock_guard state(stateLock_);
        profile = activeProfile_;
    }
    if (!profile) return std::nullopt;
    // The profile is copied after the lock is released; the shared pointer keeps it alive
    // meanwhile.
    return *profile;
}

void MIDIManager::setActiveProfile(std::optional<MIDIMappingProfile> profile) {
    std::shared_ptr<const MIDIMappingProfile> stored;
    std::shared_ptr<EngineBox> box;
    if (profile) {
        // The engine gets its copy first because the next line moves the profile away. Both
        // objects are built before locking, so the receive thread does not wait for it, and they
        // are then swapped in together.
        box = std::make_shared<EngineBox>(*profile);
        stored = std::make_shared<const MIDIMappingProfile>(std::move(*profile));
    }
    std::lock_guard state(stateLock_);
    activeProfile_ = std::move(stored);
    engineBox_ = std::move(box);
}

// An absent target resets all mappings. The box is fetched first so that the two locks are not
// held together; if the profile is replaced in between, the new engine starts with fresh state
// anyway.
void MIDIManager::resetSoftTakeover(const std::optional<std::string>& target) {
    std::shared_ptr<EngineBox> box;
    {
        std::lock_guard state(stateLock_);
        box = engineBox_;
    }
    if (!box) return;
    std::lock_guard engineLock(box->lock);
    box->engine.resetSoftTakeover(target);
}

MIDIStatistics MIDIManager::statistics() const {
    std::lock_guard state(stateLock_);
    return stats_;
}

void MIDIManager::resetStatistics() {
    std::lock_guard state(stateLock_);
    stats_ = MIDIStatistics{};
}

bool MIDIManager::isLearning() const {
    std::lock_guard state(stateLock_);
    return learn_.has_value();
}

void MIDIManager::beginLearn(double windowSeconds, LearnCompletion completion) {
    std::lock_guard state(stateLock_);
    LearnSession session;
    // The new id lets `finishLearn` tell a timer left over from a replaced learn from its own. No
    // timer runs until the first control change or pitch bend.
    session.id = ++learnCounter_;
    session.window = windowSeconds >= 0 ? windowSeconds : 0.0;  // NaN fails the test too
    session.completion = std::move(completion);
    learn_ = std::move(session);  // a learn in progress is replaced without its completion
}

void MIDIManager::cancelLearn() {
    std::lock_guard state(stateLock_);
    // An armed timer stays queued but finds no session. A completion already queued by a note
    // still runs.
    learn_.reset();
}

void MIDIManager::learnFeed(const MIDIMessage& message, const MIDIDeviceInfo& device) {
    std::uint16_t raw = 0;
    switch (message.kind) {
    case MIDIMessage::Kind::noteOn: raw = message.velocity(); break;
    case MIDIMessage::Kind::controlChange: raw = message.value; break;
    case MIDIMessage::Kind::pitchBend: raw = message.value; break;
    case MIDIMessage::Kind::noteOff:
    case MIDIMessage::Kind::programChange: return;
    }
    const auto control = MIDIControlID::fromMessage(message);
    if (!control) return;

    std::unique_lock state(stateLock_);
    // Checked again because the caller's snapshot may be older than a cancel or an earlier note.
    if (!learn_) return;

    if (message.kind == MIDIMessage::Kind::noteOn) {
        // A pressed key is unambiguous: it ends the learn at once.
        auto completion = std::move(learn_->completion);
        // Clearing the session under the lock that took the completion keeps a timer from
        // completing the same learn again.
        learn_.reset();
        state.unlock();
        MIDILearnResult result{*control, device, 1, raw, raw};
        workQueue_.submit([completion = std::move(completion), result = std::move(result)] {
            if (completion) completion(result);
        });
        return;
    }

    // The device is part of the key, so the same controller number on two devices makes two
    // candidates.
    const LearnKey key{*control, device.uniqueID};
    auto& candidates = learn_->candidates;
    auto it = std::find_if(candidates.begin(), candidates.end(), [&](const auto& c) { return c.first == key; });
    if (it == candidates.end()) {
        LearnCandidate fresh;
        fresh.device = device;
        fresh.order = static_cast<int>(candidates.size());
        candidates.emplace_back(key, std::move(fresh));
        it = candidates.end() - 1;
    }
    auto& c = it->second;
    c.count += 1;
    // A fresh candidate starts at 65535 and 0, so its first value sets both ends: 40 then 90 gives
    // 40 to 90.
    c.minRaw = std::min(c.minRaw, raw);
    c.maxRaw = std::max(c.maxRaw, raw);

    if (learn_->timerArmed) return;
    // The window starts with the first control change or pitch bend; later ones do not extend it.
    learn_->timerArmed = true;
    const std::uint64_t id = learn_->id;
    const double window = learn_->window;
    state.unlock();
    // The cap of a million seconds keeps a huge or infinite window from overflowing the integer
    // duration.
    const auto delay = std::chrono::duration_cast<WorkQueue::Clock::duration>(
        std::chrono::duration<double>(std::min(window, 1e6)));
    // The task holds a plain `this`, so the manager must outlive it.
    workQueue_.submitAfter(delay, [this, id] { finishLearn(id); });
}

void MIDIManager::finishLearn(std::uint64_t id) {
    std::optional<LearnSession> session;
    {
        std::lock_guard state(stateLock_);
        if (!learn_ || learn_->id != id) return;
        session = std::move(learn_);
        // Moving from an optional leaves it engaged; without the reset `isLearning` would stay
        // true.
        learn_.reset();
    }
    const std::pair<LearnKey, LearnCandidate>* winner = nullptr;
    int best = -1;
    // Candidates are kept in the order first heard, so the first of equal scores wins.
    for (const auto& entry : session->candidates) {
        const auto& c = entry.second;
        int span = c.maxRaw - c.minRaw;
        if (entry.first.control.kind == MIDIControlID::Kind::pitchBend) span /= 129;  // full bend = full fader
        // Travel or repetition wins, whichever is larger. A fader going from 10 to 74 scores 64;
        // an encoder sending 1 twenty times has no span but scores 19. A full bend scores 16383 /
        // 129 = 127. A single message scores 0, which still beats the initial -1.
        const int score = std::max(span, c.count - 1);
        if (score > best) {
            best = score;
            winner = &entry;
        }
    }
    if (!winner || !session->completion) return;
    const auto& c = winner->second;
    session->completion(MIDILearnResult{winner->first.control, c.device, c.count, c.minRaw, c.maxRaw});
}

std::uint64_t MIDIManager::currentHostTime() noexcept {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

std::uint64_t MIDIManager::nanoseconds(std::uint64_t hostTime) noexcept { return nanoseconds(hostTime, 1, 1); }

std::uint64_t MIDIManager::nanoseconds(std::uint64_t hostTime, std::uint32_t numerator,
                                       std::uint32_t denominator) noexcept {
    if (denominator == 0) numerator = denominator = 1;
    __extension__ using U128 = unsigned __int128;
    const U128 product = static_cast<U128>(hostTime) * numerator;
    // The quotient needs more than 64 bits exactly when the high half reaches the denominator.
    // With 2^63 ticks and numerator 4 the high half is 2: denominator 2 saturates, denominator 3
    // still fits.
    if (static_cast<std::uint64_t>(product >> 64) >= denominator) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(product / denominator);
}

}  // namespace kova
