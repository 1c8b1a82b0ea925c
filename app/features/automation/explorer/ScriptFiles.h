#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "library/ScriptRecord.h"

namespace kova {

class AppModel;

// Moves scripts between the library and ".kovadj" files. Each call asks for a place in a file
// panel, returns once the panel has closed, does the file work on the model's task pool and
// reports the outcome in one notice on the main thread.
namespace ScriptFiles {

inline constexpr const char* importMessage =
    "Choose KOVA Script files (.kovadj). Each one is imported as a new script; nothing is overwritten.";
inline constexpr const char* backupMessage =
    "Choose a folder. Every saved script is written there as a .kovadj file; files with the same names are "
    "replaced.";

// The name proposed for a script's file: path separators and control characters in the script's
// name would otherwise choose another folder or an invalid file.
std::string proposedFileName(const std::string& scriptName);

void exportRecord(const ScriptRecord& record, AppModel& model);
// The active document's text under its stored record's name, tags and dates when it has one.
void exportActive(AppModel& model);
void importScripts(AppModel& model);
void backupAll(AppModel& model);

// The script a ".kovadj" file holds, as the editor holds it: its header lines (a file the
// application wrote) left out, a byte-order mark dropped and every line ending made LF. None when
// the file cannot be read (not a regular file), is not valid UTF-8 or holds a script over the
// cap or holding a NUL (ScriptTextCap), with `failure` saying why in the notice every such path
// shows. `notText`, when given, is set for bytes that are not UTF-8, which a caller may hand to the
// import instead; `refused`, when given, is set for a text that was read and is refused for what
// it holds (the cap, a NUL), whose reason a caller shows.
std::optional<std::string> readForEditor(const std::filesystem::path& path, std::string& failure,
                                         std::stop_token stop = {}, bool* notText = nullptr,
                                         bool* refused = nullptr);

// The text a failed library or file step shows: the library's own description where it has one.
std::string messageOf(const std::exception_ptr& failure);

// "n script" or "n scripts".
std::string countedScripts(std::size_t count);

}  // namespace ScriptFiles

}  // namespace kova
