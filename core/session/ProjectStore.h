#pragma once

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "session/ProjectDocument.h"

namespace kova {

class DJSession;

// Saving and loading project packages: a folder holding "project.json" and a "Scripts" folder
// with a copy of every saved script. Stateless; the caller's thread.
namespace ProjectStore {

// Writes the package beside the destination under a hidden temporary name, makes its files
// durable and only then puts it in place, so the destination always holds either the previous
// package or the new one, whole, also when the process dies in between. Missing parent
// folders are created. Throws ProjectError::io; the temporary folder is removed on failure.
void save(const ProjectDocument& document, const std::filesystem::path& destination);

// The live state of the session: four decks, mixer, five racks, routing, Auto DJ settings,
// the active MIDI profile and the named library scripts (names compared ignoring case). Reads
// only; whatever cannot be looked up is left out.
ProjectDocument capture(DJSession& session, const std::string& name, const std::string& notes,
                        const std::vector<std::string>& scriptNames);

// Puts the document into the session: automation stopped and decks paused first, then mixer,
// racks, routing, Auto DJ settings, MIDI profile and library scripts, and last the decks with
// their tracks. Returns once every track load is requested; the completion runs once, later,
// on a background thread of the session, with what could be restored. Never throws.
// The scripts and the library rows of the decks' tracks are written in one transaction, which
// takes as long as the document is long: the application calls this on a worker, never on the
// interface thread. A stop requested meanwhile (the application quitting) rolls that transaction
// back, so the library holds the document's scripts whole or not at all, and no track is loaded.
void apply(const ProjectDocument& document, DJSession& session,
           std::function<void(const ProjectRestoreReport&)> completion = {}, std::stop_token stop = {});

// Test seam of apply: `midway` runs inside the library's transaction, once half of the scripts
// are written, with the apply's stop token (a test holds the apply there, or stops it).
struct ApplySeams {
    std::function<void(std::stop_token)> midway;
};
void setApplySeamsForTesting(ApplySeams seams);

// Test seams for the save's fallback replacement: refuse the atomic exchange as some file
// systems do, and run something (a simulated crash) between the fallback's two renames.
struct SaveSeams {
    bool refuseExchange = false;
    std::function<void()> betweenRenames;
};
void setSaveSeamsForTesting(SaveSeams seams);

// Reads "project.json" only. A replacement of the package that a crash interrupted is first
// finished or undone, and hidden leftovers of interrupted saves beside it are removed (save
// does the same before it writes). Throws ProjectError::unreadable ("project.json is missing",
// "project.json is not valid", or the field that failed) or ProjectError::newerFormat.
ProjectDocument load(const std::filesystem::path& package);

// The file name of a script in "Scripts": the name with "/" (and NUL) replaced by "-",
// shortened on a character boundary so that it fits a file name with its extension.
std::string scriptFileName(std::string_view scriptName);

}  // namespace ProjectStore

}  // namespace kova
