#pragma once

#include <exception>
#include <string>

namespace kova {

// The error of every track load, each case with its fixed text.
class SessionError : public std::exception {
public:
    enum class Kind { missingMedia, deckBusy, loadFailed, trackNotFound };

    static SessionError missingMedia(std::string path);
    static SessionError deckBusy(std::string deckLetter);
    static SessionError loadFailed(std::string message);
    static SessionError trackNotFound();

    Kind kind() const noexcept { return kind_; }
    // The path, the deck letter or the message; empty for trackNotFound.
    const std::string& payload() const noexcept { return payload_; }
    const std::string& description() const noexcept { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }
    // The title of the track the load had read (its file's name when it has none); empty for a
    // load that failed before it read one. Not part of the error's identity.
    const std::string& trackTitle() const noexcept { return trackTitle_; }
    SessionError naming(std::string trackTitle) const;

    friend bool operator==(const SessionError& a, const SessionError& b) {
        return a.kind_ == b.kind_ && a.payload_ == b.payload_;
    }

private:
    SessionError(Kind kind, std::string payload);
    Kind kind_;
    std::string payload_;
    std::string text_;
    std::string trackTitle_;
};

}  // namespace kova
