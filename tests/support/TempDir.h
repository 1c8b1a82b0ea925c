#pragma once

#include <filesystem>

namespace kova::test {

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes away. Tests that touch files work only inside one.
class TempDir {
public:
    // Who must reach the folder by its path: this user alone, or every user (a test that runs a
    // process as another user, which needs a way into it).
    enum class Reach { thisUser, everyUser };

    TempDir() : TempDir(Reach::thisUser) {}
    // For every user, the folder lies in the temporary folder when every folder on the way lets
    // everyone through, else in the system's shared one (/tmp): a private temporary folder
    // (mode 0700, as pam_tmpdir and many CI runners give) lets nobody else in. It is made with
    // mode 0755; a test opens it further where it needs to.
    explicit TempDir(Reach reach);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

private:
    std::filesystem::path path_;
};

}  // namespace kova::test
