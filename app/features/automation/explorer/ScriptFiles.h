#pragma once

#include <exception>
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

// The text a failed library or file step shows: the library's own description where it has one.
std::string messageOf(const std::exception_ptr& failure);

// "n script" or "n scripts".
std::string countedScripts(std::size_t count);

}  // namespace ScriptFiles

}  // namespace kova
