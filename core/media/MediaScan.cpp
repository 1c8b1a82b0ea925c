#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_set>

#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include "files/AsciiText.h"
#include "media/MediaImporter.h"
#include "media/MediaText.h"

namespace kova {

namespace fs = std::filesystem;

const std::set<std::string> MediaImporter::supportedExtensions = {"mp3",  "wav", "aif", "aiff",
                                                                  "flac", "m4a", "aac", "caf"};

namespace {

// Our only package type: a folder that the file manager shows as one document.
constexpr std::string_view kPackageExtension = "kovadjproject";

bool isSupported(const fs::path& path) {
    return MediaImporter::supportedExtensions.count(MediaText::lowercasedExtension(path)) > 0;
}

bool isHidden(const fs::path& path) {
    const std::string name = path.filename().string();
    return !name.empty() && name.front() == '.';
}

// The file-browser order: case-insensitive, digit runs compared by value, in the user's
// locale. Sort keys are made once per path so that sorting costs byte comparisons only.
class BrowserOrder {
public:
    BrowserOrder() {
        UErrorCode status = U_ZERO_ERROR;
        // ICU maps the C and POSIX locales to "en_US_POSIX", whose tailoring is code-point
        // order (upper case first, digits one by one); a file browser there uses the root rules.
        std::string locale = uloc_getDefault();
        if (locale.rfind("en_US_POSIX", 0) == 0) locale.clear();
        collator_ = ucol_open(locale.c_str(), &status);
        if (U_FAILURE(status)) {
            if (collator_) ucol_close(collator_);
            status = U_ZERO_ERROR;
            collator_ = ucol_open("", &status);
        }
        if (collator_ == nullptr || U_FAILURE(status)) {
            collator_ = nullptr;
            return;
        }
        ucol_setStrength(collator_, UCOL_SECONDARY);
        ucol_setAttribute(collator_, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
    }
    ~BrowserOrder() {
        if (collator_) ucol_close(collator_);
    }
    BrowserOrder(const BrowserOrder&) = delete;
    BrowserOrder& operator=(const BrowserOrder&) = delete;

    std::string key(const std::string& text) {
        if (collator_ == nullptr) return AsciiText::lowercased(text);
        UErrorCode status = U_ZERO_ERROR;
        std::int32_t length = 0;
        utf16_.resize(text.size() + 1);
        u_strFromUTF8WithSub(utf16_.data(), static_cast<std::int32_t>(utf16_.size()), &length,
                             text.data(), static_cast<std::int32_t>(text.size()), 0xFFFD, nullptr,
                             &status);
        if (U_FAILURE(status)) return AsciiText::lowercased(text);
        std::string key(64 + text.size() * 4, '\0');
        std::int32_t needed = ucol_getSortKey(collator_, utf16_.data(), length,
                                              reinterpret_cast<std::uint8_t*>(key.data()),
                                              static_cast<std::int32_t>(key.size()));
        if (needed > static_cast<std::int32_t>(key.size())) {
            key.resize(static_cast<std::size_t>(needed));
            needed = ucol_getSortKey(collator_, utf16_.data(), length,
                                     reinterpret_cast<std::uint8_t*>(key.data()), needed);
        }
        key.resize(needed > 0 ? static_cast<std::size_t>(needed) : 0);
        return key;
    }

private:
    UCollator* collator_ = nullptr;
    std::vector<UChar> utf16_;
};

struct Gathered {
    // Files are told apart by device and inode: on Linux two names that differ only in their
    // Unicode form are two files, and a symbolic link and its target are one.
    std::set<std::pair<std::uint64_t, std::uint64_t>> taken;
    std::unordered_set<std::string> takenPaths;  // files that could not be examined
    std::vector<fs::path> result;

    void take(const fs::path& file) {
        fs::path path = MediaImporter::standardized(file);
        struct stat info {};
        const bool isNew = ::stat(path.c_str(), &info) == 0
                               ? taken.emplace(static_cast<std::uint64_t>(info.st_dev),
                                               static_cast<std::uint64_t>(info.st_ino)).second
                               : takenPaths.insert(path.string()).second;
        if (isNew) result.push_back(std::move(path));
    }
};

bool cancelled(const MediaImporter::CancelCheck& isCancelled) {
    return isCancelled && isCancelled();
}

// Depth first, the way a directory enumerator walks. Each folder is opened on its own, so one
// that cannot be read loses only its own contents. Returns false when cancelled.
bool enumerate(const fs::path& root, bool recursive, const MediaImporter::CancelCheck& isCancelled,
               Gathered& gathered) {
    std::vector<fs::directory_iterator> stack;
    std::error_code ec;
    stack.emplace_back(root, fs::directory_options::skip_permission_denied, ec);
    if (ec) return true;
    while (!stack.empty()) {
        fs::directory_iterator& it = stack.back();
        if (it == fs::directory_iterator()) {
            stack.pop_back();
            continue;
        }
        const fs::directory_entry entry = *it;
        it.increment(ec);
        if (ec) {
            // The rest of this folder cannot be listed; the folders above carry on.
            stack.back() = fs::directory_iterator();
            ec.clear();
        }
        if (cancelled(isCancelled)) return false;
        const fs::path& path = entry.path();
        if (isHidden(path)) continue;
        // The type comes from the listing itself; only symbolic links cost a stat.
        std::error_code typeError;
        if (entry.is_symlink(typeError)) {
            // Links to files are taken; links to folders are never followed.
            if (entry.is_regular_file(typeError) && isSupported(path)) gathered.take(path);
            continue;
        }
        if (entry.is_directory(typeError)) {
            if (MediaText::lowercasedExtension(path) == kPackageExtension || !recursive) continue;
            fs::directory_iterator child(path, fs::directory_options::skip_permission_denied, typeError);
            if (!typeError) stack.push_back(std::move(child));
            continue;
        }
        if (entry.is_regular_file(typeError) && isSupported(path)) gathered.take(path);
    }
    return true;
}

}  // namespace

fs::path MediaImporter::standardized(const fs::path& url) {
    std::error_code ec;
    fs::path absolute = fs::absolute(url, ec);
    if (ec) absolute = url;
    fs::path normal = absolute.lexically_normal();
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
        normal = normal.parent_path();
    return normal;
}

std::vector<fs::path> MediaImporter::scan(const std::vector<fs::path>& urls, bool recursive,
                                          const CancelCheck& isCancelled) {
    Gathered gathered;
    for (const fs::path& url : urls) {
        if (cancelled(isCancelled)) break;
        std::error_code ec;
        const fs::file_status status = fs::status(url, ec);
        if (ec || !fs::exists(status)) continue;
        if (isHidden(standardized(url))) continue;
        if (fs::is_directory(status)) {
            if (!enumerate(url, recursive, isCancelled, gathered)) break;
        } else if (isSupported(url)) {
            gathered.take(url);
        }
    }

    BrowserOrder order;
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(gathered.result.size());
    for (std::size_t i = 0; i < gathered.result.size(); ++i)
        keys.emplace_back(order.key(gathered.result[i].string()), i);
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<fs::path> sorted;
    sorted.reserve(keys.size());
    for (const auto& [key, index] : keys) sorted.push_back(std::move(gathered.result[index]));
    return sorted;
}

MediaImporter::FileFacts MediaImporter::validate(const fs::path& url) {
    const std::string path = url.string();
    if (!isSupported(url)) throw LibraryError::unsupportedFormat(path);
    struct stat info {};
    if (::stat(url.c_str(), &info) != 0 || S_ISDIR(info.st_mode))
        throw LibraryError::unreadableFile(path, "no such file");
    if (::access(url.c_str(), R_OK) != 0) throw LibraryError::unreadableFile(path, "permission denied");
    // A FIFO or device reports no size and is refused here, before anything opens it.
    if (info.st_size < 1) throw LibraryError::emptyFile(path);
    FileFacts facts;
    facts.fileSize = static_cast<std::int64_t>(info.st_size);
    facts.dateModified = LibraryDate{static_cast<double>(info.st_mtim.tv_sec) +
                                     static_cast<double>(info.st_mtim.tv_nsec) / 1e9 -
                                     LibraryDate::unixSecondsAtReference};
    return facts;
}

}  // namespace kova
