#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "engine/TrackBuffer.h"
#include "support/LoadedLibraries.h"
#include "support/TempDir.h"

namespace kova {
namespace {

using test::isLoaded;

// Taken while the process starts, before any test can have used FFmpeg.
const bool ffmpegMappedAtStart = isLoaded("libavutil.so") || isLoaded("libavcodec.so") ||
                                 isLoaded("libavformat.so") || isLoaded("libswresample.so");

void writeLE(std::ofstream& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xff));
}

// A process that never decodes never maps FFmpeg's libraries; the first decode loads them.
TEST(FFmpegLoading, loadsFFmpegAtTheFirstDecode) {
    EXPECT_FALSE(ffmpegMappedAtStart);

    test::TempDir dir;
    const auto path = dir / "tone.wav";
    {
        // Written by hand, so that the decode below is the process's first use of FFmpeg.
        const std::uint32_t frames = 4410, dataSize = frames * 4;
        std::ofstream out(path, std::ios::binary);
        out << "RIFF";
        writeLE(out, 36 + dataSize, 4);
        out << "WAVEfmt ";
        for (auto [value, bytes] :
             {std::pair{16u, 4}, {1u, 2}, {2u, 2}, {44100u, 4}, {44100u * 4, 4}, {4u, 2}, {16u, 2}})
            writeLE(out, value, bytes);
        out << "data";
        writeLE(out, dataSize, 4);
        for (std::uint32_t i = 0; i < frames * 2; ++i) writeLE(out, (i * 97) & 0x3fff, 2);
    }
    const auto track = TrackBuffer::load(path);
    EXPECT_EQ(track->frameCount(), 4410);
    EXPECT_TRUE(isLoaded("libavformat.so"));
    EXPECT_TRUE(isLoaded("libavcodec.so"));
}

}  // namespace
}  // namespace kova
