/*
 * Runs the stages one after another on the calling thread, each adding its part to one
 * AnalysisResult: loudness, waveform, onsets, tempo, transients and key. Loudness reads the two
 * channels, the waveform takes both them and a mono signal, and the onset and key stages read mono
 * alone. The tempo and transient stages work from the onset features, so they have to follow them.
 * Cancelling unwinds as an exception, so a partly filled result is not returned.
 */
#include "analysis/TrackAnalyzer.h"

#include "analysis/KeyEstimator.h"
#include "analysis/LargeBuffer.h"
#include "analysis/Loudness.h"
#include "analysis/OnsetAnalyzer.h"
#include "analysis/WaveformBuilder.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace kova::TrackAnalyzer {

AnalysisResult analyze(std::span<const float> left, std::span<const float> right, double sampleRate,
                       const AnalysisOptions& options, const Progress& progress, const IsCancelled& isCancelled) {
    const auto cancelled = [&] { return isCancelled && isCancelled(); };
    const auto report = [&](double value) {
        if (progress) progress(value);
    };
    const AnalysisCheck check = [&] {
        if (cancelled()) throw AnalysisCancelled();
    };

    if (cancelled()) throw AnalysisCancelled();
    report(0.0);

    const std::size_t frames = std::min(left.size(), right.size());
    // Later code divides by sampleRate and needs at least one frame, so such input ends here with
    // the empty result; isfinite also turns away NaN, which the comparison with 1000 would let
    // through.
    if (frames < 1 || left.data() == nullptr || right.data() == nullptr || !std::isfinite(sampleRate) ||
        sampleRate < 1000.0) {
        report(1.0);
        return AnalysisResult::empty();
    }
    left = left.first(frames);
    right = right.first(frames);

    AnalysisResult result = AnalysisResult::empty();
    result.duration = static_cast<double>(frames) / sampleRate;

    const Loudness::Measurement loudness = Loudness::measure(left, right, sampleRate, check);
    result.integratedLUFS = loudness.integratedLUFS;
    result.peakDBFS = loudness.peakDBFS;
    // The gain stops where the peak would reach −1 dBFS: a peak of −6 allows at most +5 dB, a peak
    // of −0.5 at most −0.5 dB, even when the loudness target asks for more.
    if (result.integratedLUFS > AnalysisResult::silenceLUFS)
        result.suggestedGainDB = std::min(-1.0 - result.peakDBFS, AnalysisResult::targetLUFS - result.integratedLUFS);
    report(0.15);

    // The only copy of the audio the analysis makes, and only for distinct channels.
    std::optional<LargeBuffer> mixed;
    std::span<const float> mono = left;
    // Both spans now have the same length, so equal start addresses mean identical samples and
    // left can serve as mono without a copy.
    if (left.data() != right.data()) {
        mixed.emplace(frames);
        float* out = mixed->data();
        for (std::size_t i = 0; i < frames; ++i) out[i] = (left[i] + right[i]) * 0.5f;
        mono = mixed->span();
    }
    check();

    result.waveform = WaveformBuilder::build(mono, left, right, sampleRate, check);
    report(0.4);

    const OnsetFeatures features = OnsetAnalyzer::analyze(mono, sampleRate, check);
    const std::vector<float> detrended = OnsetAnalyzer::detrended(features.full, features.frameRate);
    report(0.7);

    // Without a tempo, the grid and its ratings keep the values from AnalysisResult::empty(), and
    // the transients are still computed.
    if (const auto tempo = TempoEstimator::estimate(features, detrended, result.duration, options.bpmRange, check)) {
        result.grid = tempo->grid;
        result.bpmConfidence = tempo->confidence;
        result.tempoStability = tempo->stability;
        result.downbeatConfidence = tempo->downbeatConfidence;
    }
    result.transients = OnsetAnalyzer::transients(features, detrended, maximumTransients);
    report(0.8);

    if (const auto chroma = KeyEstimator::chroma(mono, sampleRate, check)) result.key = KeyEstimator::estimate(chroma->values);

    if (cancelled()) throw AnalysisCancelled();
    report(1.0);
    return result;
}

AnalysisResult analyze(const std::vector<float>& left, const std::vector<float>& right, double sampleRate,
                       const AnalysisOptions& options, const Progress& progress, const IsCancelled& isCancelled) {
    return analyze(std::span<const float>(left), std::span<const float>(right), sampleRate, options, progress,
                   isCancelled);
}

}  // namespace kova::TrackAnalyzer
