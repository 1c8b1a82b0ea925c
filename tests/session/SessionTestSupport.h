#pragma once

// Shared fixtures of the session tests: a session over a real library file in a temporary
// folder, the engine rendering offline, MIDI over the in-process port layer, and real WAV files.

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/SignalSynth.h"
#include "library/LibraryStore.h"
#include "media/MediaImporter.h"
#include "midi/LoopbackMIDIPorts.h"
#include "session/DJSession.h"
#include "support/Polling.h"
#include "support/TempDir.h"

namespace kova::test {

// A stereo WAV of a synthesised dance track (known tempo), or of a quiet sine when `bpm` is 0.
inline void writeTrack(const std::filesystem::path& path, double seconds, double bpm = 128, double rate = 44100) {
    if (bpm > 0) {
        SignalSynth::TrackSpec spec{bpm, 9, KeyMode::minor, seconds, SignalSynth::TrackSpec::Style::house, 5, 0, 0};
        const auto [left, right] = SignalSynth::track(spec, rate);
        DJSession::writeWAV(left, right, rate, path);
    } else {
        std::vector<float> samples(static_cast<std::size_t>(seconds * rate));
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.2f * static_cast<float>(std::sin(2 * M_PI * 440 * double(i) / rate));
        DJSession::writeWAV(samples, samples, rate, path);
    }
}

struct SessionRig {
    // `before` prepares the data root before the session opens it.
    explicit SessionRig(const std::function<void(const std::filesystem::path& root)>& before = {}) {
        if (before) before(dir / "Data");
        session = DJSession::create(dir / "Data", EngineConfiguration{48000, 256, std::nullopt},
                                    std::make_unique<LoopbackMIDIPorts>());
    }
    ~SessionRig() {
        if (session) session->shutdown();
    }

    LibraryStore& library() { return session->library(); }

    // A library row for a file written here, with its bookmark.
    Track addTrack(const std::string& title, double seconds = 3, double bpm = 128) {
        const auto path = dir / (title + ".wav");
        writeTrack(path, seconds, bpm);
        Track t;
        t.path = path.string();
        t.bookmark = MediaImporter::makeBookmark(path);
        t.title = title;
        t.format = "wav";
        t.duration = seconds;
        return library().upsertTrack(t);
    }

    DJSession::LoadResult loadAndWait(std::int64_t id, int deck) {
        auto promise = std::make_shared<std::promise<DJSession::LoadResult>>();
        auto future = promise->get_future();
        session->load(id, deck, [promise](const DJSession::LoadResult& r) { promise->set_value(r); });
        if (future.wait_for(hangLimit()) != std::future_status::ready) {
            ADD_FAILURE() << "the load never ended";
            return SessionError::loadFailed("the load never ended");
        }
        return future.get();
    }

    // Waits until every load asked for before has ended, its completion too. Marker loads (of no
    // track, on decks 2 and 3, which must not be playing) take every one of the session's load
    // workers and wait for each other: they all run at once only once the work queued ahead of
    // them is done. False when they never did.
    bool loadsSettled() {
        constexpr int workers = static_cast<int>(DJSession::workThreads);
        auto arrived = std::make_shared<std::atomic<int>>(0);
        const auto deadline = std::chrono::steady_clock::now() + hangLimit();
        for (int i = 0; i < workers; ++i)
            session->load(-1, 2 + i % 2, [arrived, deadline](const DJSession::LoadResult&) {
                arrived->fetch_add(1);
                while (arrived->load() < workers && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
        return waitUntil([&] { return arrived->load() >= workers; });
    }

    TempDir dir;
    std::shared_ptr<DJSession> session;
};

inline std::string errorText(const DJSession::LoadResult& r) {
    if (const auto* e = std::get_if<SessionError>(&r)) return e->description();
    return "";
}

}  // namespace kova::test
