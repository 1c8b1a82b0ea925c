#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "session/ProjectDocument.h"

namespace kova {

// Saving and loading project packages: a folder holding "project.json" and a "Scripts" folder
// with a copy of every saved script. Stateless; the caller's thread.
namespace ProjectStore {

// Writes the package beside the destination under a hidden temporary name, makes its files
// durable and only then puts it in place, so the destination always holds either the previous
// package or the new one, whole, also when the process dies in between. Missing parent
// folders are created. Throws ProjectError::io; the temporary folder is removed on failure.
void save(const ProjectDocument& document, const std::filesystem::path& destination);

// Reads "project.json" only. Throws ProjectError::unreadable ("project.json is missing",
// "project.json is not valid", or the field that failed) or ProjectError::newerFormat.
ProjectDocument load(const std::filesystem::path& package);

// The file name of a script in "Scripts": the name with "/" (and NUL) replaced by "-",
// shortened on a character boundary so that it fits a file name with its extension.
std::string scriptFileName(std::string_view scriptName);

}  // namespace ProjectStore

}  // namespace kova
