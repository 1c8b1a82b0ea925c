/*
 * Describes a recording failure as a kind that code can test plus a finished sentence for the
 * user. The static functions are the way to make one, as the constructor is private; it composes
 * the sentence once, and what() then just hands out a pointer to it.
 */
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace kova {

// The failures of recording and of exporting takes, each with its fixed user-facing text.
class RecorderError : public std::exception {
public:
    enum class Kind { io, alreadyRecording, notRunning, lowDiskSpace, empty };

    static RecorderError io(const std::string& text) { return RecorderError(Kind::io, text); }
    static RecorderError alreadyRecording() { return RecorderError(Kind::alreadyRecording, ""); }
    static RecorderError notRunning() { return RecorderError(Kind::notRunning, ""); }
    static RecorderError lowDiskSpace() { return RecorderError(Kind::lowDiskSpace, ""); }
    static RecorderError empty() { return RecorderError(Kind::empty, ""); }

    Kind kind() const noexcept { return kind_; }
    // The text carried by io, empty for the other cases.
    const std::string& text() const noexcept { return text_; }
    // The pointer refers to a member string, so it is valid only as long as this exception object
    // lives.
    const char* what() const noexcept override { return description_.c_str(); }

private:
    RecorderError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {
        switch (kind_) {
        // With the text "Disk full", what() gives "The recording could not be written: Disk full"
        // while text() gives "Disk full" alone.
        case Kind::io: description_ = "The recording could not be written: " + text_; break;
        case Kind::alreadyRecording: description_ = "A recording is already in progress."; break;
        case Kind::notRunning: description_ = "The audio engine is not running."; break;
        case Kind::lowDiskSpace: description_ = "Less than 500 MB is free on the destination disk."; break;
        case Kind::empty: description_ = "The recording contains no audio."; break;
        }
    }

    Kind kind_;
    std::string text_;
    std::string description_;
};

}  // namespace kova
