/*
 * Builds the library's errors, one factory for each kind, and words the message once, at
 * construction. The factories share one constructor and fill the fields their kind does not use
 * with zero or an empty string; describe() then reads only those its kind needs. Streaming an
 * error writes the stored message.
 */
#include "library/LibraryError.h"

#include <ostream>
#include <utility>

namespace kova {

namespace {

std::string describe(LibraryError::Kind kind, std::int32_t code, std::int64_t found,
                     std::int64_t supported, const std::string& text, const std::string& reason) {
    using K = LibraryError::Kind;
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a kind added without a message.
    switch (kind) {
    case K::sqlite:
        return "Database error " + std::to_string(code) + ": " + text;
    // Found 14 with supported 13 reads "(schema 14, this build supports up to 13)".
    case K::unsupportedSchema:
        return "The library was created by a newer version (schema " + std::to_string(found) +
               ", this build supports up to " + std::to_string(supported) + ").";
    case K::notFound:
        return "Not found: " + text;
    case K::conflict:
        return "Conflict: " + text;
    case K::invalidArgument:
        return "Invalid argument: " + text;
    case K::io:
        return "File error: " + text;
    case K::unsupportedFormat:
        return "Unsupported audio format: " + text;
    case K::emptyFile:
        return "The file is empty: " + text;
    case K::protectedContent:
        return "The file is DRM-protected and cannot be played: " + text;
    // The reason comes before the path here, the reverse of the factory's argument order: "a.wav"
    // and "bad header" give "The file cannot be read (bad header): a.wav".
    case K::unreadableFile:
        return "The file cannot be read (" + reason + "): " + text;
    case K::closed:
        return "The library is closed.";
    case K::cancelled:
        return "Cancelled.";
    case K::stillChecking:
        return "The library is still being checked. Try again in a moment.";
    }
    // Reached only by a value outside the kinds listed above, which gets an empty message.
    return {};
}

}  // namespace

// The message is made from the members, since the text and reason parameters have been moved from
// by then. Members initialise in the order the class declares them, so the description must be
// declared after the fields it reads.
LibraryError::LibraryError(Kind kind, std::int32_t code, std::int64_t found,
                           std::int64_t supported, std::string text, std::string reason)
    : kind_(kind), code_(code), found_(found), supported_(supported), text_(std::move(text)),
      reason_(std::move(reason)),
      description_(describe(kind_, code_, found_, supported_, text_, reason_)) {}

// The arguments go by position: kind, code, found, supported, text, reason. Swapping two numbers
// would still compile and only show in the message.
LibraryError LibraryError::sqlite(std::int32_t code, std::string message) {
    return {Kind::sqlite, code, 0, 0, std::move(message), {}};
}
LibraryError LibraryError::unsupportedSchema(std::int64_t found, std::int64_t supported) {
    return {Kind::unsupportedSchema, 0, found, supported, {}, {}};
}
LibraryError LibraryError::notFound(std::string what) {
    return {Kind::notFound, 0, 0, 0, std::move(what), {}};
}
LibraryError LibraryError::conflict(std::string what) {
    return {Kind::conflict, 0, 0, 0, std::move(what), {}};
}
LibraryError LibraryError::invalidArgument(std::string what) {
    return {Kind::invalidArgument, 0, 0, 0, std::move(what), {}};
}
LibraryError LibraryError::io(std::string what) {
    return {Kind::io, 0, 0, 0, std::move(what), {}};
}
LibraryError LibraryError::unsupportedFormat(std::string path) {
    return {Kind::unsupportedFormat, 0, 0, 0, std::move(path), {}};
}
LibraryError LibraryError::emptyFile(std::string path) {
    return {Kind::emptyFile, 0, 0, 0, std::move(path), {}};
}
LibraryError LibraryError::protectedContent(std::string path) {
    return {Kind::protectedContent, 0, 0, 0, std::move(path), {}};
}
LibraryError LibraryError::unreadableFile(std::string path, std::string reason) {
    return {Kind::unreadableFile, 0, 0, 0, std::move(path), std::move(reason)};
}
LibraryError LibraryError::closed() { return {Kind::closed, 0, 0, 0, {}, {}}; }
LibraryError LibraryError::cancelled() { return {Kind::cancelled, 0, 0, 0, {}, {}}; }
LibraryError LibraryError::stillChecking() { return {Kind::stillChecking, 0, 0, 0, {}, {}}; }

// Writes the message alone, without the kind or a line end.
std::ostream& operator<<(std::ostream& out, const LibraryError& error) {
    return out << error.description();
}

}  // namespace kova
