/*
 * Checks how controls, mappings and whole profiles are turned into JSON and back, stored in files
 * and validated. Reading is strict: input that does not fit its field raises MIDIDecodingError, a
 * different format version raises MIDIMappingProfileError, and trouble with the file itself raises
 * a filesystem_error. Values that fit their field but make no musical sense are read without
 * complaint and left for validate() to report. The file tests work in temporary folders and write
 * a good file first where a later failure must be shown to leave it alone.
 */
#include "midi/MIDIDecodingError.h"
#include "midi/MIDIMappingProfile.h"
#include "MIDITestSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

using namespace kova;
using kova::test::mapping;
using Issue = MIDIMappingProfileIssue;
using IK = MIDIMappingProfileIssue::Kind;

namespace {

// Returns the file's raw text, so that two states of a file can be compared byte by byte. A file
// that cannot be opened gives an empty string.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(MIDIControlID, pitchBendHasNumberZeroAndNotesShareOneControl) {
    // A channel has a single pitch bend, so the constructor drops the 9. Otherwise two ids for the
    // same wheel would compare unequal and a mapping could miss its messages.
    EXPECT_EQ(MIDIControlID(MIDIControlID::Kind::pitchBend, 3, 9), MIDIControlID::pitchBend(3));
    EXPECT_EQ(MIDIControlID(MIDIControlID::Kind::pitchBend, 3, 9).number, 0);
    // Press and release must lead to the same mapping, so neither the kind of note message nor its
    // velocity is part of the id.
    EXPECT_EQ(MIDIControlID::fromMessage(MIDIMessage::noteOn(2, 40, 9)),
              MIDIControlID::fromMessage(MIDIMessage::noteOff(2, 40, 0)));
    EXPECT_EQ(MIDIControlID::fromMessage(MIDIMessage::programChange(0, 1)), std::nullopt);
    EXPECT_EQ(nlohmann::json(MIDIControlID::cc(1, 7)), nlohmann::json::parse(R"({"kind":"cc","channel":1,"number":7})"));
}

TEST(MIDIRelativeEncoding, stepsOfEachEncoding) {
    struct Row {
        MIDIRelativeEncoding e;
        int at0, at1, at63, at64, at65, at127;
    };
    // Two's complement subtracts 128 from 64 upwards, so 65 is -63. Signed bit takes bit 6 as the
    // sign and the lower six bits as the size, so 65 is -1 and 64 is a minus zero, which gives 0.
    // Binary offset subtracts 64 throughout, which makes 64 the resting value and 0 the largest
    // step down.
    for (auto r : {Row{MIDIRelativeEncoding::twosComplement, 0, 1, 63, -64, -63, -1},
                   Row{MIDIRelativeEncoding::signedBit, 0, 1, 63, 0, -1, -63},
                   Row{MIDIRelativeEncoding::binaryOffset, -64, -63, -1, 0, 1, 63}}) {
        EXPECT_EQ(delta(r.e, 0), r.at0);
        EXPECT_EQ(delta(r.e, 1), r.at1);
        EXPECT_EQ(delta(r.e, 63), r.at63);
        EXPECT_EQ(delta(r.e, 64), r.at64);
        EXPECT_EQ(delta(r.e, 65), r.at65);
        EXPECT_EQ(delta(r.e, 127), r.at127);
        EXPECT_EQ(delta(r.e, 0x80 | 1), r.at1) << "only the low 7 bits count";
    }
}

TEST(MIDIMapping, readsDefaultsAndWritesDeviceOnlyWhenSet) {
    const auto text = R"({"control":{"kind":"cc","channel":0,"number":7},"target":"deck.A.volume","mode":"absolute"})";
    const auto a = nlohmann::json::parse(text).get<MIDIMapping>();
    const auto b = nlohmann::json::parse(text).get<MIDIMapping>();
    // The text has no id, so each read makes a new one. Two reads of the same text are therefore
    // not equal as mappings.
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.deviceUniqueID, std::nullopt);
    EXPECT_EQ(a.relativeEncoding, MIDIRelativeEncoding::twosComplement);
    EXPECT_EQ(a.sensitivity, 1.0);
    EXPECT_EQ(a.minValue, 0.0);
    EXPECT_EQ(a.maxValue, 1.0);
    EXPECT_FALSE(a.invert);
    EXPECT_FALSE(a.softTakeover);
    // Null reads as missing.
    const auto c = nlohmann::json::parse(
                       R"({"control":{"kind":"note","channel":0,"number":1},"target":"t","mode":"toggle","deviceUniqueID":null})")
                       .get<MIDIMapping>();
    EXPECT_EQ(c.deviceUniqueID, std::nullopt);

    // An unset device leaves its key out instead of writing null.
    EXPECT_FALSE(nlohmann::json(a).contains("deviceUniqueID"));
    auto withDevice = a;
    withDevice.deviceUniqueID = -42;
    const nlohmann::json written = withDevice;
    ASSERT_TRUE(written.at("deviceUniqueID").is_number_integer());
    EXPECT_EQ(written.at("deviceUniqueID").get<int>(), -42);
    // The whole mapping is compared, so the id must survive the round trip too.
    EXPECT_EQ(written.get<MIDIMapping>(), withDevice);
}

TEST(MIDIMapping, strictReadsRefuseWhatDoesNotFit) {
    // The closing brace is missing so that a case can append further keys before it.
    const std::string base = R"("target":"deck.A.volume","mode":"absolute")";
    // Nothing is rounded, wrapped or converted to make it fit: 2.5 is no channel, 300 is too large
    // for an 8-bit field, 4294967296 is 2^32 and too large for 32 bits, and 1 is not accepted as
    // true. A kind has to be spelled as it is written, so "controlChange" fails where "cc" works.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"fractional channel", R"({"control":{"kind":"cc","channel":2.5,"number":7},)" + base + "}"},
        {"channel of 300", R"({"control":{"kind":"cc","channel":300,"number":7},)" + base + "}"},
        {"negative number", R"({"control":{"kind":"cc","channel":0,"number":-1},)" + base + "}"},
        {"case name as kind", R"({"control":{"kind":"controlChange","channel":0,"number":7},)" + base + "}"},
        {"unknown mode", R"({"control":{"kind":"cc","channel":0,"number":7},"target":"t","mode":"absolut"})"},
        {"unknown encoding",
         R"({"control":{"kind":"cc","channel":0,"number":7},)" + base + R"(,"relativeEncoding":"gray"})"},
        {"string sensitivity", R"({"control":{"kind":"cc","channel":0,"number":7},)" + base + R"(,"sensitivity":"1"})"},
        {"number as bool", R"({"control":{"kind":"cc","channel":0,"number":7},)" + base + R"(,"invert":1})"},
        {"device too large", R"({"control":{"kind":"cc","channel":0,"number":7},)" + base +
                                 R"(,"deviceUniqueID":4294967296})"},
        {"bad id", R"({"id":"not-a-uuid","control":{"kind":"cc","channel":0,"number":7},)" + base + "}"},
        {"missing target", R"({"control":{"kind":"cc","channel":0,"number":7},"mode":"absolute"})"},
        {"missing control", R"({"target":"t","mode":"absolute"})"},
        {"control not an object", R"({"control":7,"target":"t","mode":"absolute"})"},
    };
    // The texts are all well-formed JSON, so the error has to come from the conversion and not
    // from the parser.
    for (const auto& [name, text] : cases)
        EXPECT_THROW((void)nlohmann::json::parse(text).get<MIDIMapping>(), MIDIDecodingError) << name;
    // Channels 16-255 fit the field: they read, and validation reports them.
    EXPECT_EQ(nlohmann::json::parse(R"({"control":{"kind":"cc","channel":200,"number":7},)" + base + "}")
                  .get<MIDIMapping>()
                  .control.channel,
              200);
}

TEST(MIDIMappingProfile, writtenProfileReadsBackEqual) {
    MIDIMappingProfile p;
    p.name = "DDJ";
    p.controllerNameHint = "Pioneer DDJ-400";
    // The fields set here and below differ from their defaults, because a field lost on the way
    // would otherwise come back as its default and the profiles would still be equal.
    auto m1 = mapping(MIDIControlID::cc(0, 7), "deck.A.volume");
    m1.deviceUniqueID = 123456;
    m1.softTakeover = true;
    m1.minValue = 0.25;
    auto m2 = mapping(MIDIControlID::cc(1, 16), "deck.B.jog", MIDIMappingMode::relative);
    m2.relativeEncoding = MIDIRelativeEncoding::binaryOffset;
    m2.sensitivity = -0.5;
    m2.invert = true;
    p.mappings = {m1, m2, mapping(MIDIControlID::pitchBend(2), "deck.A.tempo")};
    const auto json = p.jsonData();
    EXPECT_EQ(MIDIMappingProfile::fromJSONData(json), p);
    // Sorted keys, pretty printed.
    EXPECT_LT(json.find("\"controllerNameHint\""), json.find("\"formatVersion\""));
    EXPECT_LT(json.find("\"mappings\""), json.find("\"name\": \"DDJ\""));
    EXPECT_NE(json.find('\n'), std::string::npos);

    kova::test::TempDir dir;
    const auto file = dir / "DDJ.kovamidi";
    p.write(file);
    EXPECT_EQ(MIDIMappingProfile::fromFile(file), p);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary file left";
}

TEST(MIDIMappingProfile, onlyNameReadsWithDefaultsAndVersionsAreChecked) {
    // The name is the only required key. As with mappings, a missing id is made anew on each read.
    const auto a = MIDIMappingProfile::fromJSONData(R"({"name":"X"})");
    const auto b = MIDIMappingProfile::fromJSONData(R"({"name":"X"})");
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.controllerNameHint, "");
    EXPECT_TRUE(a.mappings.empty());
    EXPECT_EQ(a.formatVersion, 1);
    EXPECT_THROW(MIDIMappingProfile::fromJSONData(R"({"mappings":[]})"), MIDIDecodingError);
    // The closing brace is missing. The JSON library's own parse error must not get out; callers
    // see the same error type as for a wrong field.
    EXPECT_THROW(MIDIMappingProfile::fromJSONData(R"({"name":"X")"), MIDIDecodingError);
    EXPECT_THROW(MIDIMappingProfile::fromJSONData(R"({"name":"X","formatVersion":1.5})"), MIDIDecodingError);
    EXPECT_THROW(MIDIMappingProfile::fromJSONData(R"({"name":"X","mappings":{}})"), MIDIDecodingError);
    // One bad mapping refuses the whole profile.
    EXPECT_THROW(MIDIMappingProfile::fromJSONData(
                     R"({"name":"X","mappings":[{"control":{"kind":"cc","channel":0,"number":7},"target":"t","mode":"x"}]})"),
                 MIDIDecodingError);
    // One version on either side of 1, so both an older and a newer number are refused.
    for (int version : {0, 2}) {
        try {
            // The separate error type carries the number that was found, so a caller can tell a
            // foreign format from a damaged file.
            MIDIMappingProfile::fromJSONData(R"({"name":"X","formatVersion":)" + std::to_string(version) + "}");
            ADD_FAILURE() << version;
        } catch (const MIDIMappingProfileError& e) {
            EXPECT_EQ(e.version(), version);
        }
    }
    // A hundred brackets are opened and never closed. This too must end as an ordinary decoding
    // error.
    std::string deep(100, '[');
    EXPECT_THROW(MIDIMappingProfile::fromJSONData(R"({"name":"X","mappings":)" + deep), MIDIDecodingError);
}

TEST(MIDIMappingProfile, nonFiniteNumberRefusesToWriteAndKeepsTheOldFile) {
    kova::test::TempDir dir;
    const auto file = dir / "P.kovamidi";
    MIDIMappingProfile good;
    good.name = "P";
    // A good file has to exist first, as the checks below show that a failed write leaves it
    // untouched.
    good.write(file);
    const auto before = slurp(file);
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        auto p = good;
        p.mappings = {mapping(MIDIControlID::cc(0, 1), "t"), mapping(MIDIControlID::cc(0, 2), "u")};
        // Only the second mapping is bad, so a check that stopped at the first would miss it. JSON
        // has no form for NaN or infinity and the library would write null in its place, losing
        // the number without notice, so writing is refused instead.
        p.mappings[1].maxValue = bad;
        EXPECT_THROW((void)p.jsonData(), MIDIDecodingError);
        EXPECT_THROW(p.write(file), MIDIDecodingError);
        EXPECT_EQ(slurp(file), before);
    }
    auto badText = good;
    // The bytes FF and FE never occur in valid UTF-8, so this text cannot be stored as JSON.
    badText.controllerNameHint = "Pad \xFF\xFE";
    EXPECT_THROW(badText.write(file), MIDIDecodingError);
    EXPECT_EQ(slurp(file), before);
    // The missing folder is not created. Failures of the file system keep their own error type,
    // apart from those about content.
    EXPECT_THROW(good.write(dir / "missing-folder" / "P.kovamidi"), std::filesystem::filesystem_error);
    EXPECT_THROW(MIDIMappingProfile::fromFile(dir / "absent.kovamidi"), std::filesystem::filesystem_error);
}

TEST(MIDIMappingProfile, validateReportsInItsOrder) {
    auto dup = UUID::random();
    // This one mapping earns two issues: a note cannot be relative, and a sensitivity of 0 would
    // never move anything.
    auto relNote = mapping(MIDIControlID::note(0, 1), "deck.A.cue", MIDIMappingMode::relative);
    relNote.sensitivity = 0;
    auto relNeg = mapping(MIDIControlID::cc(0, 2), "deck.A.jog", MIDIMappingMode::relative);
    // A negative sensitivity only reverses the direction and is accepted, so this mapping is
    // absent from the expected list.
    relNeg.sensitivity = -1;
    // Channels run from 0 to 15, so 16 is invalid. The target holds only white space and counts as
    // empty; that issue comes before the one about the control.
    auto blank = mapping(MIDIControlID::cc(16, 3), " \n", MIDIMappingMode::absolute);
    // A no-break space, a line separator and an ideographic space are blank as well, so a test for
    // ASCII white space alone would let this target through.
    auto unicodeBlank = mapping(MIDIControlID::cc(2, 9), "\u00A0\u2028\u3000\t", MIDIMappingMode::absolute);
    auto range = mapping(MIDIControlID::cc(0, 4), "x");
    range.minValue = 0.5;
    range.maxValue = 1.5;
    // A reversed range is allowed as long as both ends lie within 0 and 1; the range above fails
    // because of its 1.5.
    auto reversed = mapping(MIDIControlID::cc(0, 5), "y");
    reversed.minValue = 1.0;
    reversed.maxValue = 0.0;
    auto bendTrigger = mapping(MIDIControlID::pitchBend(0), "z", MIDIMappingMode::trigger);
    auto bigNumber = mapping(MIDIControlID::note(0, 200), "n", MIDIMappingMode::momentary);
    auto fader1 = mapping(MIDIControlID::cc(0, 7), "a");
    auto fader2 = mapping(MIDIControlID::cc(0, 7), "b");
    auto fader3 = mapping(MIDIControlID::cc(0, 7), "c");
    fader3.deviceUniqueID = 5;  // another scope: no clash
    auto idA = mapping(MIDIControlID::cc(1, 1), "i1");
    auto idB = mapping(MIDIControlID::cc(1, 2), "i2");
    auto idC = mapping(MIDIControlID::cc(1, 3), "i3");
    // Three mappings share one id, yet a single issue is expected for them.
    idA.id = idB.id = idC.id = dup;

    MIDIMappingProfile p;
    p.name = "V";
    p.formatVersion = 3;
    p.mappings = {relNote, relNeg, blank, unicodeBlank, range, reversed, fader1, bendTrigger, idA, idB, idC, fader2, fader3, bigNumber};
    // The format version comes first, then the issues of the mappings in list order. Clashing
    // controls come last, after bigNumber, although both faders stand before it in the list. That
    // issue names the two mappings together, in their list order.
    const std::vector<Issue> expected = {
        [] { Issue i; i.kind = IK::unsupportedFormatVersion; i.formatVersion = 3; return i; }(),
        Issue::forMapping(IK::incompatibleMode, relNote.id),
        Issue::forMapping(IK::invalidSensitivity, relNote.id),
        Issue::forMapping(IK::emptyTarget, blank.id),
        Issue::forMapping(IK::invalidControl, blank.id),
        Issue::forMapping(IK::emptyTarget, unicodeBlank.id),
        Issue::forMapping(IK::invalidRange, range.id),
        Issue::forMapping(IK::incompatibleMode, bendTrigger.id),
        Issue::forMapping(IK::duplicateMappingID, dup),
        Issue::forMapping(IK::invalidControl, bigNumber.id),
        [&] {
            Issue i;
            i.kind = IK::duplicateControl;
            i.control = MIDIControlID::cc(0, 7);
            i.mappingIDs = {fader1.id, fader2.id};
            return i;
        }(),
    };
    EXPECT_EQ(p.validate(), expected);

    MIDIMappingProfile sound;
    // Gathers the unusual but permitted settings: a negative sensitivity, a reversed range and a
    // device limit.
    sound.mappings = {relNeg, reversed, fader3};
    EXPECT_TRUE(sound.validate().empty());
}

// Only a regular file is read: a FIFO would wait for a writer forever, /dev/zero never ends and
// a folder cannot be read; each is refused at once with a file-system error.
TEST(MIDIMappingProfile, fromFileRefusesWhatIsNotARegularFile) {
    kova::test::TempDir dir;
    const auto fifo = dir / "fifo.kovamidi";
    // Stops the test at once if the FIFO cannot be made, since its case would then prove nothing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    std::filesystem::create_directories(dir / "folder.kovamidi");
    for (const std::filesystem::path& path : {fifo, dir / "folder.kovamidi", std::filesystem::path("/dev/zero")}) {
        SCOPED_TRACE(path.string());
        EXPECT_THROW(MIDIMappingProfile::fromFile(path), std::filesystem::filesystem_error);
    }
    // A flat list of many empty objects is no nesting at all; it is read as the JSON it is.
    std::string many = R"({"name":"Flat","unknown":[)";
    // 100,000 objects side by side never go more than a few levels deep. A depth count that forgot
    // to go down at each closing brace would refuse this text. The key "unknown" is skipped
    // without an error.
    for (int i = 0; i < 100'000; ++i) many += i == 0 ? "{}" : ",{}";
    many += "]}";
    EXPECT_EQ(MIDIMappingProfile::fromJSONData(many).name, "Flat");
}
