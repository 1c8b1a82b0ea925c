#pragma once

#include <stdexcept>
#include <string>

namespace kova {

// A stored MIDI form (a message, a mapping, a profile) that cannot be read: malformed JSON, a
// missing required key, a value of the wrong type or one that does not fit its field. Reading
// is strict: nothing partial is ever returned beside this error.
class MIDIDecodingError : public std::runtime_error {
public:
    explicit MIDIDecodingError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace kova
