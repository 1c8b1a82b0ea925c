/*
 * Makes a uniquely named folder for a test and deletes it with all its contents on destruction. A
 * folder meant for every user goes only under a parent whose whole path lets others through.
 */
#include "support/TempDir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kova::test {

namespace {

// Whether every user may pass through each folder from the root down to `folder`.
bool everyoneGetsThrough(const std::filesystem::path& folder) {
    std::filesystem::path onTheWay = folder;
    for (;;) {
        struct stat facts {};
        // One closed folder blocks everything below it, so "/a/b" needs the others' execute bit on
        // "/a/b", "/a" and "/"; a failed stat counts as closed.
        if (::stat(onTheWay.c_str(), &facts) != 0 || (facts.st_mode & S_IXOTH) == 0) return false;
        if (onTheWay == onTheWay.root_path() || !onTheWay.has_relative_path()) return true;
        onTheWay = onTheWay.parent_path();
    }
}

std::filesystem::path base(TempDir::Reach reach) {
    const std::filesystem::path temporary = std::filesystem::temp_directory_path();
    if (reach == TempDir::Reach::thisUser) return temporary;
    if (everyoneGetsThrough(temporary)) return temporary;
    const std::filesystem::path shared = "/tmp";
    if (everyoneGetsThrough(shared)) return shared;
    throw std::runtime_error("no temporary folder every user can reach: " + temporary.string() + " and " +
                             shared.string() + " let other users no way in");
}

}  // namespace

TempDir::TempDir(Reach reach) {
    std::string pattern = (base(reach) / "kova-test-XXXXXX").string();
    // Overwrites the X's in place, so `pattern` then holds the real name.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    // mkdtemp creates the folder with mode 0700, which would shut other users out.
    if (reach == Reach::everyUser) ::chmod(path_.c_str(), 0755);
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

}  // namespace kova::test
