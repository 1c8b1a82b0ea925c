/*
 * Runs single-precision FFTW transforms on buffers that each object owns, with plans shared by the
 * whole process. The constructor fetches the forward plan from a locked cache, and the inverse
 * plan is fetched only when an autocorrelation is first asked for. Executing a plan takes no lock,
 * since each call passes the object's own arrays to FFTW's new-array functions. Failures to
 * allocate or plan end the process instead of being reported.
 */
#include "analysis/RealFFT.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

namespace kova {

namespace {

struct PlanPair {
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;
};

// FFTW's planner is not re-entrant; the mutex also guards the cache. Plans stay alive for the
// process so that every later transform of the same size reuses them, and are released with
// FFTW's own state when the process ends.
struct PlanCache {
    std::mutex mutex;
    std::map<std::size_t, PlanPair> plans;

    // Covers planner calls made elsewhere in the process, which this cache's mutex cannot see.
    PlanCache() { fftwf_make_planner_thread_safe(); }

    ~PlanCache() {
        // Plans go before the cleanup call, because FFTW leaves existing plans undefined after it.
        for (auto& [size, pair] : plans) {
            if (pair.forward != nullptr) fftwf_destroy_plan(pair.forward);
            if (pair.inverse != nullptr) fftwf_destroy_plan(pair.inverse);
        }
        fftwf_cleanup_threads();
    }
};

PlanCache& planCache() {
    // Built on first use, and the language makes that safe when several threads arrive together.
    static PlanCache cache;
    return cache;
}

[[noreturn]] void fatal(const char* message) {
    std::fprintf(stderr, "RealFFT: %s\n", message);
    std::abort();
}

fftwf_plan planFor(std::size_t size, bool inverse) {
    PlanCache& cache = planCache();
    // Held through planning as well, so two threads asking for a new size cannot both create its
    // plan.
    std::lock_guard lock(cache.mutex);
    PlanPair& pair = cache.plans[size];
    fftwf_plan& plan = inverse ? pair.inverse : pair.forward;
    if (plan == nullptr) {
        // Planning on scratch arrays of the same (SIMD) alignment as every RealFFT's buffers,
        // which the new-array execute functions require.
        float* r = fftwf_alloc_real(size);
        fftwf_complex* c = fftwf_alloc_complex(size / 2 + 1);
        if (r == nullptr || c == nullptr) fatal("out of memory while planning");
        const int n = static_cast<int>(size);
        // FFTW_ESTIMATE picks a plan without timing trials, so planning is quick and leaves the
        // scratch arrays untouched.
        plan = inverse ? fftwf_plan_dft_c2r_1d(n, c, r, FFTW_ESTIMATE)
                       : fftwf_plan_dft_r2c_1d(n, r, c, FFTW_ESTIMATE);
        fftwf_free(r);
        fftwf_free(c);
        if (plan == nullptr) fatal("FFTW refused the plan");
    }
    return plan;
}

}  // namespace

RealFFT::RealFFT(std::size_t size) : size_(size), half_(size / 2), log2n_(0), forward_(nullptr), inverse_(nullptr) {
    // A power of two shares no bit with its predecessor: 1024 & 1023 is 0, while 1000 & 999 is
    // 992.
    if (size < 8 || (size & (size - 1)) != 0) fatal("size must be a power of two of at least 8");
    while ((std::size_t{1} << log2n_) < size) ++log2n_;
    forward_ = planFor(size, false);
    real_ = fftwf_alloc_real(size);
    complex_ = reinterpret_cast<float*>(fftwf_alloc_complex(half_ + 1));
    if (real_ == nullptr || complex_ == nullptr) fatal("out of memory");
}

// The plans are not destroyed here, since other objects of this size may be using them.
RealFFT::~RealFFT() {
    fftwf_free(real_);
    fftwf_free(complex_);
}

// Reads exactly size_ samples and writes half_ values, so both spans must be at least that long.
void RealFFT::magnitudes(std::span<const float> input, std::span<float> output) {
    std::copy_n(input.data(), size_, real_);
    fftwf_execute_dft_r2c(static_cast<fftwf_plan>(forward_), real_, reinterpret_cast<fftwf_complex*>(complex_));
    for (std::size_t k = 0; k < half_; ++k) {
        const float re = complex_[2 * k];
        const float im = complex_[2 * k + 1];
        output[k] = std::sqrt(re * re + im * im);
    }
}

void RealFFT::autocorrelation(std::span<const float> input, std::span<float> output) {
    if (inverse_ == nullptr) inverse_ = planFor(size_, true);
    std::copy_n(input.data(), size_, real_);
    fftwf_execute_dft_r2c(static_cast<fftwf_plan>(forward_), real_, reinterpret_cast<fftwf_complex*>(complex_));
    // Uses the power spectrum as the transform of the autocorrelation. The Nyquist bin, which
    // magnitudes drops, must be included because the inverse reads half_ + 1 values.
    for (std::size_t k = 0; k <= half_; ++k) {
        const float re = complex_[2 * k];
        const float im = complex_[2 * k + 1];
        complex_[2 * k] = re * re + im * im;
        complex_[2 * k + 1] = 0.0f;
    }
    // This inverse may overwrite its input, which does no harm as complex_ is refilled on each
    // call. Neither direction is scaled, so lag 0 comes out as size_ times the sum of squares.
    fftwf_execute_dft_c2r(static_cast<fftwf_plan>(inverse_), reinterpret_cast<fftwf_complex*>(complex_), real_);
    std::copy_n(real_, size_, output.data());
}

}  // namespace kova
