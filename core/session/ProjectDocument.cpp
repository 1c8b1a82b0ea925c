/*
 * Converts a project held in memory to JSON text and back, and reports what goes wrong as a
 * ProjectError. Writing first counts the entries of the lists, then builds a JSON tree from
 * per-part helpers and dumps it. Reading checks size and nesting on the raw text, parses it,
 * settles the format version and only then fills a fresh document field by field. The reading
 * helpers hand a path such as decks[2].hotcues[0] down with the value, so that a refusal can name
 * its place. The functions keep no state of their own, and a failure leaves by exception, so the
 * caller gets a whole document or none.
 */
#include "session/ProjectDocument.h"

#include <array>
#include <cstdio>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "library/LibraryJSON.h"
#include "midi/MIDIDecodingError.h"

namespace kova {

namespace {

using json = nlohmann::json;

// There is no default case, so a compiler that warns about unhandled enumerators points here when
// a Kind is added. The factories leave version at 0 for unreadable and io, and text empty for
// newerFormat, so each case uses only what its kind carries.
std::string describeProjectError(ProjectError::Kind kind, const std::string& text, std::int64_t version) {
    switch (kind) {
        case ProjectError::Kind::unreadable: return "The project could not be read: " + text;
        case ProjectError::Kind::newerFormat:
            return "This project was saved by a newer version of KOVA DJ (format " + std::to_string(version) + ").";
        case ProjectError::Kind::io: return "The project could not be saved: " + text;
    }
    // Reached only if kind holds a value outside the enumerators.
    return text;
}

// ---- Writing

double finite(double value, const std::string& field) {
    // nlohmann dumps NaN and infinity as null instead of failing. Read back, a null position would
    // be refused, while a null hot cue or loop point would quietly pass for an unset one. The
    // value is therefore stopped here, where the field's name is still at hand.
    if (!std::isfinite(value)) throw ProjectError::io(field + " is not a finite number");
    return value;
}

// Shares its name with the reader further down; this overload is picked because the argument is a
// std::map and not a json. Starting from json::object() makes an empty map come out as {}: a
// default json is null, which the reader refuses.
json numberMap(const std::map<std::string, double>& values, const std::string& field) {
    json out = json::object();
    for (const auto& [key, value] : values) out[key] = finite(value, field + "." + key);
    return out;
}

json deckJSON(const ProjectDeck& d, const std::string& at) {
    json j = json::object();
    // An unset optional leaves its key out instead of writing null, and readDeck takes the missing
    // key as unset again.
    if (d.trackPath) j["trackPath"] = *d.trackPath;
    if (d.trackTitle) j["trackTitle"] = *d.trackTitle;
    if (d.bookmark) j["bookmark"] = ProjectJSON::base64(*d.bookmark);
    j["position"] = finite(d.position, at + ".position");
    j["cuePoint"] = finite(d.cuePoint, at + ".cuePoint");
    json hotcues = json::array();
    for (std::size_t i = 0; i < d.hotcues.size(); ++i) {
        // An empty slot is written as null to hold its place: a cue at 1.5, none, and one at 8
        // become [1.5, null, 8.0], so the third cue is still the third after reading.
        if (d.hotcues[i]) hotcues.push_back(finite(*d.hotcues[i], at + ".hotcues[" + std::to_string(i) + "]"));
        else hotcues.push_back(nullptr);
    }
    j["hotcues"] = std::move(hotcues);
    if (d.loopStart) j["loopStart"] = finite(*d.loopStart, at + ".loopStart");
    if (d.loopEnd) j["loopEnd"] = finite(*d.loopEnd, at + ".loopEnd");
    j["rate"] = finite(d.rate, at + ".rate");
    j["keylock"] = d.keylock;
    j["keyShift"] = finite(d.keyShift, at + ".keyShift");
    j["sync"] = d.sync;
    j["quantize"] = d.quantize;
    j["values"] = numberMap(d.values, at + ".values");
    return j;
}

json rackJSON(const EffectChain& chain, const std::string& at) {
    // The return below hands the chain to its own JSON conversion, which bypasses finite(), so the
    // floats are checked beforehand. The values of a slot share one path without an index: a bad
    // one in the second slot of the first rack is reported as racks[0].slots[1].values.
    for (std::size_t s = 0; s < chain.slots.size(); ++s) {
        const std::string slot = at + ".slots[" + std::to_string(s) + "]";
        finite(chain.slots[s].mix, slot + ".mix");
        for (float v : chain.slots[s].values) finite(v, slot + ".values");
    }
    return chain;
}

// ---- Reading

[[noreturn]] void fail(const std::string& path, const std::string& problem) {
    // A bad rate in the first deck ends up as "The project could not be read: decks[0].rate:
    // expected a number". Because the function is [[noreturn]], callers may use a value right
    // after its check, and may end in this call without a return.
    throw ProjectError::unreadable(path + ": " + problem);
}

std::string child(const std::string& path, std::string_view key) {
    // The root has the empty path, so its keys stand alone: "" and mixer give mixer, while
    // decks[0] and rate give decks[0].rate.
    return path.empty() ? std::string(key) : path + "." + std::string(key);
}

std::string index(const std::string& path, std::size_t i) { return path + "[" + std::to_string(i) + "]"; }

const json& object(const json& j, const std::string& path) {
    if (!j.is_object()) fail(path.empty() ? "the document" : path, "expected an object");
    return j;
}

// The result is a reference into o, so the parsed tree must outlive it. A key that is present but
// null passes here and is left to the caller's type check.
const json& required(const json& o, const char* key, const std::string& path) {
    const auto it = o.find(key);
    if (it == o.end()) fail(child(path, key), "required key is missing");
    return *it;
}

// Present and not null; a null optional reads as absent, as the coder of the format does.
const json* optional(const json& o, const char* key) {
    const auto it = o.find(key);
    if (it == o.end() || it->is_null()) return nullptr;
    return &*it;
}

std::string string(const json& v, const std::string& path) {
    // The type is tested before get, so that a mismatch surfaces as a ProjectError with its path
    // and not as nlohmann's own type_error.
    if (!v.is_string()) fail(path, "expected a string");
    return v.get<std::string>();
}

bool boolean(const json& v, const std::string& path) {
    if (!v.is_boolean()) fail(path, "expected a boolean");
    return v.get<bool>();
}

// Any JSON number, integers included; never a non-finite one.
double number(const json& v, const std::string& path) {
    if (!v.is_number()) fail(path, "expected a number");
    const double d = v.get<double>();
    if (!std::isfinite(d)) fail(path, "the number is not finite");
    return d;
}

// A whole number that fits an int: 2.5 and 1e3 written as a double are not integers.
std::int64_t integer(const json& v, const std::string& path, std::int64_t min = std::numeric_limits<int>::min()) {
    if (!v.is_number_integer()) fail(path, "expected an integer");
    // Large unsigned values are refused before the conversion to a signed type, where they would
    // wrap: 18446744073709551615 would become -1, which a minimum of -1 accepts.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<int>::max()))
        fail(path, "the integer is out of range");
    const std::int64_t i = v.get<std::int64_t>();
    if (i < min || i > std::numeric_limits<int>::max()) fail(path, "the integer is out of range");
    return i;
}

// A list or map of at most `bound` entries: counted before any entry is read, so a document of
// a million scripts is refused in the time it takes to parse it.
const json& bounded(const json& v, std::size_t bound, const std::string& path) {
    // The caller must have checked the type first: nlohmann's size() is 1 for a string or number
    // and 0 for null, so a wrong type would slip under the bound. A count equal to the bound is
    // accepted.
    if (v.size() > bound)
        fail(path, "holds " + std::to_string(v.size()) + " entries, more than the " + std::to_string(bound) +
                       " a project may hold");
    return v;
}

const json& array(const json& v, const std::string& path, std::size_t bound) {
    if (!v.is_array()) fail(path, "expected an array");
    return bounded(v, bound, path);
}

std::map<std::string, double> numberMap(const json& v, const std::string& path) {
    // Only the count and the values are checked. Any key is accepted here, including ones the
    // application may not know.
    object(v, path);
    bounded(v, ProjectJSON::maxParameterValues, path);
    std::map<std::string, double> out;
    for (const auto& [key, value] : v.items()) out[key] = number(value, child(path, key));
    return out;
}

std::vector<std::string> strings(const json& v, const std::string& path) {
    array(v, path, ProjectJSON::maxListedNames);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < v.size(); ++i) out.push_back(string(v[i], index(path, i)));
    return out;
}

ProjectDeck readDeck(const json& j, const std::string& path) {
    object(j, path);
    ProjectDeck d;
    if (auto v = optional(j, "trackPath")) d.trackPath = string(*v, child(path, "trackPath"));
    if (auto v = optional(j, "trackTitle")) d.trackTitle = string(*v, child(path, "trackTitle"));
    if (auto v = optional(j, "bookmark")) {
        // The test is on the optional, not on the bytes: only text that fails to decode is
        // refused, and an empty result still counts as a bookmark.
        auto bytes = ProjectJSON::fromBase64(string(*v, child(path, "bookmark")));
        if (!bytes) fail(child(path, "bookmark"), "expected Base64 data");
        d.bookmark = std::move(*bytes);
    }
    d.position = number(required(j, "position", path), child(path, "position"));
    d.cuePoint = number(required(j, "cuePoint", path), child(path, "cuePoint"));
    const std::string cuesPath = child(path, "hotcues");
    const json& cues = array(required(j, "hotcues", path), cuesPath, ProjectJSON::maxHotcues);
    // One slot is pushed per entry, null included, so indexes match the file. A short list is not
    // padded: [null, 4] gives two slots.
    for (std::size_t i = 0; i < cues.size(); ++i) {
        if (cues[i].is_null()) d.hotcues.push_back(std::nullopt);
        else d.hotcues.push_back(number(cues[i], index(cuesPath, i)));
    }
    if (auto v = optional(j, "loopStart")) d.loopStart = number(*v, child(path, "loopStart"));
    if (auto v = optional(j, "loopEnd")) d.loopEnd = number(*v, child(path, "loopEnd"));
    d.rate = number(required(j, "rate", path), child(path, "rate"));
    d.keylock = boolean(required(j, "keylock", path), child(path, "keylock"));
    d.keyShift = number(required(j, "keyShift", path), child(path, "keyShift"));
    d.sync = boolean(required(j, "sync", path), child(path, "sync"));
    d.quantize = boolean(required(j, "quantize", path), child(path, "quantize"));
    d.values = numberMap(required(j, "values", path), child(path, "values"));
    return d;
}

EffectChain readRack(const json& j, const std::string& path) {
    object(j, path);
    // Checked here first: the engine's reader takes any number and narrows it to float.
    string(required(j, "name", path), child(path, "name"));
    const std::string slotsPath = child(path, "slots");
    const json& slots = array(required(j, "slots", path), slotsPath, ProjectJSON::maxRackSlots);
    // These reads are checks only. Their results are dropped, and the chain is built from j in one
    // go after every slot has passed.
    for (std::size_t s = 0; s < slots.size(); ++s) {
        const std::string slot = index(slotsPath, s);
        object(slots[s], slot);
        string(required(slots[s], "kind", slot), child(slot, "kind"));
        boolean(required(slots[s], "enabled", slot), child(slot, "enabled"));
        const double mix = number(required(slots[s], "mix", slot), child(slot, "mix"));
        // number() only proves that the value is finite as a double. 1e39 passes it but becomes
        // infinity as a float, whose largest value is about 3.4e38.
        if (!std::isfinite(static_cast<float>(mix))) fail(child(slot, "mix"), "the number is out of range");
        const std::string valuesPath = child(slot, "values");
        const json& values = array(required(slots[s], "values", slot), valuesPath, ProjectJSON::maxSlotValues);
        for (std::size_t i = 0; i < values.size(); ++i) {
            const double v = number(values[i], index(valuesPath, i));
            if (!std::isfinite(static_cast<float>(v))) fail(index(valuesPath, i), "the number is out of range");
        }
    }
    try {
        // If the conversion still objects with a JSON exception, it is rethrown with the rack's
        // path, so that callers of decode need to handle only ProjectError for it.
        return j.get<EffectChain>();
    } catch (const json::exception& e) {
        fail(path, e.what());
    }
}

json parse(std::string_view data) {
    // The order matters: length first (16u << 20 is 16,777,216 bytes, and exactly that many still
    // pass), then nesting on the raw text, and only then the parser, so neither an oversized nor
    // an overly deep document gets a tree built for it.
    if (data.size() > ProjectJSON::maxDocumentBytes) throw ProjectError::unreadable("project.json is too large");
    if (libraryjson::nestsDeeperThan(data, ProjectJSON::maxDepth))
        throw ProjectError::unreadable("project.json is nested too deeply");
    try {
        return json::parse(data.begin(), data.end());
    } catch (const json::exception&) {
        throw ProjectError::unreadable("project.json is not valid");
    }
}

}  // namespace

// description_ is declared last in the class and so initialised last, which lets it be built from
// the other members. It must use text_ and not the parameter text, which has been moved from by
// then. Building it here leaves what() nothing to do that could throw.
ProjectError::ProjectError(Kind kind, std::string text, std::int64_t version)
    : kind_(kind), text_(std::move(text)), version_(version),
      description_(describeProjectError(kind_, text_, version_)) {}

namespace ProjectJSON {

std::string encode(const ProjectDocument& d) {
    // A document the reader would refuse is not written either.
    const auto within = [](std::size_t count, std::size_t bound, const std::string& field) {
        // Throws io where the reader's bounded() throws unreadable, since here it is the saving
        // that fails. With a bound of 16, 16 decks are written and 17 are refused.
        if (count > bound)
            throw ProjectError::io(field + " holds " + std::to_string(count) + " entries, more than the " +
                                   std::to_string(bound) + " a project may hold");
    };
    // Everything is counted before any JSON is built, so an oversized project fails early. A new
    // list in the document needs its bound both here and in decode.
    within(d.decks.size(), ProjectJSON::maxDecks, "decks");
    within(d.mixer.size(), ProjectJSON::maxParameterValues, "mixer");
    within(d.racks.size(), ProjectJSON::maxRacks, "racks");
    within(d.scripts.size(), ProjectJSON::maxScripts, "scripts");
    within(d.autoDJQueue.size(), ProjectJSON::maxListedNames, "autoDJQueue");
    within(d.recordings.size(), ProjectJSON::maxListedNames, "recordings");
    for (std::size_t i = 0; i < d.decks.size(); ++i) {
        within(d.decks[i].hotcues.size(), ProjectJSON::maxHotcues, index("decks", i) + ".hotcues");
        within(d.decks[i].values.size(), ProjectJSON::maxParameterValues, index("decks", i) + ".values");
    }
    for (std::size_t i = 0; i < d.racks.size(); ++i) {
        within(d.racks[i].slots.size(), ProjectJSON::maxRackSlots, index("racks", i) + ".slots");
        for (std::size_t s = 0; s < d.racks[i].slots.size(); ++s)
            within(d.racks[i].slots[s].values.size(), ProjectJSON::maxSlotValues,
                   index(index("racks", i) + ".slots", s) + ".values");
    }
    if (d.midiProfile) within(d.midiProfile->mappings.size(), MIDIMappingProfile::maxMappings, "midiProfile.mappings");
    json j = json::object();
    j["formatVersion"] = d.formatVersion;
    j["languageVersion"] = d.languageVersion;
    j["name"] = d.name;
    j["notes"] = d.notes;
    // Fractions of a second are lost here, so a document saved with a time such as 14:07:09.5 does
    // not compare equal to itself after being read back.
    j["savedAt"] = formatDate(d.savedAt);
    json decks = json::array();
    for (std::size_t i = 0; i < d.decks.size(); ++i) decks.push_back(deckJSON(d.decks[i], index("decks", i)));
    j["decks"] = std::move(decks);
    j["mixer"] = numberMap(d.mixer, "mixer");
    j["crossfaderCurve"] = d.crossfaderCurve;
    json racks = json::array();
    for (std::size_t i = 0; i < d.racks.size(); ++i) racks.push_back(rackJSON(d.racks[i], index("racks", i)));
    j["racks"] = std::move(racks);
    j["masterLeft"] = d.masterLeft;
    j["masterRight"] = d.masterRight;
    j["cueLeft"] = d.cueLeft;
    j["cueRight"] = d.cueRight;
    j["splitCue"] = d.splitCue;
    try {
        // Parentheses rather than braces: with some compilers json{x} wraps x in a one-element
        // array.
        j["autoDJ"] = json(d.autoDJ);
    } catch (const json::exception&) {
        throw ProjectError::io("autoDJ.maxTempoChange is not a finite number");
    }
    j["autoDJQueue"] = d.autoDJQueue;
    json scripts = json::array();
    // nlohmann turns a braced list into an object when each element is a pair starting with a
    // string, so this gives {"name": ..., "source": ...} and not nested arrays.
    for (const auto& s : d.scripts) scripts.push_back(json{{"name", s.name}, {"source", s.source}});
    j["scripts"] = std::move(scripts);
    if (d.midiProfile) {
        try {
            // The profile delivers finished text. It is parsed again so that it is embedded as an
            // object and not as one long quoted string.
            j["midiProfile"] = json::parse(d.midiProfile->jsonData());
        } catch (const MIDIDecodingError& e) {
            throw ProjectError::io(std::string("midiProfile: ") + e.what());
        }
    }
    j["recordings"] = d.recordings;
    // Strings go into the tree unchecked; dump is what validates their UTF-8 and throws. The field
    // is no longer known at that point, so the message speaks of the project as a whole.
    try {
        // nlohmann objects are std::maps: every object comes out with its keys sorted.
        return j.dump(2);
    } catch (const json::exception&) {
        throw ProjectError::io("the project holds text that is not valid UTF-8");
    }
}

ProjectDocument decode(std::string_view data) {
    // The tree is kept in a local because decks, racks, scripts and the other references below
    // point into it.
    const json j = parse(data);
    if (!j.is_object()) throw ProjectError::unreadable("project.json is not valid");
    const auto version = j.find("formatVersion");
    if (version == j.end() || !version->is_number_integer()) throw ProjectError::unreadable("project.json is not valid");
    // Keeps the signed conversion below from wrapping. A number this large is reported as invalid,
    // not as a newer format.
    if (version->is_number_unsigned() && version->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        throw ProjectError::unreadable("project.json is not valid");
    const std::int64_t format = version->get<std::int64_t>();
    // Decided before any other key is looked at: a later format may have different keys, and the
    // user should hear that the project is newer, not that a key is missing.
    if (format > ProjectDocument::currentFormat) throw ProjectError::newerFormat(format);
    // Versions count from 1: anything below was never written by any build.
    if (format < 1) throw ProjectError::unreadable("project.json is not valid");

    ProjectDocument d;
    // The cast cannot lose anything, since format now lies between 1 and currentFormat.
    d.formatVersion = static_cast<int>(format);
    d.languageVersion = string(required(j, "languageVersion", ""), "languageVersion");
    d.name = string(required(j, "name", ""), "name");
    d.notes = string(required(j, "notes", ""), "notes");
    const auto saved = parseDate(string(required(j, "savedAt", ""), "savedAt"));
    if (!saved) fail("savedAt", "expected an ISO 8601 date");
    d.savedAt = *saved;
    const json& decks = array(required(j, "decks", ""), "decks", ProjectJSON::maxDecks);
    d.decks.clear();
    for (std::size_t i = 0; i < decks.size(); ++i) d.decks.push_back(readDeck(decks[i], index("decks", i)));
    d.mixer = numberMap(required(j, "mixer", ""), "mixer");
    d.crossfaderCurve = string(required(j, "crossfaderCurve", ""), "crossfaderCurve");
    const json& racks = array(required(j, "racks", ""), "racks", ProjectJSON::maxRacks);
    for (std::size_t i = 0; i < racks.size(); ++i) d.racks.push_back(readRack(racks[i], index("racks", i)));
    // -1 is the lowest index accepted, and -2 is refused. integer() has already limited the value
    // to the range of int, so the cast is exact.
    d.masterLeft = static_cast<int>(integer(required(j, "masterLeft", ""), "masterLeft", -1));
    d.masterRight = static_cast<int>(integer(required(j, "masterRight", ""), "masterRight", -1));
    d.cueLeft = static_cast<int>(integer(required(j, "cueLeft", ""), "cueLeft", -1));
    d.cueRight = static_cast<int>(integer(required(j, "cueRight", ""), "cueRight", -1));
    d.splitCue = boolean(required(j, "splitCue", ""), "splitCue");
    try {
        // A missing key throws ProjectError, which is not a json::exception, so it passes this
        // catch and keeps its own message.
        d.autoDJ = required(j, "autoDJ", "").get<AutoDJSettings>();
    } catch (const json::exception& e) {
        fail("autoDJ", e.what());
    }
    // Checked after the conversion because this number does not come through number().
    if (!std::isfinite(d.autoDJ.maxTempoChange)) fail("autoDJ.maxTempoChange", "the number is not finite");
    d.autoDJQueue = strings(required(j, "autoDJQueue", ""), "autoDJQueue");
    const json& scripts = array(required(j, "scripts", ""), "scripts", ProjectJSON::maxScripts);
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        const std::string at = index("scripts", i);
        object(scripts[i], at);
        d.scripts.push_back({string(required(scripts[i], "name", at), child(at, "name")),
                             string(required(scripts[i], "source", at), child(at, "source"))});
    }
    if (auto v = optional(j, "midiProfile")) {
        object(*v, "midiProfile");
        // Counted before the profile is dumped and read again. If mappings is something other than
        // an array, judging it is left to the profile reader.
        if (const json* mappings = optional(*v, "mappings"); mappings && mappings->is_array())
            bounded(*mappings, MIDIMappingProfile::maxMappings, "midiProfile.mappings");
        try {
            // The profile reader takes text, so this part of the tree is dumped again. The parser
            // has already refused invalid UTF-8, so dump does not fail on it.
            d.midiProfile = MIDIMappingProfile::fromJSONData(v->dump());
        } catch (const MIDIDecodingError& e) {
            fail("midiProfile", e.what());
        } catch (const MIDIMappingProfileError& e) {
            fail("midiProfile", e.what());
        }
    }
    d.recordings = strings(required(j, "recordings", ""), "recordings");
    return d;
}

std::string formatDate(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // floor rounds towards the past, also before 1970: half a second before the epoch becomes
    // 1969-12-31T23:59:59Z. Truncating towards zero would give 1970-01-01 instead, and for days it
    // would make the time of day negative.
    const auto seconds = floor<std::chrono::seconds>(time);
    const auto days = floor<std::chrono::days>(seconds);
    const year_month_day ymd{days};
    const hh_mm_ss hms{seconds - days};
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return buffer;
}

std::optional<std::chrono::system_clock::time_point> parseDate(std::string_view text) {
    using namespace std::chrono;
    // Reads exactly count ASCII digits, so signs and spaces are refused; the length is checked
    // before any character is touched. For 2024-03-05, digits(5, 2, mo) sets mo to 3.
    auto digits = [&](std::size_t at, std::size_t count, int& out) {
        if (at + count > text.size()) return false;
        out = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            out = out * 10 + (text[i] - '0');
        }
        return true;
    };
    auto is = [&](std::size_t at, char c) { return at < text.size() && text[at] == c; };
    int y, mo, d, h, mi, s;
    if (!digits(0, 4, y) || !is(4, '-') || !digits(5, 2, mo) || !is(7, '-') || !digits(8, 2, d) || !is(10, 'T') ||
        !digits(11, 2, h) || !is(13, ':') || !digits(14, 2, mi) || !is(16, ':') || !digits(17, 2, s))
        return std::nullopt;
    int offsetMinutes = 0;
    // The exact length rules out anything extra, such as fractional seconds. The branch for Z is
    // empty because the offset stays 0.
    if (text.size() == 20 && text[19] == 'Z') {
    } else if (text.size() == 25 && (text[19] == '+' || text[19] == '-') && is(22, ':')) {
        int oh, om;
        if (!digits(20, 2, oh) || !digits(23, 2, om) || oh > 23 || om > 59) return std::nullopt;
        // The offset is subtracted at the end to reach UTC: 14:07:09+01:00 gives 60 and becomes
        // 13:07:09, while -05:30 gives -330 and so moves the time forward.
        offsetMinutes = (oh * 60 + om) * (text[19] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // ok() refuses dates that do not exist, such as 2023-02-29. Hour 24 and a leap second written
    // as 60 are refused too, instead of rolling over into the next day or minute.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
    return sys_days{ymd} + hours{h} + minutes{mi} + seconds{s} - minutes{offsetMinutes};
}

std::string base64(const std::vector<std::uint8_t>& bytes) { return libraryjson::base64(bytes); }

std::optional<std::vector<std::uint8_t>> fromBase64(std::string_view text) { return libraryjson::fromBase64(text); }

}  // namespace ProjectJSON

}  // namespace kova
