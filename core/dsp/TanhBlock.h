#pragma once

namespace kova {

// out[i] = std::tanh(in[i]) for n values, bit for bit what the C library's tanhf returns, eight
// values at a time. The distortion's sound was fixed with the library's tanhf; this gives the very
// same samples without a library call per sample. `in` and `out` may be the same array.
// Safe on the render thread.
void tanhBlock(const float* in, float* out, int n) noexcept;

}  // namespace kova
