#pragma once

#include <exception>
#include <functional>
#include <string>
#include <utility>

namespace kova {

// The checkpoint every analysis stage calls between passes: it throws AnalysisCancelled when the
// caller asked to stop, and does nothing otherwise. Stages never catch what it throws.
using AnalysisCheck = std::function<void()>;

// Thrown when the caller of an analysis cancels it; distinct from every other failure so that
// the caller can drop the work silently.
class AnalysisCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "Analysis cancelled."; }
};

// Thrown when an analysis value cannot be read back (missing key, wrong type, out of range) or
// cannot be written (a non-finite number).
class AnalysisFormatError : public std::exception {
public:
    explicit AnalysisFormatError(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

}  // namespace kova
