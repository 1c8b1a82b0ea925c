/*
 * Turns a failed track load into an error whose message is built once, in the private constructor
 * that every factory goes through, so reading it later allocates nothing.
 */
#include "session/SessionError.h"

namespace kova {

namespace {

std::string describe(SessionError::Kind kind, const std::string& payload) {
    switch (kind) {
        case SessionError::Kind::missingMedia:
            return "The audio file is missing: " + payload;
        case SessionError::Kind::deckBusy:
            return "Deck " + payload + " is playing. Pause it before loading another track.";
        case SessionError::Kind::loadFailed:
            return payload;
        case SessionError::Kind::trackNotFound:
            return "The track is no longer in the library.";
    }
    return payload;
}

}  // namespace

// text_ reads the member payload_, since the parameter has been moved from. This relies on the
// header declaring kind_ and payload_ before text_.
SessionError::SessionError(Kind kind, std::string payload)
    : kind_(kind), payload_(std::move(payload)), text_(describe(kind_, payload_)) {}

SessionError SessionError::missingMedia(std::string path) { return {Kind::missingMedia, std::move(path)}; }
SessionError SessionError::deckBusy(std::string deckLetter) { return {Kind::deckBusy, std::move(deckLetter)}; }
SessionError SessionError::loadFailed(std::string message) { return {Kind::loadFailed, std::move(message)}; }
SessionError SessionError::trackNotFound() { return {Kind::trackNotFound, {}}; }

// Works on a copy and leaves kind and payload alone, so the named error still compares equal to
// the original.
SessionError SessionError::naming(std::string trackTitle) const {
    SessionError named = *this;
    named.trackTitle_ = std::move(trackTitle);
    return named;
}

}  // namespace kova
