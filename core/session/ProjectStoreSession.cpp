#include "session/ProjectStore.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "files/NameRule.h"
#include "library/LibraryStore.h"
#include "library/ScriptFileFormat.h"
#include "media/MediaImporter.h"
#include "media/MediaText.h"
#include "script/values/ScriptLanguage.h"
#include "script/values/ScriptSchema.h"
#include "session/AutomationHost.h"
#include "session/DJSession.h"

namespace kova::ProjectStore {

namespace fs = std::filesystem;

namespace {

// Deck parameters stored in their own fields, or not at all.
constexpr std::array<std::string_view, 7> notInDeckValues = {"rate", "bpm", "keyShift", "keylock",
                                                             "sync", "quantize", "reverse"};

// A parameter value as the number it is stored as; nothing for text, decks and the like.
std::optional<double> storedNumber(const std::optional<Value>& value) {
    if (!value) return std::nullopt;
    switch (value->kind()) {
        case Value::Kind::number: return value->numberValue();
        case Value::Kind::gain: return value->gainValue();
        case Value::Kind::frequency: return value->frequencyValue();
        case Value::Kind::duration: return value->durationValue()->value;
        case Value::Kind::bool_: return *value->boolValue() ? 1.0 : 0.0;
        case Value::Kind::string:
        case Value::Kind::deck:
        case Value::Kind::array:
        case Value::Kind::void_: return std::nullopt;
    }
    return std::nullopt;
}

// The stored number back as the parameter's value: gain, frequency (decks only), on/off from
// 0.5 up, a plain number otherwise.
Value restoredValue(const ParamDef& def, double number, bool frequencies) {
    switch (def.type.kind()) {
        case ScriptType::Kind::gain: return Value::gain(number);
        case ScriptType::Kind::bool_: return Value::boolean(number >= 0.5);
        case ScriptType::Kind::frequency:
            if (frequencies) return Value::frequency(number);
            return Value::number(number);
        case ScriptType::Kind::number:
        case ScriptType::Kind::duration:
        case ScriptType::Kind::string:
        case ScriptType::Kind::deck:
        case ScriptType::Kind::void_:
        case ScriptType::Kind::array: return Value::number(number);
    }
    return Value::number(number);
}

// Shared by apply and its load completions; the last one to finish reports.
struct Restore {
    std::mutex lock;  // plain: held only for one append or the final read
    ProjectRestoreReport report;
    int pending = 1;  // apply itself holds one until every load is requested
    std::function<void(const ProjectRestoreReport&)> completion;
    std::weak_ptr<DJSession> session;

    void addMissing(const std::string& path) {
        std::lock_guard guard(lock);
        report.missingMedia.push_back(path);
    }
    void addLoaded(int deck) {
        std::lock_guard guard(lock);
        report.loadedDecks.push_back(deck);
    }
    void enter() {
        std::lock_guard guard(lock);
        ++pending;
    }
    // Never on the caller's thread: the report goes out on the session's work queue.
    static void leave(const std::shared_ptr<Restore>& self) {
        {
            std::lock_guard guard(self->lock);
            if (--self->pending > 0) return;
        }
        const auto session = self->session.lock();
        if (!session) return;
        session->runInBackground([self] {
            ProjectRestoreReport report;
            {
                std::lock_guard guard(self->lock);
                report = self->report;
            }
            std::sort(report.loadedDecks.begin(), report.loadedDecks.end());
            std::sort(report.missingMedia.begin(), report.missingMedia.end());
            if (self->completion) self->completion(report);
        });
    }
};

}  // namespace

ProjectDocument capture(DJSession& session, const std::string& name, const std::string& notes,
                        const std::vector<std::string>& scriptNames) {
    DJEngine& engine = session.engine();
    ProjectDocument doc;
    doc.name = name;
    doc.notes = notes;
    doc.savedAt = std::chrono::system_clock::now();

    for (int d = 0; d < 4; ++d) {
        const DeckStatus status = engine.deckStatus(d);
        ProjectDeck deck;
        if (status.track) {
            if (status.track->url && !status.track->url->empty()) {
                // A file name need not be UTF-8; the document holds text, so its path is kept
                // with the bad bytes replaced, and the bookmark still finds the file itself.
                deck.trackPath = ScriptFileFormat::decodeUTF8Lossy(status.track->url->string());
                deck.bookmark = MediaImporter::makeBookmark(*status.track->url);
            }
            deck.trackTitle = ScriptFileFormat::decodeUTF8Lossy(status.track->title);
        }
        deck.position = status.position;
        deck.cuePoint = status.cuePoint;
        deck.hotcues.assign(status.hotcues.begin(), status.hotcues.end());
        if (status.loop) {
            deck.loopStart = status.loop->start;
            deck.loopEnd = status.loop->end;
        }
        deck.rate = status.sync ? 1.0 : status.rate;
        deck.keylock = status.keylock;
        deck.keyShift = status.keyShift;
        deck.sync = status.sync;
        deck.quantize = status.quantize;
        for (const ParamDef& def : ScriptSchema::deckParams()) {
            if (!def.writable ||
                std::find(notInDeckValues.begin(), notInDeckValues.end(), def.key) != notInDeckValues.end())
                continue;
            if (const auto n = storedNumber(engine.value(ParamAddress::deckParam(d, def.key)))) deck.values[def.key] = *n;
        }
        doc.decks.push_back(std::move(deck));
    }

    for (const ParamDef& def : ScriptSchema::mixerParams()) {
        if (!def.writable || def.key == "curve") continue;
        if (const auto n = storedNumber(engine.value(ParamAddress::mixer(def.key)))) doc.mixer[def.key] = *n;
    }
    const auto curve = engine.value(ParamAddress::mixer("curve"));
    doc.crossfaderCurve = curve && curve->stringValue() ? *curve->stringValue() : "smooth";

    for (int r = 0; r < 5; ++r) {
        const std::optional<int> rack = r < 4 ? std::optional<int>(r) : std::nullopt;
        doc.racks.push_back({r < 4 ? "Deck " + std::string(deckLetters[static_cast<std::size_t>(r)]) : "Master",
                             engine.rackStatus(rack)});
    }

    const DJEngine::Routing routing = engine.routing();
    doc.masterLeft = routing.masterLeft;
    doc.masterRight = routing.masterRight;
    doc.cueLeft = routing.cueLeft;
    doc.cueRight = routing.cueRight;
    doc.splitCue = routing.splitCue;
    doc.autoDJ = session.autoDJConfiguration();
    doc.midiProfile = session.midi().activeProfile();

    for (const std::string& scriptName : scriptNames) {
        try {
            if (const auto record = session.library().scriptNamed(scriptName))
                doc.scripts.push_back({record->name, record->source});
        } catch (const std::exception&) {
            // A lookup that fails adds nothing.
        }
    }
    return doc;
}

namespace {

ApplySeams& applySeams() {
    static ApplySeams seams;
    return seams;
}

// What a deck entry's track comes to before the library is written: the file it names (found
// through its bookmark when moved), the library's row of it, or the row to add for it.
struct DeckFile {
    bool wanted = false;    // the entry names a track
    bool missing = false;   // no file there, or none the library could take
    std::filesystem::path location;
    std::optional<Track> track;
    std::optional<Track> toAdd;
};

// Everything but the library's writes: the file checks and reads run outside the library's
// lock, so the transaction holds it only while it writes.
DeckFile deckFile(const ProjectDeck& deck, LibraryStore& library) {
    DeckFile file;
    if (!deck.trackPath) return file;
    file.wanted = true;
    fs::path location(*deck.trackPath);
    std::error_code ec;
    if (!fs::exists(location, ec) && deck.bookmark) {
        // The recorded folder is listed, but no tree is walked here (the track loader walks for
        // library tracks, on its work queue).
        if (const auto resolved = MediaImporter::resolveBookmarks({*deck.bookmark}, 0).front())
            location = resolved->url;
    }
    if (!fs::exists(location, ec)) {
        file.missing = true;
        return file;
    }
    file.location = location;
    try {
        file.track = library.trackByPath(location.string());
    } catch (const std::exception&) {
        // A library that cannot be read cannot take the track either: adding it fails and is
        // reported.
        file.track.reset();
    }
    if (file.track) return file;
    // Only a regular, readable file of a supported format becomes a library row: a project can
    // name any path ("/", a device, a file the user may not read).
    struct stat info {};
    bool usable = ::stat(location.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    try {
        if (usable) (void)MediaImporter::validate(location);
    } catch (const std::exception&) {
        usable = false;
    }
    if (!usable) {
        file.missing = true;
        return file;
    }
    Track added;
    added.path = location.string();
    added.title = deck.trackTitle ? *deck.trackTitle : ScriptFileFormat::decodeUTF8Lossy(location.stem().string());
    added.format = MediaText::lowercasedExtension(location);
    added.dateAdded = LibraryDate::now();
    added.dateModified = added.dateAdded;
    file.toAdd = std::move(added);
    return file;
}

// What the library's one transaction wrote, kept only once it committed.
struct Written {
    int scriptsRestored = 0;
    std::vector<std::string> scriptsNotSaved;
    std::vector<std::string> tracksNotAdded;
};

}  // namespace

void setApplySeamsForTesting(ApplySeams seams) { applySeams() = std::move(seams); }

void apply(const ProjectDocument& doc, DJSession& session, std::function<void(const ProjectRestoreReport&)> completion,
           std::stop_token stop) {
    DJEngine& engine = session.engine();
    session.host().stopAll();
    for (int d = 0; d < 4; ++d) engine.pause(d, 0, false);

    for (const auto& [key, number] : doc.mixer) {
        if (const ParamDef* def = ScriptSchema::mixerParam(key))
            (void)engine.set(ParamAddress::mixer(key), restoredValue(*def, number, false), 0, 0, false);
    }
    (void)engine.set(ParamAddress::mixer("curve"), Value::string(doc.crossfaderCurve), 0, 0, false);
    for (std::size_t r = 0; r < doc.racks.size() && r < 5; ++r)
        engine.applyChain(doc.racks[r], r < 4 ? std::optional<int>(static_cast<int>(r)) : std::nullopt);
    engine.setRouting({doc.masterLeft, doc.masterRight, doc.cueLeft, doc.cueRight, doc.splitCue});
    session.setAutoDJConfiguration(doc.autoDJ);

    auto restore = std::make_shared<Restore>();
    restore->completion = std::move(completion);
    restore->session = session.weak_from_this();
    ProjectRestoreReport& report = restore->report;  // only this thread writes it until a load is requested

    // A name holding a NUL would be looked up and stored as the text before it: the user's
    // script of that name would be overwritten, the profile saved over another.
    if (doc.midiProfile) {
        if (NameRule::hasNul(doc.midiProfile->name))
            report.midiProfileRefusedForName = true;
        else
            session.midi().setActiveProfile(*doc.midiProfile);
    }

    LibraryStore& library = session.library();
    const std::size_t deckEntries = std::min<std::size_t>(doc.decks.size(), 4);
    std::vector<DeckFile> files;
    for (std::size_t i = 0; i < deckEntries && !stop.stop_requested(); ++i) files.push_back(deckFile(doc.decks[i], library));

    std::vector<const ProjectScript*> scripts;
    for (const ProjectScript& script : doc.scripts) {
        if (NameRule::hasNul(script.name)) report.scriptsRefusedForName.push_back(script.name);
        else scripts.push_back(&script);
    }

    // The scripts and the tracks the decks need go into the library in one transaction: a quit
    // (the stop) or a failure midway leaves it as it was, never holding part of the project. A
    // script the library refuses (over the cap, say) is undone alone and named in the report.
    bool stopped = stop.stop_requested();
    Written written;
    const bool anyWrite = !scripts.empty() || std::any_of(files.begin(), files.end(), [](const DeckFile& f) {
        return f.toAdd.has_value();
    });
    if (!stopped && anyWrite) {
        std::vector<std::optional<Track>> added(files.size());
        try {
            library.write([&](SQLiteDatabase&) {
                // A write repaired and run again starts from nothing.
                written = {};
                std::fill(added.begin(), added.end(), std::nullopt);
                const std::function<void(std::stop_token)>& midway = applySeams().midway;
                for (std::size_t i = 0; i < scripts.size(); ++i) {
                    if (midway && i == scripts.size() / 2) midway(stop);
                    if (stop.stop_requested()) {
                        stopped = true;
                        throw std::runtime_error("stopped");
                    }
                    const ProjectScript& script = *scripts[i];
                    try {
                        const auto existing = library.scriptNamed(script.name);
                        if (!existing)
                            library.createScript(script.name, script.source, {}, false, ScriptRecord::Origin::user);
                        else if (existing->source != script.source)
                            library.saveScript(existing->id, script.source, existing->updatedAt);
                    } catch (const LibraryError&) {
                        written.scriptsNotSaved.push_back(script.name);
                        continue;
                    }
                    written.scriptsRestored += 1;
                }
                for (std::size_t i = 0; i < files.size(); ++i) {
                    if (!files[i].toAdd) continue;
                    if (stop.stop_requested()) {
                        stopped = true;
                        throw std::runtime_error("stopped");
                    }
                    try {
                        added[i] = library.upsertTrack(*files[i].toAdd);
                    } catch (const LibraryError&) {
                        // The deck keeps what it held, paused; the report says the library refused it.
                        written.tracksNotAdded.push_back(*doc.decks[i].trackPath);
                    }
                }
            });
            for (std::size_t i = 0; i < files.size(); ++i)
                if (added[i]) files[i].track = std::move(added[i]);
        } catch (const std::exception&) {
            // Rolled back whole: nothing of it counts as restored.
            written = {};
            for (const ProjectScript* script : scripts) written.scriptsNotSaved.push_back(script->name);
            for (std::size_t i = 0; i < files.size(); ++i)
                if (files[i].toAdd) written.tracksNotAdded.push_back(*doc.decks[i].trackPath);
        }
    }
    if (stopped) {
        // The application is quitting: the library is as it was, no deck is loaded, and the
        // completion still runs once.
        report.scriptsNotSaved.clear();
        Restore::leave(restore);
        return;
    }
    report.scriptsRestored = written.scriptsRestored;
    report.scriptsNotSaved = std::move(written.scriptsNotSaved);
    report.tracksNotAdded = std::move(written.tracksNotAdded);

    for (std::size_t i = 0; i < files.size(); ++i) {
        const int d = static_cast<int>(i);
        const ProjectDeck& deck = doc.decks[i];
        for (const auto& [key, number] : deck.values) {
            if (const ParamDef* def = ScriptSchema::deckParam(key))
                (void)engine.set(ParamAddress::deckParam(d, key), restoredValue(*def, number, true), 0, 0, false);
        }
        (void)engine.set(ParamAddress::deckParam(d, "keylock"), Value::boolean(deck.keylock), 0, 0, false);
        (void)engine.set(ParamAddress::deckParam(d, "keyShift"), Value::number(deck.keyShift), 0, 0, false);
        (void)engine.set(ParamAddress::deckParam(d, "quantize"), Value::boolean(deck.quantize), 0, 0, false);
        (void)engine.set(ParamAddress::deckParam(d, "sync"), Value::boolean(deck.sync), 0, 0, false);
        const DeckFile& file = files[i];
        if (!file.wanted) {
            engine.unload(d);
            continue;
        }
        if (file.missing) {
            restore->addMissing(*deck.trackPath);
            continue;
        }
        if (!file.track) continue;  // the library refused it: reported above

        restore->enter();
        const std::weak_ptr<DJSession> weak = session.weak_from_this();
        session.load(file.track->id, d, [restore, weak, deck, d](const DJSession::LoadResult& result) {
            const auto self = weak.lock();
            if (!self || std::holds_alternative<SessionError>(result)) {
                restore->addMissing(*deck.trackPath);
            } else {
                DJEngine& e = self->engine();
                std::vector<std::optional<double>> hotcues = deck.hotcues;
                hotcues.resize(8);
                e.restore(d, deck.cuePoint, hotcues);
                e.seek(d, deck.position, 0, false);
                if (!deck.sync) (void)e.set(ParamAddress::deckParam(d, "rate"), Value::number(deck.rate), 0, 0, false);
                restore->addLoaded(d);
            }
            Restore::leave(restore);
        });
    }
    Restore::leave(restore);
}

}  // namespace kova::ProjectStore
