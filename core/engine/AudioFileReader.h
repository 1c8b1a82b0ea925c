#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace kova {

// A failure of the platform's audio file layer (FFmpeg), with FFmpeg's own explanation.
class AudioFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Silences FFmpeg's logging for the process (once); errors arrive as AudioFileError instead.
void quietFFmpeg();

// FFmpeg's explanation of one of its error codes.
std::string ffmpegErrorText(int code);

// Reads one audio file block by block as non-interleaved 32-bit float at the file's own rate
// and channel count, through FFmpeg. Used by the exporter and to check what it wrote; unlike
// the whole-file track decoder it streams, so a take of any length is read in constant memory.
//
// length() is exact for files that state it (WAV, AIFF, CAF, FLAC, M4A); for a file that does
// not (a take whose recording was cut off) the reader counts the frames once when opening.
// A file whose audio ends short of its stated length makes read() throw once the frames it
// holds are delivered (lossy codecs are allowed their priming and padding). Sample rates
// outside 8 000…384 000 Hz and PCM bit depths the decoder cannot represent fail at opening,
// and every sample is bounded as it is decoded.
class AudioFileReader {
public:
    // Throws AudioFileError when the file cannot be opened or has no decodable audio.
    explicit AudioFileReader(const std::filesystem::path& path);
    ~AudioFileReader();
    AudioFileReader(const AudioFileReader&) = delete;
    AudioFileReader& operator=(const AudioFileReader&) = delete;

    double sampleRate() const noexcept;
    int channelCount() const noexcept;
    std::int64_t length() const noexcept;     // frames
    std::int64_t position() const noexcept;   // the next frame read() delivers
    // Samples delivered so far that the file held as NaN, infinite or beyond ±decodedHeadroom
    // (DecodedAudio.h), replaced by 0 or the bound; 0 for an intact file.
    std::int64_t clampedSamples() const noexcept;

    // Moves to a frame (clamped to 0…length). Throws AudioFileError.
    void seek(std::int64_t frame);
    // Fills up to maxFrames frames of channelCount() buffers; returns the frames delivered, 0 at
    // the end of the audio. Throws AudioFileError when reading fails or the audio ends short.
    std::int64_t read(float* const* channels, std::int64_t maxFrames);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kova
