#pragma once

#include "analysis/AnalysisCheck.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <string>

// Strict readers for the stored analysis forms: a required key must be present with exactly the
// expected JSON type, and a number written here must be finite (JSON has no NaN, and writing one
// as null would lose the value silently).
namespace kova::jsonread {

template <class J>
const J& required(const J& j, const char* key) {
    if (!j.is_object()) throw AnalysisFormatError(std::string("expected an object holding \"") + key + "\"");
    auto it = j.find(key);
    if (it == j.end()) throw AnalysisFormatError(std::string("missing key \"") + key + "\"");
    return *it;
}

template <class J>
double number(const J& j, const char* key) {
    const auto& v = required(j, key);
    if (!v.is_number()) throw AnalysisFormatError(std::string("\"") + key + "\" must be a number");
    return v.template get<double>();
}

template <class J>
double numberIn(const J& j, const char* key, double lo, double hi) {
    const double v = number(j, key);
    if (!(v >= lo && v <= hi))
        throw AnalysisFormatError(std::string("\"") + key + "\" is out of range");
    return v;
}

template <class J>
std::int64_t integer(const J& j, const char* key) {
    const auto& v = required(j, key);
    if (!v.is_number_integer()) throw AnalysisFormatError(std::string("\"") + key + "\" must be an integer");
    if (v.is_number_unsigned() && v.template get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        throw AnalysisFormatError(std::string("\"") + key + "\" is out of range");
    return v.template get<std::int64_t>();
}

// Guards writing: a non-finite value cannot be stored.
inline double finite(double v, const char* key) {
    if (!std::isfinite(v)) throw AnalysisFormatError(std::string("cannot store a non-finite \"") + key + "\"");
    return v;
}

}  // namespace kova::jsonread
