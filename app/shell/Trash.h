#pragma once

#include <filesystem>
#include <stdexcept>

namespace kova {

// A move to the Trash failed; what() is a sentence for the user.
class TrashError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Moves files to the desktop's Trash as the freedesktop.org Trash specification lays it out:
// the home trash ($XDG_DATA_HOME/Trash) for files on its device, else "<top>/.Trash-<uid>" at
// the top of the file's own file system.
//
// Design: the ".trashinfo" is created first with O_EXCL, which claims the name against any other
// program trashing at the same moment, and only then is the file renamed into "files". A rename
// never crosses devices, so a file is never copied and then deleted: either it is in the Trash
// with its info, or it is still where it was (and the claimed info is removed again).
namespace Trash {

// Returns the file's new place in the Trash. Throws TrashError.
std::filesystem::path moveToTrash(const std::filesystem::path& file);

}  // namespace Trash

}  // namespace kova
