#pragma once

namespace kova {

// The floor of every decibel conversion, in decibels.
inline constexpr float silenceFloorDB = -60.0f;

// Safe on the render thread.
float dbToLinear(float db) noexcept;
float linearToDB(float linear) noexcept;

}  // namespace kova
