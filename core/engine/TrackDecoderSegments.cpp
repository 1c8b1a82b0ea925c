#include "engine/TrackDecoder.h"

#include "engine/AudioFileHeader.h"
#include "engine/DecodedAudio.h"
#include "engine/TrackDecoderParts.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace kova {

using namespace decoding;

namespace {

// Stretches of about 24 seconds at 44.1 kHz: short enough that threads which finish early take
// over the rest of the work (a busy machine slows some threads more than others, and some
// music decodes slower), long enough that finding each stretch's first frame costs nothing
// against decoding it.
constexpr std::int64_t segmentFrames = std::int64_t(1) << 20;

// A file shorter than this decodes from the start: two threads would not save what they cost.
constexpr std::int64_t minSplitFrames = std::int64_t(1) << 19;

// The most threads one load decodes on, leaving cores for the audio and other loads.
constexpr unsigned maxDecodingThreads = 4;

// Files whose every frame starts at a position the file itself states, so that a decoder
// started anywhere knows exactly which samples it delivers: FLAC in its own container (each
// frame header carries its number), PCM in WAV and AIFF (the position follows from the byte
// offset).
bool splittable(const AVFormatContext& format, AVCodecID codec) {
    const std::string_view container = format.iformat ? format.iformat->name : "";
    if (codec == AV_CODEC_ID_FLAC) return container == "flac";
    if (container != "wav" && container != "aiff") return false;
    switch (codec) {
        case AV_CODEC_ID_PCM_U8:
        case AV_CODEC_ID_PCM_S8:
        case AV_CODEC_ID_PCM_S16LE:
        case AV_CODEC_ID_PCM_S16BE:
        case AV_CODEC_ID_PCM_S24LE:
        case AV_CODEC_ID_PCM_S24BE:
        case AV_CODEC_ID_PCM_S32LE:
        case AV_CODEC_ID_PCM_S32BE:
        case AV_CODEC_ID_PCM_F32LE:
        case AV_CODEC_ID_PCM_F32BE:
        case AV_CODEC_ID_PCM_F64LE:
        case AV_CODEC_ID_PCM_F64BE:
            return true;
        default:
            return false;
    }
}

// Frames [first, end) of the track; the last stretch ends where the file ends.
struct Segment {
    std::int64_t first = 0;
    std::int64_t end = 0;
    bool last = false;
};

// What a stretch's decoder saw, for checking that neighbouring stretches meet exactly.
struct SegmentOutcome {
    bool intact = false;
    std::int64_t clamped = 0;
    // FLAC: the frame that holds the stretch's first sample, and the one its decoder found
    // holding the next stretch's first sample: file offset and first sample; -1 when not seen.
    std::int64_t startPosition = -1;
    std::int64_t startFrame = -1;
    std::int64_t boundaryPosition = -1;
    std::int64_t boundaryFrame = -1;
    // PCM: where the samples begin in the file, as every packet of the stretch placed them.
    std::optional<std::int64_t> origin;
};

// Whether the stretches decoded one file as one decoder would: each intact, and neighbours
// agreeing on where they meet. A FLAC frame is shared by the stretch that ends in it and the
// next, which starts in it; both decoders must have found it at the same file offset with the
// same first sample, so neither lost or gained a frame unnoticed. PCM packets fall anywhere;
// every one of them must place the audio at the same offset in the file.
bool segmentsAgree(const std::vector<SegmentOutcome>& outcomes, bool pcm) {
    for (std::size_t k = 0; k < outcomes.size(); ++k) {
        const SegmentOutcome& o = outcomes[k];
        if (!o.intact) return false;
        if (pcm) {
            if (!o.origin || o.origin != outcomes[0].origin) return false;
        } else if (k + 1 < outcomes.size()) {
            const SegmentOutcome& after = outcomes[k + 1];
            if (o.boundaryPosition < 0 || o.boundaryPosition != after.startPosition ||
                o.boundaryFrame != after.startFrame) {
                return false;
            }
        }
    }
    return true;
}

// Decodes one stretch into left/right[first, end) with a decoder opened on one thread. Intact
// only when every frame follows the one before without a gap, the first covers `first`, and the
// stretch ends exactly at `end` (for the last, at the stated length and the end of the file). A
// stretch other than the last decodes on into the frame that holds `end`, so that the caller can
// check that the next stretch starts on that very frame. `everyBlock` (may be empty) is called
// after each decodingBlockFrames written and may throw; `stop` ends the stretch early.
void decodeSegment(OpenedStream& source, bool fresh, const Segment& segment, std::int64_t stated, float* left,
                   float* right, std::atomic<std::int64_t>& written, const std::atomic<bool>& stop,
                   SegmentOutcome& outcome, const std::function<void()>& everyBlock) {
    AVFormatContext* format = source.format.get();
    AVCodecContext* decoder = source.decoder.get();
    const int channels = decoder->ch_layout.nb_channels;
    const std::int64_t blockAlign =
        decoder->codec_id == AV_CODEC_ID_FLAC ? 0 : std::int64_t(source.stream->codecpar->block_align);
    if (!fresh || segment.first > 0) {
        if (av_seek_frame(format, source.streamIndex, segment.first, AVSEEK_FLAG_BACKWARD) < 0) return;
        avcodec_flush_buffers(decoder);
    }
    std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameCloser> frame(av_frame_alloc());
    if (!packet || !frame) return;

    std::int64_t next = -1;  // where the next frame must start; -1 before the first frame
    std::int64_t position = -1;  // file offset of the packet being decoded
    std::int64_t count = 0;
    std::int64_t reported = 0;
    // Whatever ends the stretch, its last frames count towards the progress too.
    struct Settle {
        std::atomic<std::int64_t>& written;
        const std::int64_t& count;
        const std::int64_t& reported;
        // Relaxed: a progress figure only.
        ~Settle() { written.fetch_add(count - reported, std::memory_order_relaxed); }
    } settle{written, count, reported};
    enum class Step { more, done, failed };
    // Takes the frames the decoder has ready. One packet gives one frame for these codecs, so
    // each frame comes from the packet last sent.
    auto take = [&]() -> Step {
        for (;;) {
            const int r = avcodec_receive_frame(decoder, frame.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return Step::more;
            if (r < 0) return Step::failed;
            const std::int64_t pts = frame->pts;
            const std::int64_t n = frame->nb_samples;
            const bool usable = supportedSampleFormat(static_cast<AVSampleFormat>(frame->format)) &&
                                frame->ch_layout.nb_channels == channels && frame->extended_data &&
                                pts != AV_NOPTS_VALUE && n > 0 && position >= 0;
            if (!usable || (next < 0 ? pts > segment.first : pts != next) || (segment.last && pts + n > stated)) {
                av_frame_unref(frame.get());
                return Step::failed;
            }
            if (blockAlign > 0) {
                const std::int64_t origin = position - pts * blockAlign;
                if (outcome.origin && *outcome.origin != origin) {
                    av_frame_unref(frame.get());
                    return Step::failed;
                }
                outcome.origin = origin;
            }
            next = pts + n;
            if (pts <= segment.first && segment.first < next) {
                outcome.startPosition = position;
                outcome.startFrame = pts;
            }
            if (!segment.last && pts <= segment.end && segment.end < next) {
                outcome.boundaryPosition = position;
                outcome.boundaryFrame = pts;
            }
            const std::int64_t from = std::max(pts, segment.first);
            const std::int64_t to = std::min(next, segment.end);
            if (to > from) {
                outcome.clamped += convertFrame(frame.get(), static_cast<std::size_t>(from - pts),
                                                static_cast<std::size_t>(to - from), left + from, right + from);
                count += to - from;
            }
            av_frame_unref(frame.get());
            if (count - reported >= TrackBuffer::decodingBlockFrames) {
                // Relaxed: a progress figure only; the samples reach the caller through the join.
                written.fetch_add(count - reported, std::memory_order_relaxed);
                reported = count;
                if (everyBlock) everyBlock();
            }
            if (!segment.last && next > segment.end) return Step::done;
        }
    };

    for (;;) {
        // Relaxed: the flag only ends the work early; nothing is read through it.
        if (stop.load(std::memory_order_relaxed)) return;
        const int err = av_read_frame(format, packet.get());
        if (err == AVERROR_EOF) break;
        if (err < 0) return;
        if (packet->stream_index != source.streamIndex) {
            av_packet_unref(packet.get());
            continue;
        }
        position = packet->pos;
        const int sent = avcodec_send_packet(decoder, packet.get());
        av_packet_unref(packet.get());
        if (sent < 0) return;
        switch (take()) {
            case Step::more: break;
            case Step::done: outcome.intact = count == segment.end - segment.first; return;
            case Step::failed: return;
        }
    }
    if (!segment.last) return;  // the file ended inside a stretch that should have gone on
    avcodec_send_packet(decoder, nullptr);
    if (take() != Step::more) return;
    outcome.intact = next == stated && count == segment.end - segment.first;
}

}  // namespace

std::unique_ptr<TrackBuffer> TrackDecoder::decodeInSegments(const OutsideFile& file,
                                                            const std::filesystem::path& path,
                                                            const std::optional<AudioFileHeader>& header,
                                                            const TrackBuffer::Progress& progress,
                                                            const TrackBuffer::IsCancelled& isCancelled, int segments,
                                                            bool& attempted) {
    attempted = false;
    // Whatever is wrong with the file, the decoder from the start finds and reports it.
    OpenedStream opened;
    try {
        opened = openStream(file, path, isCancelled);
    } catch (const TrackLoadError& error) {
        if (error.kind() == TrackLoadError::Kind::cancelled) throw;
        return nullptr;
    }
    const AVCodecContext& params = *opened.decoder;
    const int channels = params.ch_layout.nb_channels;
    const int rateHz = params.sample_rate;
    const double rate = rateHz;
    if (!splittable(*opened.format, opened.codec->id) || channels <= 0 || sampleRateProblem(rate)) return nullptr;
    if (opened.codec->id != AV_CODEC_ID_FLAC && opened.stream->codecpar->block_align <= 0) return nullptr;
    // Positions in the stream's time base are then sample numbers.
    if (opened.stream->time_base.num != 1 || opened.stream->time_base.den != rateHz) return nullptr;
    // Plain names rather than a structured binding: lambdas below capture them.
    const StatedLength statedLengthFound = statedLength(*opened.format, *opened.stream, header, rate);
    const std::int64_t stated = statedLengthFound.frames;
    const bool statedIsExact = statedLengthFound.exact;
    if (!statedIsExact || stated <= 0 || stated > longestDecode(rate) ||
        plausibleFrames(*opened.format, header, stated, rate) < stated) {
        return nullptr;
    }
    const unsigned machineThreads = std::min(usableCores(), maxDecodingThreads);
    if (segments == automaticSegments) {
        if (machineThreads < 2 || stated < minSplitFrames) return nullptr;
        const std::int64_t stretches = (stated + segmentFrames - 1) / segmentFrames;
        segments = static_cast<int>(std::max<std::int64_t>(machineThreads, stretches));
    }
    segments = static_cast<int>(std::min<std::int64_t>(segments, stated));
    if (segments < 2) return nullptr;
    if (avcodec_open2(opened.decoder.get(), opened.codec, nullptr) < 0) return nullptr;
    attempted = true;

    DecodedSamples left;
    DecodedSamples right;
    try {
        left.resize(static_cast<std::size_t>(stated));
        right.resize(static_cast<std::size_t>(stated));
    } catch (const std::bad_alloc&) {
        throw TrackLoadError::unreadable("no buffer");
    } catch (const std::length_error&) {
        throw TrackLoadError::unreadable("no buffer");
    }

    const auto count = static_cast<std::size_t>(segments);
    std::vector<Segment> plan(count);
    for (std::size_t k = 0; k < count; ++k) {
        plan[k].first = stated * std::int64_t(k) / segments;
        plan[k].end = stated * std::int64_t(k + 1) / segments;
        plan[k].last = k + 1 == count;
    }
    std::vector<SegmentOutcome> outcomes(count);
    // The calling thread takes the first stretch; every thread then takes the next one left.
    std::atomic<std::size_t> nextSegment{1};
    std::atomic<std::int64_t> written{0};
    std::atomic<bool> stop{false};
    // Takes stretches until none is left or one fails. Each stretch's outcome is written by the
    // one thread that took it.
    const auto decodeSegments = [&](OpenedStream& source, bool fresh, std::size_t k,
                                    const std::function<void()>& everyBlock) {
        for (; k < count; fresh = false) {
            decodeSegment(source, fresh, plan[k], stated, left.data(), right.data(), written, stop, outcomes[k],
                          everyBlock);
            if (!outcomes[k].intact) {
                // Relaxed: ends the others' work early; results are read after the join.
                stop.store(true, std::memory_order_relaxed);
                return;
            }
            // A stretch shorter than a block still reports and checks for cancellation.
            if (everyBlock) everyBlock();
            // Relaxed: the counter only hands out indices; the join orders the results.
            k = nextSegment.fetch_add(1, std::memory_order_relaxed);
        }
    };

    // The other threads each read the file for themselves, and are joined before anything
    // here is released, also when the calling thread leaves by an exception. Their reads stop
    // with the stretches: the caller's cancellation is asked on this thread only.
    struct Workers {
        std::atomic<bool>& stop;
        std::vector<std::thread> threads;
        void join() {
            for (auto& t : threads)
                if (t.joinable()) t.join();
        }
        ~Workers() {
            // Relaxed: the join below is what orders the threads' last writes before ours.
            stop.store(true, std::memory_order_relaxed);
            join();
        }
    } workers{stop, {}};
    const auto worker = [&] {
        const std::size_t k = nextSegment.fetch_add(1, std::memory_order_relaxed);
        if (k >= count) return;
        try {
            // Relaxed: the flag only ends the work early; nothing is read through it.
            OpenedStream own = openStream(file, path, [&stop] { return stop.load(std::memory_order_relaxed); });
            const AVCodecContext& p = *own.decoder;
            if (own.codec->id == opened.codec->id && p.ch_layout.nb_channels == channels && p.sample_rate == rateHz &&
                avcodec_open2(own.decoder.get(), own.codec, nullptr) >= 0) {
                decodeSegments(own, true, k, {});
                return;
            }
        } catch (...) {
        }
        stop.store(true, std::memory_order_relaxed);  // the stretch taken stays undecoded
    };
    const std::size_t threads = std::min<std::size_t>(count, machineThreads);
    try {
        workers.threads.reserve(threads - 1);
        for (std::size_t t = 1; t < threads; ++t) workers.threads.emplace_back(worker);
    } catch (const std::exception&) {
        // No threads to be had: stop those started and decode from the start instead.
        attempted = false;
        return nullptr;
    }

    const auto everyBlock = [&] {
        if (progress) progress(std::clamp(double(written.load(std::memory_order_relaxed)) / double(stated), 0.0, 1.0));
        if (isCancelled && isCancelled()) throw TrackLoadError::cancelled();
    };
    if (isCancelled && isCancelled()) throw TrackLoadError::cancelled();
    decodeSegments(opened, true, 0, everyBlock);
    workers.join();
    // A read that cancellation stopped left its stretch short: no damage to decode again for.
    if (opened.input->stopped()) throw TrackLoadError::cancelled();

    if (!segmentsAgree(outcomes, opened.codec->id != AV_CODEC_ID_FLAC)) return nullptr;
    std::int64_t clamped = 0;
    for (const SegmentOutcome& o : outcomes) clamped += o.clamped;
    if (progress) progress(1.0);
    return std::unique_ptr<TrackBuffer>(
        new TrackBuffer(std::move(left), std::move(right), stated, rate, channels, clamped));
}

}  // namespace kova
