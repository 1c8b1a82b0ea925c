// Console lines whose outcome the session decides: a load by title searched on the work queue,
// the Auto DJ queue's next track, a tempo write the engine refuses. The line that asked answers
// with the outcome (pending meanwhile), never "OK" before it is known.

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SessionTestSupport.h"

#include "session/AutomationHost.h"

namespace kova {
namespace {

using test::SessionRig;
using test::waitUntil;

// The host's later answers to console lines, as they arrive on the session's threads.
class LaterConsoleAnswers {
public:
    explicit LaterConsoleAnswers(AutomationHost& host) : host_(host) {
        host.onConsoleUpdate = [this](const ConsoleLine& line) {
            std::lock_guard<std::mutex> guard(mutex_);
            lines_.push_back(line);
        };
    }
    // Every answer awaited has come by then; nothing else calls the hook.
    ~LaterConsoleAnswers() { host_.onConsoleUpdate = nullptr; }
    LaterConsoleAnswers(const LaterConsoleAnswers&) = delete;
    LaterConsoleAnswers& operator=(const LaterConsoleAnswers&) = delete;
    // The answer for the line of that id, once it has come.
    std::optional<ConsoleLine> awaited(std::int64_t id) {
        std::optional<ConsoleLine> found;
        waitUntil([&] {
            std::lock_guard<std::mutex> guard(mutex_);
            for (const ConsoleLine& line : lines_)
                if (line.id == id) found = line;
            return found.has_value();
        });
        return found;
    }

private:
    AutomationHost& host_;
    std::mutex mutex_;
    std::vector<ConsoleLine> lines_;
};

TEST(DJSessionConsoleThread, aLineAnswersWithTheOutcomeTheSessionReaches) {
    SessionRig rig;
    const Track wanted = rig.addTrack("Wanted");
    const Track gone = rig.addTrack("Gone Away");
    std::filesystem::remove(gone.path);
    rig.session->updateAutoDJStatus([](AutoDJStatus& s) { s.queue = {987654}; });
    AutomationHost& host = rig.session->host();
    LaterConsoleAnswers updates(host);

    const struct {
        std::string line;
        std::string pending;
        ConsoleLineKind kind;
        std::string outcome;
    } cases[] = {
        {"deck.A.load(\"zzz nothing\")", "Loading \"zzz nothing\" on deck A\u2026", ConsoleLineKind::error,
         "No library track matches \"zzz nothing\"."},
        {"deck.A.load(\"Wanted\")", "Loading \"Wanted\" on deck A\u2026", ConsoleLineKind::result, "Loaded \"Wanted\" on deck A"},
        {"deck.B.load(\"Gone\")", "Loading \"Gone\" on deck B\u2026", ConsoleLineKind::error, "The audio file is missing: " + gone.path},
        {"deck.C.loadNext()", "Loading the next Auto DJ track on deck C\u2026", ConsoleLineKind::error,
         "The track is no longer in the library."},
    };
    for (const auto& c : cases) {
        // The work queue cannot answer while the console holds the host: the line shows pending.
        const std::vector<ConsoleLine> lines = host.executeConsole(c.line);
        ASSERT_EQ(lines.size(), 2u) << c.line;
        EXPECT_EQ(lines[1], (ConsoleLine{lines[1].id, ConsoleLineKind::info, c.pending})) << c.line;
        const std::optional<ConsoleLine> answered = updates.awaited(lines[1].id);
        ASSERT_TRUE(answered) << c.line << ": never answered";
        EXPECT_EQ(*answered, (ConsoleLine{lines[1].id, c.kind, c.outcome})) << c.line;
    }
    EXPECT_EQ(rig.session->trackIDOnDeck(0), wanted.id);
    EXPECT_FALSE(rig.session->trackIDOnDeck(1));

    // Refused at once by the engine or the session: the answer is the refusal.
    const struct {
        std::string line;
        ConsoleLineKind kind;
        std::string answer;
    } atOnce[] = {
        {"deck.D.bpm = 128", ConsoleLineKind::error, "deck.D.bpm: Deck D has no analysed tempo, so its BPM cannot be set."},
        {"deck.C.loadNext()", ConsoleLineKind::error, "The Auto DJ queue is empty. [E-ACTION]"},
        {"deck.A.bpm = 126", ConsoleLineKind::result, "OK"},  // the loaded track's tempo was analysed
    };
    for (const auto& c : atOnce) {
        const std::vector<ConsoleLine> lines = host.executeConsole(c.line);
        ASSERT_EQ(lines.size(), 2u) << c.line;
        EXPECT_EQ(lines[1].kind, c.kind) << c.line;
        EXPECT_EQ(lines[1].text, c.answer) << c.line;
    }
    EXPECT_NEAR(rig.session->engine().deckStatus(0).bpm, 126, 1e-6);

    // Each refusal is a warning in the log of the console run that asked.
    std::vector<std::string> refusals;
    for (const AutomationLogLine& l : host.logLines()) {
        if (l.kind != TraceKind::warning) continue;
        EXPECT_NE(l.runID, 0) << l.text;
        EXPECT_EQ(l.automation, "console") << l.text;
        refusals.push_back(l.text);
    }
    EXPECT_EQ(refusals, (std::vector<std::string>{cases[0].outcome, cases[2].outcome, cases[3].outcome,
                                                  atOnce[0].answer}));
}

// A load the session drops unrun at shutdown answers that loading was cancelled instead of
// staying pending.
TEST(DJSessionConsoleThread, aLoadDroppedAtShutdownAnswersCancelled) {
    SessionRig rig;
    rig.addTrack("Wanted");
    AutomationHost& host = rig.session->host();
    LaterConsoleAnswers updates(host);

    // Every worker of the work queue held, so the search waits its turn.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> holding{0};
    for (unsigned i = 0; i < DJSession::workThreads; ++i)
        rig.session->runInBackground([&holding, released] {
            holding.fetch_add(1);
            released.wait();
        });
    ASSERT_TRUE(waitUntil([&] { return holding.load() == static_cast<int>(DJSession::workThreads); }));

    const std::vector<ConsoleLine> lines = host.executeConsole("deck.A.load(\"Wanted\")");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].kind, ConsoleLineKind::info);
    auto closing = std::async(std::launch::async, [&] { rig.session->shutdown(); });
    const std::optional<ConsoleLine> answered = updates.awaited(lines[1].id);
    release.set_value();
    closing.wait();
    ASSERT_TRUE(answered);
    EXPECT_EQ(*answered, (ConsoleLine{lines[1].id, ConsoleLineKind::error, "Loading was cancelled."}));
    EXPECT_FALSE(rig.session->trackIDOnDeck(0));
}

}  // namespace
}  // namespace kova
