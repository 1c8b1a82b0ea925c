#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "dsp/TanhBlock.h"

namespace kova {
namespace {

std::uint32_t bitsOf(float x) {
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// The vector tanh must return the C library's tanhf bit for bit. A sweep over every exponent
// with a spread of mantissas reaches every branch of the library's routine (tiny arguments, the
// three reductions, the large-k scaling, saturation at 22, infinities and NaN).
TEST(TanhBlock, returnsTheLibrarysTanhfBitForBit) {
    std::vector<float> in;
    for (std::uint32_t exponent = 0; exponent < 256; ++exponent)
        for (std::uint32_t m = 0; m < (1u << 23); m += 4099u)
            for (std::uint32_t sign : {0u, 1u}) {
                const std::uint32_t b = (sign << 31) | (exponent << 23) | m;
                float x;
                std::memcpy(&x, &b, sizeof x);
                in.push_back(x);
            }
    // Around the branch points.
    for (float edge : {1.0f, 22.0f, 0.5f * 0.6931472f, 0.75f * 0.6931472f, 0x1p-55f, 0x1p-26f, 27 * 0.6931472f / 2})
        for (int step = -40; step <= 40; ++step)
            for (float s : {1.0f, -1.0f}) {
                const std::uint32_t b = bitsOf(edge) + static_cast<std::uint32_t>(step);
                float x;
                std::memcpy(&x, &b, sizeof x);
                in.push_back(s * x);
            }
    std::vector<float> out(in.size());
    tanhBlock(in.data(), out.data(), static_cast<int>(in.size()));
    int mismatches = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const float want = std::tanh(in[i]);
        if (std::isnan(want) && std::isnan(out[i])) continue;
        if (bitsOf(want) != bitsOf(out[i]) && ++mismatches <= 10)
            ADD_FAILURE() << std::hexfloat << "tanh(" << in[i] << ") = " << want << ", got " << out[i];
    }
    EXPECT_EQ(mismatches, 0);
}

// Lengths that are no multiple of the vector width, and working in place.
TEST(TanhBlock, everyLengthAndInPlace) {
    for (int n = 0; n <= 19; ++n) {
        std::vector<float> x(static_cast<std::size_t>(n) + 1, 123.0f);
        for (int i = 0; i < n; ++i) x[static_cast<std::size_t>(i)] = 0.37f * static_cast<float>(i - 9);
        std::vector<float> want(x);
        for (int i = 0; i < n; ++i) want[static_cast<std::size_t>(i)] = std::tanh(x[static_cast<std::size_t>(i)]);
        tanhBlock(x.data(), x.data(), n);
        for (int i = 0; i <= n; ++i) EXPECT_EQ(bitsOf(x[static_cast<std::size_t>(i)]), bitsOf(want[static_cast<std::size_t>(i)])) << n << " " << i;
    }
}

}  // namespace
}  // namespace kova
