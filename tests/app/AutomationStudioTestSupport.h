#pragma once

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/support/SettleTasks.h"
#include "ScreenTestSupport.h"
#include "engine/DJEngine.h"
#include "features/automation/AutomationStudioState.h"
#include "script/compiler/ScriptCompiler.h"
#include "shell/AppModel.h"

namespace kova::test {

// The studio's clock, moved by hand: nothing runs until the test advances it.
class ManualTimers final : public StudioTimers {
public:
    Handle schedule(std::chrono::milliseconds delay, std::function<void()> action) override {
        const Handle handle = ++next_;
        pending_[{now_ + delay, handle}] = std::move(action);
        return handle;
    }
    void cancel(Handle handle) override {
        for (auto it = pending_.begin(); it != pending_.end(); ++it)
            if (it->first.second == handle) {
                pending_.erase(it);
                return;
            }
    }
    // Runs, in order of due time, every action due within the next `step`.
    void advance(std::chrono::milliseconds step) {
        const std::chrono::milliseconds end = now_ + step;
        while (!pending_.empty() && pending_.begin()->first.first <= end) {
            auto first = pending_.begin();
            now_ = first->first.first;
            std::function<void()> action = std::move(first->second);
            pending_.erase(first);
            action();
        }
        now_ = end;
    }
    std::size_t pending() const { return pending_.size(); }

private:
    std::chrono::milliseconds now_{0};
    Handle next_ = 0;
    std::map<std::pair<std::chrono::milliseconds, Handle>, std::function<void()>> pending_;
};

// The real compiler, counting what it compiles; a text can be held back until released.
class CountingCompiler {
public:
    CompileResult operator()(const std::string& source) {
        std::shared_future<void> gate;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto held = gates_.find(source);
            if (held != gates_.end()) gate = held->second.second;
        }
        if (gate.valid()) {
            waiting_.fetch_add(1);
            gate.wait();
            waiting_.fetch_sub(1);
        }
        CompileResult result = ScriptCompiler::compile(source, Capabilities::full());
        std::lock_guard<std::mutex> lock(mutex_);
        compiled_.push_back(source);
        return result;
    }
    void hold(const std::string& source) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto& gate = gates_[source];
        gate.second = gate.first.get_future().share();
    }
    void release(const std::string& source) {
        std::lock_guard<std::mutex> lock(mutex_);
        gates_.at(source).first.set_value();
        gates_.erase(source);
    }
    // Lets every held compile go on: a test that stopped early leaves none for the pool to wait on.
    void releaseAll() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [source, gate] : gates_) gate.first.set_value();
        gates_.clear();
    }
    // Compiles waiting at a gate now.
    int waiting() const { return waiting_.load(); }
    std::vector<std::string> compiled() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return compiled_;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::pair<std::promise<void>, std::shared_future<void>>> gates_;
    std::vector<std::string> compiled_;
    std::atomic<int> waiting_{0};
};

// A studio over a real model (silent engine, real library), the real compiler behind a counter,
// the real simulator, debug sessions and host, and a clock moved by hand.
struct StudioFixture : ScreenFixture {
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::shared_ptr<CountingCompiler> compiler = std::make_shared<CountingCompiler>();
    std::unique_ptr<AutomationStudioState> studio;

    void SetUp() override {
        ScreenFixture::SetUp();
        AutomationStudioState::Services services;
        services.timers = timers;
        services.compile = [compiler = compiler](const std::string& source) { return (*compiler)(source); };
        studio = std::make_unique<AutomationStudioState>(*model, std::move(services));
    }
    void TearDown() override {
        compiler->releaseAll();
        studio.reset();
        ScreenFixture::TearDown();
    }
    // Waits for the task pool and the debugger and applies what they sent back, until quiet.
    void settle() {
        // The debugger's answers come by its own queue, which the pool's answers may feed.
        ASSERT_TRUE(settleTasks(*model, [&] { studio->debugger().drain(); }, [&] { return !studio->debugBusy(); }))
            << "the studio's work never ended";
    }
    // Applies every result of pool work that has finished, while other work may still be held:
    // a marker task starts only after the work ahead of it on a free worker has posted its result.
    // Fails the test when the work before the markers never finished.
    void applyFinishedWork() {
        // Once every worker of the model's pool either runs one of these markers or waits in a held
        // compile, everything submitted before has finished and posted its result. One marker
        // alone proves nothing on a pool of several workers: it can start beside earlier work.
        constexpr int workers = 3;
        auto arrived = std::make_shared<std::atomic<int>>(0);
        const auto settled = [arrived, compiler = compiler] {
            return arrived->load() + compiler->waiting() >= workers;
        };
        const auto deadline = std::chrono::steady_clock::now() + hangLimit();
        for (int i = 0; i < workers; ++i)
            model->runInBackground(
                nullptr,
                [arrived, settled, deadline] {
                    arrived->fetch_add(1);
                    while (!settled() && std::chrono::steady_clock::now() < deadline)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                },
                [] {});
        while (!settled() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(settled()) << "the pool's earlier work never finished";
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    QUuid open(const std::string& name, const std::string& source) {
        return model->newDocument(name, source, ScriptRecord::Origin::user);
    }
    ScriptDocument document(const QUuid& id) const {
        for (const ScriptDocument& d : model->documents())
            if (d.id == id) return d;
        ADD_FAILURE() << "no such document";
        return {};
    }
    // Puts a short silent track on a deck and plays it; the mirror shows it playing.
    void play(int deck) {
        const auto buffer = std::make_shared<const TrackBuffer>(std::vector<float>(48000, 0.0f),
                                                                std::vector<float>(48000, 0.0f), 48000, 2);
        LoadedTrack info;
        info.title = "Silence";
        info.duration = 1;
        info.sampleRate = 48000;
        ASSERT_TRUE(model->session().engine().load(deck, buffer, info));
        ASSERT_EQ(model->session().engine().play(deck), std::nullopt);
        model->refreshFast();
    }
};

inline std::string script(const std::string& name, const std::string& body) {
    return "automation \"" + name + "\" {\n" + body + "\n}\n";
}

}  // namespace kova::test
