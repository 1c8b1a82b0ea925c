#pragma once

#include <cstdint>
#include <exception>
#include <iosfwd>
#include <string>

namespace kova {

// The one error of every library and media-import operation. Each case carries a fixed,
// user-facing description; screens show library failures by these texts.
class LibraryError : public std::exception {
public:
    enum class Kind {
        sqlite,
        unsupportedSchema,
        notFound,
        conflict,
        invalidArgument,
        io,
        unsupportedFormat,
        emptyFile,
        protectedContent,
        unreadableFile,
        closed,
        cancelled,
        // A read or write asked on a thread that never waits while the library is checked: not
        // the fault of any file, so its text carries no error prefix.
        stillChecking,
    };

    static LibraryError sqlite(std::int32_t code, std::string message);
    static LibraryError unsupportedSchema(std::int64_t found, std::int64_t supported);
    static LibraryError notFound(std::string what);
    static LibraryError conflict(std::string what);
    static LibraryError invalidArgument(std::string what);
    static LibraryError io(std::string what);
    static LibraryError unsupportedFormat(std::string path);
    static LibraryError emptyFile(std::string path);
    static LibraryError protectedContent(std::string path);
    static LibraryError unreadableFile(std::string path, std::string reason);
    static LibraryError closed();
    static LibraryError cancelled();
    static LibraryError stillChecking();

    Kind kind() const { return kind_; }
    // Another connection (another program) held the library's write lock for as long as the
    // operation waited for it.
    bool isBusy() const { return kind_ == Kind::sqlite && (code_ & 0xFF) == 5 /* SQLITE_BUSY */; }
    // `sqlite`: the extended result code; compare `code() & 0xFF` for the primary class.
    std::int32_t code() const { return code_; }
    // `sqlite`: SQLite's message; `notFound` … `io`: the case's text; the file cases: the path.
    const std::string& message() const { return text_; }
    // `unreadableFile`: the reason.
    const std::string& reason() const { return reason_; }
    // `unsupportedSchema`: the file's version and the newest this build reads.
    std::int64_t found() const { return found_; }
    std::int64_t supported() const { return supported_; }

    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const LibraryError& a, const LibraryError& b) {
        return a.kind_ == b.kind_ && a.code_ == b.code_ && a.found_ == b.found_ &&
               a.supported_ == b.supported_ && a.text_ == b.text_ && a.reason_ == b.reason_;
    }

private:
    LibraryError(Kind kind, std::int32_t code, std::int64_t found, std::int64_t supported,
                 std::string text, std::string reason);

    Kind kind_;
    std::int32_t code_ = 0;
    std::int64_t found_ = 0;
    std::int64_t supported_ = 0;
    std::string text_;
    std::string reason_;
    std::string description_;
};

// The description, which names the case and every value it holds: what a log line or a failed
// comparison shows.
std::ostream& operator<<(std::ostream& out, const LibraryError& error);

}  // namespace kova
