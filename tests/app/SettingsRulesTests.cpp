// The settings pages' rules as tables: what a device choice corrects, what each picker lists,
// the figures and labels shown, and the small rules of the mixer, automation and AI pages.
#include <gtest/gtest.h>

#include "features/settings/AudioSettingsRules.h"
#include "features/settings/SettingsRules.h"
#include "support/DirectionNames.h"

namespace kova {
namespace {

namespace Rules = AudioSettingsRules;

AudioDeviceInfo device(const std::string& uid, int channels, std::vector<double> rates = {44100, 48000},
                       FrameRange range = {}, bool isDefault = false) {
    AudioDeviceInfo d;
    d.uid = uid;
    d.name = uid;
    d.outputChannels = channels;
    d.sampleRates = std::move(rates);
    d.bufferFrameRange = range;
    d.isDefault = isDefault;
    return d;
}

TEST(AudioSettingsRulesTests, fitCorrectsOnlyWhatTheDeviceLacks) {
    // Choices is filled by position: device uid, sample rate, buffer frames, first master channel,
    // first cue channel, split cue. Channels count from 0, so 2 means the pair 3-4, and -1 means
    // no cue.
    struct Case {
        const char* what;
        Rules::Choices before;
        AudioDeviceInfo device;
        Rules::Choices after;
    };
    // The ties are exact: 46050 lies 1950 from both 44100 and 48000, and 192 lies 64 from both 128
    // and 256, so only the rule for ties decides them. Where the device gives nothing to choose
    // from, with no rates listed or a 3000 to 4096 range that holds none of the choices, the old
    // value has to stay. Master and cue fall back differently: a master pair the device lacks
    // becomes 0, a cue pair becomes -1. Split cue survives on two channels but not on one or four.
    const Case cases[] = {
        {"rate halfway between two goes to the lower",
         {std::nullopt, 46050, 256, 0, -1, false},
         device("a", 2),
         {std::nullopt, 44100, 256, 0, -1, false}},
        {"96 kHz on a 44.1/48 device goes to 48",
         {std::nullopt, 96000, 256, 0, -1, false},
         device("a", 2),
         {std::nullopt, 48000, 256, 0, -1, false}},
        {"an offered rate stays",
         {std::nullopt, 44100, 256, 0, -1, false},
         device("a", 2),
         {std::nullopt, 44100, 256, 0, -1, false}},
        {"no rate listed leaves the rate",
         {std::nullopt, 22050, 256, 0, -1, false},
         device("a", 2, {}),
         {std::nullopt, 22050, 256, 0, -1, false}},
        {"192 frames tie between 128 and 256: the smaller",
         {std::nullopt, 48000, 192, 0, -1, false},
         device("a", 2),
         {std::nullopt, 48000, 128, 0, -1, false}},
        {"4096 frames go to 2048",
         {std::nullopt, 48000, 4096, 0, -1, false},
         device("a", 2),
         {std::nullopt, 48000, 2048, 0, -1, false}},
        {"a range above every choice leaves the buffer",
         {std::nullopt, 48000, 4096, 0, -1, false},
         device("a", 2, {48000}, {3000, 4096}),
         {std::nullopt, 48000, 4096, 0, -1, false}},
        {"cue on 3-4 to a stereo device: none; master stays",
         {std::nullopt, 48000, 256, 0, 2, false},
         device("a", 2),
         {std::nullopt, 48000, 256, 0, -1, false}},
        {"master on 3-4 to a stereo device resets to 1-2",
         {std::nullopt, 48000, 256, 2, -1, false},
         device("a", 2),
         {std::nullopt, 48000, 256, 0, -1, false}},
        {"split cue off on four channels",
         {std::nullopt, 48000, 256, 0, -1, true},
         device("a", 4),
         {std::nullopt, 48000, 256, 0, -1, false}},
        {"split cue kept on two",
         {std::nullopt, 48000, 256, 0, -1, true},
         device("a", 2),
         {std::nullopt, 48000, 256, 0, -1, true}},
        {"a one-channel device has no pair: master resets, split off",
         {std::nullopt, 48000, 256, 0, 0, true},
         device("a", 1),
         {std::nullopt, 48000, 256, 0, -1, false}},
        {"three channels keep channels 1-2",
         {std::nullopt, 48000, 256, 0, -1, false},
         device("a", 3),
         {std::nullopt, 48000, 256, 0, -1, false}},
    };
    // The whole struct is compared, so a correction that also disturbs a field the device could
    // have kept fails the case too.
    for (const Case& c : cases) EXPECT_EQ(Rules::fit(c.before, c.device), c.after) << c.what;
    // Odd values throughout, so that a correction of any one field would show. With no device to
    // measure against, fit must hand the choices back as they came.
    const Rules::Choices unchanged{std::string("x"), 12345, 77, 6, 8, true};
    EXPECT_EQ(Rules::fit(unchanged, std::nullopt), unchanged);
}

TEST(AudioSettingsRulesTests, theDeviceResolvesToTheStoredThenTheDefaultThenTheFirst) {
    // The default sits in the middle and the stored choice comes last, so each of the three
    // answers (stored, default, first) names a different device and cannot pass by accident.
    const std::vector<AudioDeviceInfo> devices{device("a", 2), device("b", 2, {48000}, {}, true),
                                               device("c", 4)};
    EXPECT_EQ(Rules::resolve(devices, std::string("c"))->uid, "c");
    EXPECT_EQ(Rules::resolve(devices, std::string("gone"))->uid, "b");
    EXPECT_EQ(Rules::resolve(devices, std::nullopt)->uid, "b");
    // No device here is marked as default, which leaves the first in the list.
    EXPECT_EQ(Rules::resolve({device("a", 2), device("c", 2)}, std::nullopt)->uid, "a");
    // With an empty list even a stored uid resolves to nothing, so a caller has to handle the
    // empty result.
    EXPECT_FALSE(Rules::resolve({}, std::string("a")));
}

TEST(AudioSettingsRulesTests, pickersListTheDeviceAndAnExtraEntryForAStoredValueItLacks) {
    // Four channels give two full pairs, and the range 128 to 512 lets through exactly the sizes
    // 128, 256 and 512.
    AudioDeviceInfo usb = device("hw:1", 4, {44100, 48000}, {128, 512});
    usb.name = "Interface";
    usb.transport = "USB";
    using S = Rules::Entry<std::string>;
    EXPECT_EQ(Rules::deviceEntries({usb}, std::nullopt),
              (std::vector<S>{{"", "System default"}, {"hw:1", "Interface \u2014 USB, 4 ch"}}));
    // Nothing but the uid is known of a device that is gone, so the entry keeps the uid as its
    // value and shows a general label. The stored choice thus stays selectable in the picker.
    EXPECT_EQ(Rules::deviceEntries({}, std::string("hw:9")),
              (std::vector<S>{{"", "System default"}, {"hw:9", "Stored device (not connected)"}}));

    using D = Rules::Entry<double>;
    // 48000 is already offered, so no extra entry appears. 96000 below is not, and is added after
    // the device's own rates with a note.
    EXPECT_EQ(Rules::rateEntries(usb, 48000), (std::vector<D>{{44100, "44.1 kHz"}, {48000, "48 kHz"}}));
    EXPECT_EQ(Rules::rateEntries(usb, 96000),
              (std::vector<D>{
                  {44100, "44.1 kHz"}, {48000, "48 kHz"}, {96000, "96 kHz (not offered by this device)"}}));

    using I = Rules::Entry<int>;
    EXPECT_EQ(Rules::bufferEntries(usb, 256),
              (std::vector<I>{{128, "128 frames"}, {256, "256 frames"}, {512, "512 frames"}}));
    EXPECT_EQ(Rules::bufferEntries(device("x", 2, {48000}, {3000, 4096}), 4096),
              (std::vector<I>{{4096, "4096 frames (outside this device's range)"}}));
    // The value is the pair's first channel counted from 0, the label counts from 1: value 2 reads
    // as channels 3 and 4.
    EXPECT_EQ(Rules::masterEntries(usb, 0),
              (std::vector<I>{{0, "Channels 1\u20132"}, {2, "Channels 3\u20134"}}));
    // One channel makes no pair, so the stored master 0 is itself the value the device lacks and
    // becomes the only entry.
    EXPECT_EQ(Rules::masterEntries(device("mono", 1), 0),
              (std::vector<I>{{0, "Channels 1\u20132 (not on this device)"}}));
    // A stored -1 matches the "None" entry that heads the cue list, so it adds no extra entry. The
    // stored 2 in the next check does.
    EXPECT_EQ(Rules::cueEntries(device("s", 2), -1),
              (std::vector<I>{{-1, "None"}, {0, "Channels 1\u20132"}}));
    EXPECT_EQ(Rules::cueEntries(device("s", 2), 2),
              (std::vector<I>{
                  {-1, "None"}, {0, "Channels 1\u20132"}, {2, "Channels 3\u20134 (not on this device)"}}));
    // Only full pairs count and an odd last channel is dropped: 3 channels give the start 0, 5
    // channels give 0 and 2.
    EXPECT_EQ(Rules::pairStarts(device("t", 3)), (std::vector<int>{0}));
    EXPECT_EQ(Rules::pairStarts(device("f", 5)), (std::vector<int>{0, 2}));
}

TEST(AudioSettingsRulesTests, ratesLatencyAndReadoutsFormatLikeThePage) {
    for (const auto& [rate, text] : std::vector<std::pair<double, std::string>>{
             {48000, "48 kHz"}, {44100, "44.1 kHz"}, {88200, "88.2 kHz"}, {96000, "96 kHz"}})
        EXPECT_EQ(Rules::rateLabel(rate), text);

    AudioDeviceInfo d = device("a", 2);
    // 256 frames at 48000 Hz last 256 / 48000 = 5.33 ms, shown as 5.3. With no device latency the
    // total equals the buffer's share.
    d.latencyFrames = 0;
    const Rules::Latency none = Rules::latency(d, 256, 48000);
    EXPECT_EQ(none.buffer, "5.3 ms");
    EXPECT_EQ(none.device, "0.0 ms");
    EXPECT_EQ(none.total, "5.3 ms");
    // The device's latency is timed at the rate the device runs at now, not at the rate passed in:
    // 480 / 48000 is 10.0 ms, while 480 / 44100 would read 10.9 ms.
    d.latencyFrames = 480;
    d.currentSampleRate = 48000;
    EXPECT_EQ(Rules::latency(d, 256, 44100).device, "10.0 ms");

    // The match ignores case and accepts further text after the word.
    EXPECT_TRUE(Rules::isBluetooth("Bluetooth"));
    EXPECT_TRUE(Rules::isBluetooth("bluetooth LE"));
    EXPECT_FALSE(Rules::isBluetooth("USB"));

    EngineRenderState render;
    // 1234567 ns are 1234.567 µs, which rounds up to 1235.
    render.lastRenderNanos = 1234567;
    render.maxRenderNanos = 0;
    auto readouts = Rules::renderReadouts(render, 0.7);
    EXPECT_EQ(readouts[0].value, "1235 \u00B5s");
    EXPECT_EQ(readouts[1].value, "0 \u00B5s");
    EXPECT_EQ(readouts[2].value, "70 %");
    EXPECT_EQ(readouts[2].tint, SettingsTint::primary);
    // The tint follows the exact load, not the rounded text: 0.7 and 0.7004 both read 70 %, but
    // only the second is above the limit and warns.
    readouts = Rules::renderReadouts(render, 0.7004);
    EXPECT_EQ(readouts[2].value, "70 %");
    EXPECT_EQ(readouts[2].tint, SettingsTint::warning);
    // A single overload or clipped block is enough to change the tint. The readouts are found by
    // position, overloads at 3 and clipped blocks at 4, so reordering them breaks these checks.
    render.overloads = 1;
    render.clippedBlocks = 1;
    readouts = Rules::renderReadouts(render, 0);
    EXPECT_EQ(readouts[3].tint, SettingsTint::warning);
    EXPECT_EQ(readouts[4].tint, SettingsTint::danger);
    // A late block of the silent renderer starves no device: counted, not a fault. Clipping is
    // still one.
    readouts = Rules::renderReadouts(render, 0, true);
    EXPECT_EQ(readouts[3].value, "1");
    EXPECT_EQ(readouts[3].tint, SettingsTint::primary);
    EXPECT_EQ(readouts[4].tint, SettingsTint::danger);
}

TEST(AudioSettingsRulesTests, theEngineLabelTakesErrorThenRunningThenSilentThenStopped) {
    AudioDeviceInfo studio = device("s", 2);
    studio.name = "Studio";
    studio.bufferFrames = 256;
    using K = Rules::EngineState::Kind;
    // The other arguments would make a running label, so this shows that the error comes first,
    // with its own text as the title.
    const auto error =
        Rules::engineState(std::string("No audio output device is available."), true, studio, true, 48000);
    EXPECT_EQ(error.kind, K::error);
    EXPECT_EQ(error.title, "No audio output device is available.");
    EXPECT_EQ(error.tint, SettingsTint::warning);
    // An open device decides the label: the fourth argument is true here and false in the next
    // call, and both read as running. The rate shown is the one passed in, the frames are the
    // device's own.
    EXPECT_EQ(Rules::engineState(std::nullopt, true, studio, true, 48000).title,
              "Running on Studio \u00B7 48 kHz \u00B7 256 frames");
    EXPECT_EQ(Rules::engineState(std::nullopt, true, studio, false, 44100).title,
              "Running on Studio \u00B7 44.1 kHz \u00B7 256 frames");
    // The same call without a device turns into the silent label, in a quieter tint than the
    // error's.
    const auto silent = Rules::engineState(std::nullopt, true, std::nullopt, true, 48000);
    EXPECT_EQ(silent.title, "Silent mode: no audio device is open");
    EXPECT_EQ(silent.tint, SettingsTint::secondary);
    EXPECT_EQ(Rules::engineState(std::nullopt, false, studio, false, 48000).title, "Audio is stopped");
}

// A device that names itself with a direction override, closed or left open: the device picker
// and the engine's label read the name in its logical order, set apart from the facts after it.
TEST(AudioSettingsRulesTests, aDeviceNameWithDirectionControlsReadsInItsLogicalOrder) {
    // Both labels of every name are gathered first and judged together at the end.
    std::vector<test::Shown> seen;
    for (std::size_t i = 0; i < test::directionNames.size(); ++i) {
        AudioDeviceInfo card = device("hw:" + std::to_string(i), 2);
        card.name = test::directionNames[i];
        card.transport = "USB";
        const std::string which = " of device " + std::to_string(i + 1);
        // The system default heads the list, so the device's own entry is the last one.
        const std::string picked = Rules::deviceEntries({card}, std::nullopt).back().title;
        const std::string running = Rules::engineState(std::nullopt, true, card, false, 48000).title;
        seen.push_back(test::given("the device picker" + which, QString::fromStdString(picked)));
        seen.push_back(test::given("the engine's label" + which, QString::fromStdString(running)));
    }
    EXPECT_TRUE(test::readInOrder(seen));
}

TEST(SettingsRulesTests, limiterReadsMinusZeroBelowTheThreshold) {
    // -0.03 rounds to zero but keeps its minus sign, showing that there is some slight reduction,
    // while a true zero reads 0.0 even when the float itself is -0.0. At -0.06 the text rounds to
    // -0.1 and the state turns to limiting.
    const auto idle = SettingsRules::limiterReadout(-0.03f, true);
    EXPECT_EQ(idle.reduction, "-0.0 dB");
    EXPECT_EQ(SettingsRules::limiterReadout(-0.0f, true).reduction, "0.0 dB");
    EXPECT_EQ(idle.tint, SettingsTint::primary);
    EXPECT_EQ(idle.state, "On, idle");
    const auto limiting = SettingsRules::limiterReadout(-0.06f, true);
    EXPECT_EQ(limiting.reduction, "-0.1 dB");
    EXPECT_EQ(limiting.tint, SettingsTint::warning);
    EXPECT_EQ(limiting.state, "Limiting");
    // A limiter that is switched off reads "Off" whatever reduction is passed along.
    EXPECT_EQ(SettingsRules::limiterReadout(-3.2f, false).state, "Off");
    EXPECT_EQ(SettingsRules::limiterReadout(0.0f, true).reduction, "0.0 dB");
    EXPECT_EQ(SettingsRules::curveTitle("cut"), "Cut");
    // An unknown curve name is shown as it is.
    EXPECT_EQ(SettingsRules::curveTitle("odd"), "odd");
}

TEST(SettingsRulesTests, smallPageRules) {
    // The milliseconds are held between 5 and 50 and rounded to the nearest: 3 becomes 5, 60
    // becomes 50, 12.5 becomes 13 and 12.4 becomes 12.
    for (const auto& [seconds, shown] : std::vector<std::pair<double, int>>{
             {0.005, 5}, {0.003, 5}, {0.0125, 13}, {0.03, 30}, {0.06, 50}, {0.0124, 12}})
        EXPECT_EQ(SettingsRules::lookaheadMillisShown(seconds), shown) << seconds;
    // Zoom seconds are cut, not rounded: rounding would turn 6.7 into 7.
    EXPECT_EQ(SettingsRules::zoomSeconds(6.7), 6);
    EXPECT_EQ(SettingsRules::zoomSeconds(1.5), 1);
    // The index counts from 0, the text from 1, so index 2 of 5 reads "3 / 5".
    EXPECT_EQ(SettingsRules::analysisLine(2, 5, "Track"), "3 / 5 \u00B7 Track");
    // An unknown count shows a dash, which keeps it apart from a known count of 0.
    EXPECT_EQ(SettingsRules::countText(std::nullopt), "\u2013");
    EXPECT_EQ(SettingsRules::countText(0), "0");
    // Token limits are held between 256 and 128000, and values within pass unchanged.
    for (const auto& [typed, stored] :
         std::vector<std::pair<int, int>>{{100, 256}, {500000, 128000}, {700, 700}, {256, 256}})
        EXPECT_EQ(SettingsRules::clampTokens(typed), stored);
}

TEST(SettingsRulesTests, modelEntriesAddTheStoredModelWhenItIsNotListed) {
    // The second model's name equals its id, so its label shows the id once instead of repeating
    // it in brackets. Its maximum of 500 lies below the stepper's first step.
    const std::vector<AnthropicModel> verified{{"claude-a", "Claude A", std::nullopt, 64000},
                                               {"claude-b", "claude-b", std::nullopt, 500}};
    using S = AudioSettingsRules::Entry<std::string>;
    EXPECT_EQ(SettingsRules::modelEntries(verified, "claude-a"),
              (std::vector<S>{{"claude-a", "Claude A (claude-a)"}, {"claude-b", "claude-b"}}));
    EXPECT_EQ(SettingsRules::modelEntries(verified, "gone").back(), (S{"gone", "gone (not available)"}));
    EXPECT_EQ(
        SettingsRules::missingModelNote("gone"),
        "The stored model \"gone\" is not in the list returned for this key. Pick one of the listed models.");
    EXPECT_EQ(SettingsRules::tokenStepperMaximum(verified, "claude-a"), 64000);
    // A model that is not listed has no known maximum, so the stepper falls back to 128000, the
    // same upper limit clampTokens keeps.
    EXPECT_EQ(SettingsRules::tokenStepperMaximum(verified, "gone"), 128000);
    // A model maximum under the stepper's first step leaves it on that step, without failing.
    EXPECT_EQ(SettingsRules::tokenStepperMaximum(verified, "claude-b"), 1000);
    // The first effort carries no value at all, which is how the choice "Model default" is told
    // apart from a named effort.
    EXPECT_FALSE(SettingsRules::efforts().front().value);
    EXPECT_EQ(SettingsRules::efforts().front().label, "Model default");
}

}  // namespace
}  // namespace kova
