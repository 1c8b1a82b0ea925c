#pragma once

#include "engine/AudioFileFormat.h"

#include <cstdint>
#include <filesystem>
#include <memory>

namespace kova {

// Encodes two channels of non-interleaved 32-bit float into one of the export formats through
// FFmpeg's encoders and muxers. The container is chosen by the settings, not by the file name,
// so the file may carry any name (the exporter writes to a temporary name first). Conversion to
// integers saturates; nothing is dithered.
class AudioFileWriter {
public:
    // Creates the file. Throws AudioFileError (AudioFileReader.h).
    AudioFileWriter(const std::filesystem::path& path, const EncoderSettings& settings);
    // Writes into a file the caller has opened for writing and keeps open until finish() has
    // returned (the exporter's temporary file, made new so that nothing is written through a
    // link): the file is written and sought through the descriptor, never opened by name.
    AudioFileWriter(int descriptor, const EncoderSettings& settings);
    // Without finish() the file is closed as it stands (possibly unplayable).
    ~AudioFileWriter();
    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;

    // Appends frames of the two channels. Throws AudioFileError.
    void write(const float* left, const float* right, std::int64_t frames);
    // Flushes the encoder, writes the trailer and closes the file. Throws AudioFileError.
    void finish();

private:
    AudioFileWriter(const EncoderSettings& settings, const std::filesystem::path* path, int descriptor);

    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kova
