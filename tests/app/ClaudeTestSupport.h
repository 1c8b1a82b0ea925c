#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "AppModelTestSupport.h"
#include "assistant/APIKeyStore.h"
#include "assistant/SecretBackend.h"
#include "features/claude/ClaudeAccess.h"
#include "support/LoopbackHTTPServer.h"

namespace kova::test {

// The service's stream as the client reads it.
inline std::string sseEvent(const nlohmann::json& j) { return "event: x\ndata: " + j.dump() + "\n\n"; }
inline std::string sseStart(const std::string& model = "claude-served") {
    return sseEvent({{"type", "message_start"},
                     {"message", {{"model", model}, {"usage", {{"input_tokens", 1200}, {"cache_read_input_tokens", 1000}}}}}});
}
inline std::string sseDelta(const std::string& text) {
    return sseEvent({{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", text}}}});
}
inline std::string sseEnd() {
    return sseEvent({{"type", "message_delta"}, {"delta", {{"stop_reason", "end_turn"}}}, {"usage", {{"output_tokens", 350}}}}) +
           sseEvent({{"type", "message_stop"}});
}
// A complete answer streamed as the given pieces, each after `pace`.
inline ScriptedResponse streamedAnswer(const std::vector<std::string>& pieces,
                                       std::chrono::milliseconds pace = std::chrono::milliseconds(0)) {
    ScriptedResponse r = ScriptedResponse::ok("", "text/event-stream");
    r.chunks.clear();
    r.chunks.push_back({sseStart(), std::chrono::milliseconds(0)});
    for (const std::string& piece : pieces) r.chunks.push_back({sseDelta(piece), pace});
    r.chunks.push_back({sseEnd(), std::chrono::milliseconds(0)});
    return r;
}

inline const char* scriptAnswer =
    "Here it is.\n```kovadj\nautomation \"Build Up\" {\n    deck.A.volume = -3dB\n    wait 2beats\n"
    "    deck.B.volume = -6dB\n}\n```\nIt lowers deck A.";
inline const char* midiAnswer =
    "A layout.\n```json\n"
    R"({"name": "Club", "controllerNameHint": "DDJ", "mappings": [)"
    R"({"control": {"kind": "cc", "channel": 0, "number": 19}, "target": "deck.A.volume", "mode": "absolute"},)"
    R"({"control": {"kind": "note", "channel": 0, "number": 11}, "target": "deck.Z.launch", "mode": "trigger"}]})"
    "\n```\nCheck it with MIDI learn.";

// A silent model on a temporary folder whose assistant client talks to a loopback server, and
// the shared key access over an in-memory key store (configured for that model's ".test" service).
struct ClaudeFixture {
    TempDir dir;
    LoopbackHTTPServer server;
    std::shared_ptr<InMemorySecretBackend> keys = std::make_shared<InMemorySecretBackend>();
    std::unique_ptr<AppModel> model;

    ClaudeFixture() {
        ClaudeAccess::shared().resetForTests();
        APIKeyStore::setBackend(keys);
        AppModel::Services services = testServices();
        services.anthropicBaseURL = server.baseURL();
        services.anthropicOptions.transfer.allowPlainHTTP = true;
        services.anthropicOptions.sleep = [](std::chrono::duration<double>, std::stop_token) {};
        model = std::make_unique<AppModel>(testOptions(dir / "data"), std::move(services));
        ClaudeAccess::shared().configure(*model);
        ClaudeAccess::shared().waitUntilIdle();
    }
    ~ClaudeFixture() {
        ClaudeAccess::shared().resetForTests();
        if (model) model->shutdown();
    }
    void storeKey(const std::string& key = "sk-ant-test-key-0001") {
        keys->store(ClaudeAccess::shared().service(), "api-key", "label", key);
        ClaudeAccess::shared().refresh();
        ClaudeAccess::shared().waitUntilIdle();
    }
    void confirmOff() {
        AnthropicSettings settings = model->settings().anthropic();
        settings.confirmBeforeSending = false;
        model->settings().setAnthropic(settings);
    }
};

}  // namespace kova::test
