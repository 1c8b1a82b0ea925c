#pragma once

#include <cstdint>
#include <vector>

namespace kova {

// Design: waveform-similarity overlap-add (WSOLA) for key lock, owned by one DeckVoice and used
// only on the render thread. Hann-windowed frames cut at an analysis position that advances by
// alpha * hop per call are laid 50 % overlapped at a fixed output hop. The cut point continues
// the previous frame naturally while that stays within `tolerance` of the wanted position (so
// alpha = 1 reproduces the source exactly); otherwise a coarse search on a 4x decimated mono
// signal, refined over +-4 samples, picks the most similar cut. Every buffer is allocated in
// the constructor.
class TimeStretcher {
public:
    explicit TimeStretcher(double sampleRate);
    TimeStretcher(const TimeStretcher&) = delete;
    TimeStretcher& operator=(const TimeStretcher&) = delete;

    // Render thread. Writes exactly `hop` frames into outL/outR. Source frames outside
    // 0 ... total - 1 read as silence. alpha = source frames per output frame.
    void produce(const float* srcL, const float* srcR, std::int64_t total, double alpha,
                 float* outL, float* outR) noexcept;

    // Owner reset (start, seek, stretching begins): next produce cuts at `position` and emits
    // the plain source.
    void reset(double position) noexcept {
        analysisPosition = position;
        hasPrevious = false;
        tailValid = false;
    }

    const std::int64_t frame;      // analysis frame length
    const std::int64_t hop;        // output hop, frame / 2
    const std::int64_t tolerance;  // largest shift of a cut from its nominal position

    // Read and written by the owner.
    double analysisPosition = 0;   // wanted source position of the next frame
    std::int64_t previousStart = 0;
    bool hasPrevious = false;
    bool tailValid = false;
    std::int64_t searches = 0;     // similarity searches run (diagnostic)

private:
    std::int64_t search(const float* srcL, const float* srcR, std::int64_t total,
                        std::int64_t natural, std::int64_t target) noexcept;

    std::vector<float> window_;
    std::vector<float> tailL_, tailR_;
    std::vector<float> workL_, workR_;
    std::vector<float> searchMono_;
    std::vector<float> templateMono_;
    std::vector<float> correlation_;
    std::vector<float> coarseTemplate_;
    std::vector<float> coarseSearch_;
};

}  // namespace kova
