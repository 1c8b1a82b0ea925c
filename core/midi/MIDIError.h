#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace kova {

// A failure of the MIDI manager. It carries data; callers show or drop it. `what()` only
// summarises the data for logs.
//   destinationNotFound: `send` to an id that is not a known destination (`uniqueID`).
//   sequencer: an ALSA sequencer call failed (`operation` is the function's name, such as
//     "snd_seq_open"; `status` its negative error code).
//   notStarted: `send` while the manager has no output port.
class MIDIError : public std::exception {
public:
    enum class Kind { destinationNotFound, sequencer, notStarted };

    static MIDIError destinationNotFound(std::int32_t uniqueID) { return MIDIError(Kind::destinationNotFound, uniqueID, {}, 0); }
    static MIDIError sequencer(std::string operation, std::int32_t status) {
        return MIDIError(Kind::sequencer, 0, std::move(operation), status);
    }
    static MIDIError notStarted() { return MIDIError(Kind::notStarted, 0, {}, 0); }

    Kind kind() const noexcept { return kind_; }
    std::int32_t uniqueID() const noexcept { return uniqueID_; }
    const std::string& operation() const noexcept { return operation_; }
    std::int32_t status() const noexcept { return status_; }
    const char* what() const noexcept override { return summary_.c_str(); }

    bool operator==(const MIDIError& o) const noexcept {
        return kind_ == o.kind_ && uniqueID_ == o.uniqueID_ && operation_ == o.operation_ && status_ == o.status_;
    }

private:
    MIDIError(Kind kind, std::int32_t uniqueID, std::string operation, std::int32_t status);

    Kind kind_;
    std::int32_t uniqueID_;
    std::string operation_;
    std::int32_t status_;
    std::string summary_;
};

}  // namespace kova
