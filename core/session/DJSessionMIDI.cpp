#include "session/DJSession.h"

#include "files/NameRule.h"
#include "library/LibraryStore.h"

namespace kova {

namespace {

constexpr const char* midiMappingKind = "midi-mapping";
constexpr const char* activeProfileSetting = "midi.activeProfile";

// A profile as its document stores it. An older version stored a profile whose name held a NUL
// under the text before the NUL, its whole name kept in the JSON: it goes by the name it is
// stored under, so that saving, renaming and deleting it reach that document and no other.
MIDIMappingProfile storedProfile(const LibraryDocument& document) {
    MIDIMappingProfile profile = MIDIMappingProfile::fromJSONData(document.json);
    if (NameRule::hasNul(profile.name)) profile.name = document.name;
    return profile;
}

}  // namespace

void DJSession::startMIDI() {
    try {
        midi_->start();
    } catch (const std::exception&) {
        // No sequencer: the application runs without MIDI.
    }
    // The profile in use is kept in the library, which may still be being checked.
    whenLibraryOpened([](DJSession& session) { session.restoreMIDIProfile(); });
}

void DJSession::restoreMIDIProfile() {
    try {
        const auto name = library_->setting(activeProfileSetting);
        if (!name) return;
        const auto document = library_->document(midiMappingKind, *name);
        if (!document) return;
        midi_->setActiveProfile(storedProfile(*document));
    } catch (const std::exception&) {
        // A profile that cannot be restored leaves MIDI without one.
    }
}

std::vector<MIDIMappingProfile> DJSession::midiProfiles() {
    std::vector<LibraryDocument> documents;
    try {
        documents = library_->documents(midiMappingKind);
    } catch (const std::exception&) {
        return {};
    }
    std::vector<MIDIMappingProfile> profiles;
    for (const LibraryDocument& document : documents) {
        try {
            profiles.push_back(storedProfile(document));
        } catch (const std::exception&) {
            // Skipped without notice.
        }
    }
    return profiles;
}

void DJSession::saveMIDIProfile(const MIDIMappingProfile& profile, bool activate) {
    // jsonData() refuses text that is not valid UTF-8, so nothing invalid reaches the library.
    const std::string json = profile.jsonData();
    library_->saveDocument(midiMappingKind, profile.name, json);
    if (!activate) return;
    midi_->setActiveProfile(profile);
    library_->setSetting(activeProfileSetting, profile.name);
}

}  // namespace kova
