#include "files/ReplacementFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "support/TempDir.h"

namespace kova {
namespace {

namespace fs = std::filesystem;

std::size_t entries(const fs::path& folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++n;
    return n;
}

// A replacement that cannot take its target's place (the target is a folder holding a file) fails
// with the system's reason and leaves the target as it was and no temporary file; one given up
// before its commit leaves none either. One committed has exactly the permissions asked for,
// whatever the umask.
TEST(ReplacementFile, aFailedOrAbandonedReplacementLeavesNothingBehind) {
    const test::TempDir dir;
    const fs::path folder = dir / "folder";
    fs::create_directories(folder / "target");
    std::ofstream(folder / "target" / "inside") << "kept";

    try {
        replaceFileContents(folder / "target", "new");
        ADD_FAILURE() << "a file took the place of a folder";
    } catch (const std::system_error& error) {
        EXPECT_FALSE(error.code().message().empty());
    }
    EXPECT_TRUE(fs::is_directory(folder / "target"));
    EXPECT_EQ(entries(folder), 1u);

    {
        ReplacementFile abandoned(folder / "file");
        abandoned.write("half");
        EXPECT_TRUE(fs::exists(abandoned.path()));
    }
    EXPECT_EQ(entries(folder), 1u);

    replaceFileContents(folder / "file", "whole", {.firstName = {}, .mode = 0640});
    struct stat info {};
    ASSERT_EQ(::stat((folder / "file").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(entries(folder), 2u);
}

}  // namespace
}  // namespace kova
