#pragma once

#include <cstdint>

namespace kova {

// Xorshift white noise in [-1, 1). Value type; safe on the render thread.
struct NoiseGenerator {
    std::uint32_t state = 1;  // never 0

    NoiseGenerator() = default;
    // Seeds 0 and 1 both start from state 1 (0 would stay 0 forever).
    explicit NoiseGenerator(std::uint32_t seed) noexcept : state(seed <= 1u ? 1u : seed) {}

    float next() noexcept {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<float>(static_cast<std::int32_t>(state)) * (1.0f / 2147483648.0f);
    }
};

}  // namespace kova
