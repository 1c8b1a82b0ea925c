#pragma once

#include <cstddef>
#include <span>

namespace kova {

// Real-input FFT of one power-of-two size over FFTW single precision.
//
// Design: FFTW plans are made once per size for the whole process (a small cache guarded by a
// mutex, with FFTW's planner made thread-safe) and executed on this object's own aligned
// buffers, so several analyses may run on different threads, each with its own RealFFT.
// A RealFFT belongs to one caller and is never shared between threads.
class RealFFT {
public:
    // size must be a power of two of at least 8; anything else is a programming error (aborts).
    explicit RealFFT(std::size_t size);
    ~RealFFT();
    RealFFT(const RealFFT&) = delete;
    RealFFT& operator=(const RealFFT&) = delete;

    std::size_t size() const { return size_; }
    std::size_t half() const { return half_; }
    unsigned log2n() const { return log2n_; }

    // |X[k]| of the unscaled forward DFT of `size` samples, for k = 0 … half − 1 (the Nyquist
    // term is dropped).
    void magnitudes(std::span<const float> input, std::span<float> output);

    // `size` values proportional to the circular autocorrelation of `size` samples
    // (the caller zero-pads and normalises by lag 0).
    void autocorrelation(std::span<const float> input, std::span<float> output);

private:
    std::size_t size_;
    std::size_t half_;
    unsigned log2n_;
    void* forward_;   // fftwf_plan, owned by the process-wide cache
    void* inverse_;   // made on first use of autocorrelation
    float* real_;     // size floats, fftwf_malloc'd
    float* complex_;  // (half + 1) interleaved complex values, fftwf_malloc'd
};

}  // namespace kova
