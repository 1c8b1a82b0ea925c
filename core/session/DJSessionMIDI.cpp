#include "session/DJSession.h"

#include "library/LibraryStore.h"

namespace kova {

namespace {

constexpr const char* midiMappingKind = "midi-mapping";
constexpr const char* activeProfileSetting = "midi.activeProfile";

// The text with every byte sequence that is not valid UTF-8 replaced by U+FFFD.
std::string repairedUTF8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        char32_t minimum = 0;
        if (b < 0x80) length = 1;
        else if (b >= 0xC2 && b <= 0xDF) length = 2, minimum = 0x80;
        else if (b >= 0xE0 && b <= 0xEF) length = 3, minimum = 0x800;
        else if (b >= 0xF0 && b <= 0xF4) length = 4, minimum = 0x10000;
        bool valid = length > 0 && i + length <= bytes.size();
        char32_t code = length == 1 ? b : (b & (0x7F >> length));
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto c = static_cast<unsigned char>(bytes[i + k]);
            if ((c & 0xC0) != 0x80) valid = false;
            code = (code << 6) | (c & 0x3F);
        }
        if (valid && length > 1 && (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)))
            valid = false;
        if (valid) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

}  // namespace

void DJSession::startMIDI() {
    try {
        midi_->start();
    } catch (const std::exception&) {
        // No sequencer: the application runs without MIDI.
    }
    try {
        const auto name = library_->setting(activeProfileSetting);
        if (!name) return;
        const auto document = library_->document(midiMappingKind, *name);
        if (!document) return;
        midi_->setActiveProfile(MIDIMappingProfile::fromJSONData(document->json));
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
            profiles.push_back(MIDIMappingProfile::fromJSONData(document.json));
        } catch (const std::exception&) {
            // Skipped without notice.
        }
    }
    return profiles;
}

void DJSession::saveMIDIProfile(const MIDIMappingProfile& profile, bool activate) {
    const std::string json = repairedUTF8(profile.jsonData());
    library_->saveDocument(midiMappingKind, profile.name, json);
    if (!activate) return;
    midi_->setActiveProfile(profile);
    library_->setSetting(activeProfileSetting, profile.name);
}

}  // namespace kova
