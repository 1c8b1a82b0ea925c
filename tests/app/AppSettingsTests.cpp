/*
 * Checks how settings are read from a key-value store, replaced by defaults when unusable, written
 * back and signalled. A test usually puts values in the store and builds a new AppSettings on it
 * to see how they read. Where it matters that a value reached the disk, a second SettingsStore is
 * opened on the same file, since the first could answer from memory. The constructor's flag, when
 * true, clears the app's own keys before they are read. The last test covers the palette names
 * alone and needs no store.
 */
#include "shell/AppSettings.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "shell/SettingsStore.h"
#include "support/TempDir.h"

namespace kova {
namespace {

using test::TempDir;

struct AppSettingsTest : ::testing::Test {
    TempDir dir;
    // Declared after `dir`, because its path comes from there and members are initialised in order
    // of declaration.
    SettingsStore store{dir / "suite.json"};
};

TEST_F(AppSettingsTest, freshStoreGivesEveryDefault) {
    const AppSettings s(store, false);
    EXPECT_FALSE(s.deviceUID());
    EXPECT_EQ(s.sampleRate(), 48000.0);
    EXPECT_EQ(s.bufferFrames(), 256);
    // The master pair is channels 0 and 1, and -1 in both cue places means that no cue pair is
    // set.
    EXPECT_EQ(s.routing(), (EngineRouting{0, 1, -1, -1, false}));
    EXPECT_FALSE(s.fourBandEQ());
    EXPECT_EQ(s.deckCount(), 2);
    EXPECT_EQ(s.deckModeRaw(), "standard");
    EXPECT_EQ(s.paletteRaw(), "spectrum");
    EXPECT_EQ(s.appearance(), "dark");
    EXPECT_EQ(s.colorScheme(), ColorScheme::dark);
    EXPECT_EQ(s.waveformZoom(), 6.0);
    EXPECT_EQ(s.lookaheadMillis(), 30.0);
    EXPECT_EQ(s.exportFormatRaw(), "wav24");
    EXPECT_EQ(s.engineConfiguration(), (EngineConfiguration{48000.0, 256, std::nullopt}));
    // Reading wrote nothing.
    EXPECT_TRUE(store.keys().empty());
    EXPECT_FALSE(std::filesystem::exists(store.file()));
}

TEST_F(AppSettingsTest, storedValuesOfTheWrongKindReadAsTheDefault) {
    store.set("audio.sampleRate", std::string("44100"));
    store.set("ui.deckCount", 4.5);
    store.set("audio.bufferFrames", 512.0);
    store.set("ui.waveformZoom", std::int64_t{8});
    store.set("audio.masterLeft", std::int64_t{1} << 40);
    store.set("ui.appearance", std::string("Light"));
    AppSettings s(store, false);
    EXPECT_EQ(s.sampleRate(), 48000.0);
    EXPECT_EQ(s.deckCount(), 2);
    EXPECT_EQ(s.bufferFrames(), 512);
    EXPECT_EQ(s.waveformZoom(), 8.0);
    EXPECT_EQ(s.masterLeft(), 0);
    // An appearance that matches no scheme gives none at all, unlike a missing one, which gives
    // dark.
    EXPECT_FALSE(s.colorScheme());

    store.set("audio.sampleRate", std::int64_t{44100});
    EXPECT_EQ(AppSettings(store, false).sampleRate(), 44100.0);
}

TEST_F(AppSettingsTest, storedValuesOutsideWhatTheSettingAcceptsReadAsTheDefault) {
    // Each of these used to reach the engine as a rate (a ring of rate × 8 frames) or a screen
    // as a size; the default applies and the stored value stays until the next assignment.
    const SettingsStore::Value rates[] = {1e12, 1e18, -1.0, std::int64_t{-1}, 0.0, 7999.0, 384001.0,
                                          std::string("x")};
    for (const SettingsStore::Value& rate : rates) {
        store.set("audio.sampleRate", rate);
        EXPECT_EQ(AppSettings(store, false).sampleRate(), 48000.0);
        // Falling back does not repair the store: the refused value is still there after the read.
        EXPECT_EQ(store.object("audio.sampleRate"), rate);
    }
    const struct { const char* key; SettingsStore::Value value; } others[] = {
        {"audio.bufferFrames", std::int64_t{0}},   {"audio.bufferFrames", std::int64_t{1} << 30},
        {"ui.deckCount", std::int64_t{9}},         {"ui.deckCount", std::int64_t{0}},
        {"ui.waveformZoom", 1e9},                  {"ui.waveformZoom", 0.0}};
    for (const auto& c : others) store.set(c.key, c.value);
    const AppSettings s(store, false);
    EXPECT_EQ(s.bufferFrames(), 256);
    EXPECT_EQ(s.deckCount(), 2);
    EXPECT_EQ(s.waveformZoom(), 6.0);
    // Within the bounds a stored value is taken as it is.
    store.set("audio.sampleRate", 96000.0);
    store.set("audio.bufferFrames", std::int64_t{4096});
    store.set("ui.deckCount", std::int64_t{4});
    store.set("ui.waveformZoom", 1.5);
    const AppSettings within(store, false);
    EXPECT_EQ(within.engineConfiguration(), (EngineConfiguration{96000.0, 4096, std::nullopt}));
    EXPECT_EQ(within.deckCount(), 4);
    EXPECT_EQ(within.waveformZoom(), 1.5);
}

TEST_F(AppSettingsTest, routingDerivesThePairs) {
    AppSettings s(store, false);
    // The right channel follows from the left: 6 gives the pair 6 and 7. A negative cue has no
    // right neighbour, so -5 is kept as the left channel and the right one becomes -1, not -4.
    const struct { int master, cue; EngineRouting expected; } cases[] = {
        {0, 2, {0, 1, 2, 3, false}}, {0, -5, {0, 1, -5, -1, false}}, {6, -1, {6, 7, -1, -1, false}}};
    for (const auto& c : cases) {
        s.setMasterLeft(c.master);
        s.setCueLeft(c.cue);
        EXPECT_EQ(s.routing(), c.expected) << "master from " << c.master << ", cue from " << c.cue;
    }
    // The last case left the cue at -1, so the split flag is passed on even when there is no cue
    // pair.
    s.setSplitCue(true);
    EXPECT_TRUE(s.routing().splitCue);
}

TEST_F(AppSettingsTest, everyAssignmentWritesButOnlyAChangeSignals) {
    AppSettings s(store, false);
    QSignalSpy spy(&s, &AppSettings::sampleRateChanged);
    s.setSampleRate(44100.0);
    // With the file gone, only a real write by the equal assignment can bring it back; the signal
    // count stays at 1.
    std::filesystem::remove(store.file());
    s.setSampleRate(44100.0);
    EXPECT_EQ(spy.count(), 1);
    // The second, equal assignment wrote the file again.
    EXPECT_EQ(SettingsStore(store.file()).object("audio.sampleRate"), SettingsStore::Value(44100.0));

    s.setDeviceUID(std::string("hw:CARD=X,DEV=0"));
    EXPECT_EQ(store.string("audio.deviceUID"), "hw:CARD=X,DEV=0");
    // Clearing the device removes its key, both in memory and in the file, instead of storing an
    // empty value.
    s.setDeviceUID(std::nullopt);
    EXPECT_FALSE(store.object("audio.deviceUID"));
    EXPECT_FALSE(SettingsStore(store.file()).object("audio.deviceUID"));

    s.setDeckCount(4);
    s.setFourBandEQ(true);
    s.setLookaheadMillis(12.5);
    const AppSettings reread(store, false);
    EXPECT_EQ(reread.deckCount(), 4);
    EXPECT_TRUE(reread.fourBandEQ());
    EXPECT_EQ(reread.lookaheadMillis(), 12.5);
}

TEST_F(AppSettingsTest, verifiedModelsAreStoredWholeAndAnUnreadableListReadsAsNone) {
    AppSettings s(store, false);
    EXPECT_TRUE(s.verifiedModels().empty());
    QSignalSpy spy(&s, &AppSettings::verifiedModelsChanged);
    // The second model leaves its last two fields empty, so the comparison after rereading also
    // covers a model without them.
    const std::vector<AnthropicModel> models{{"claude-a", "Claude A", 200000, 64000}, {"claude-b", "B", {}, {}}};
    s.setVerifiedModels(models);
    s.setVerifiedModels(models);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_TRUE(store.string("ai.models"));
    EXPECT_EQ(AppSettings(store, false).verifiedModels(), models);
    // An id that is a number makes the list unreadable. It then reads as empty, and the stored
    // text is left as it was.
    store.set("ai.models", std::string("[{\"id\": 3}]"));
    EXPECT_TRUE(AppSettings(store, false).verifiedModels().empty());
    EXPECT_EQ(store.string("ai.models"), "[{\"id\": 3}]");
}

// Valid values are stored first, so that a refused write shows as the old text still in place and
// not merely as a missing key. The held value and the stored one differ from then on.
TEST_F(AppSettingsTest, aValueWithNoJSONFormIsNotStoredButStillHeld) {
    AppSettings s(store, false);
    AnthropicSettings stored;
    stored.model = "claude-stored";
    s.setAnthropic(stored);
    const std::vector<AnthropicModel> storedModels{{"claude-stored", "Stored", {}, {}}};
    s.setVerifiedModels(storedModels);
    const std::optional<std::string> storedAnthropic = store.string("ai.anthropic");
    const std::optional<std::string> storedList = store.string("ai.models");

    // Text that is not UTF-8 has no JSON form.
    QSignalSpy anthropicSpy(&s, &AppSettings::anthropicChanged);
    QSignalSpy modelsSpy(&s, &AppSettings::verifiedModelsChanged);
    AnthropicSettings broken;
    // The byte 0xff, like 0xfe below, never occurs in UTF-8.
    broken.model = "claude-\xff";
    s.setAnthropic(broken);
    const std::vector<AnthropicModel> brokenModels{{"claude-\xfe", "Broken", {}, {}}};
    s.setVerifiedModels(brokenModels);
    EXPECT_EQ(s.anthropic(), broken);
    EXPECT_EQ(s.verifiedModels(), brokenModels);
    // The signal follows the held value, so it is sent even though nothing was stored.
    EXPECT_EQ(anthropicSpy.count(), 1);
    EXPECT_EQ(modelsSpy.count(), 1);
    EXPECT_EQ(store.string("ai.anthropic"), storedAnthropic);
    EXPECT_EQ(store.string("ai.models"), storedList);
}

// Each of the six groups gets one key, and three keys outside them must survive. "uiX" begins with
// the letters of a group but lacks the dot, so a comparison without the dot would wrongly remove
// it.
TEST_F(AppSettingsTest, isolationRemovesOnlyTheSixPrefixes) {
    for (const char* key : {"audio.bufferFrames", "ui.deckCount", "ai.anthropic", "mixer.fourBandEQ",
                            "record.format", "automation.lookahead"})
        store.set(key, std::int64_t{4});
    store.set("docs.textScale", 1.5);
    store.set("library.lastFolder", std::string("/music"));
    store.set("uiX", std::int64_t{1});
    const AppSettings s(store, true);
    // The stored 4 would be an accepted deck count, so reading 2 shows that the keys were removed
    // before the settings were read.
    EXPECT_EQ(s.deckCount(), 2);
    EXPECT_EQ(store.keys(), (std::vector<std::string>{"docs.textScale", "library.lastFolder", "uiX"}));
    // Read afresh from the file, so the removal was written and not just made in memory.
    EXPECT_EQ(SettingsStore(store.file()).keys().size(), 3u);
}

TEST(WaveformPalette, orderAndRawValues) {
    // Joining the names into one text checks their order, their spelling and that there are no
    // further cases, all in one comparison.
    std::string all;
    for (const WaveformPalette p : WaveformPalettes::allCases) all += std::string(WaveformPalettes::rawValue(p)) + ",";
    EXPECT_EQ(all, "spectrum,ember,colorBlindSafe,mono,");
    EXPECT_EQ(WaveformPalettes::fromRawValue("colorBlindSafe"), WaveformPalette::colorBlindSafe);
    // Names match by exact case: "mono" is a palette, "Mono" is not.
    EXPECT_FALSE(WaveformPalettes::fromRawValue("Mono"));
}

}  // namespace
}  // namespace kova
