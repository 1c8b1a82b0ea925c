/*
 * Converts between decibels and linear gain; the negated comparisons also send NaN to the floor or
 * to zero.
 */
#include "dsp/Decibels.h"

#include <algorithm>
#include <cmath>

namespace kova {

float dbToLinear(float db) noexcept {
    if (!(db > silenceFloorDB)) return 0.0f;
    return std::pow(10.0f, db / 20.0f);
}

float linearToDB(float linear) noexcept {
    if (!(linear > 0.001f)) return silenceFloorDB;
    return std::max(20.0f * std::log10(linear), silenceFloorDB);
}

}  // namespace kova
