/*
 * Builds the text for what() once, at construction, from the data the error carries.
 */
#include "midi/MIDIError.h"

#include <system_error>

namespace kova {

MIDIError::MIDIError(Kind kind, std::int32_t uniqueID, std::string operation, std::int32_t status)
    : kind_(kind), uniqueID_(uniqueID), operation_(std::move(operation)), status_(status) {
    switch (kind_) {
    case Kind::destinationNotFound: summary_ = "MIDI destination " + std::to_string(uniqueID_) + " not found"; break;
    case Kind::sequencer:
        // A negative status is negated into an errno value: "snd_seq_open" with -2 gives
        // "snd_seq_open failed (-2: No such file or directory)". Other values show the number
        // alone.
        summary_ = operation_ + " failed (" + std::to_string(status_) +
                   (status_ < 0 ? ": " + std::error_code(-status_, std::generic_category()).message() : std::string()) + ")";
        break;
    case Kind::notStarted: summary_ = "MIDI is not started"; break;
    }
}

}  // namespace kova
