/*
 * Composes the error text once, at construction, so that what() can return a pointer into it.
 */
#include "script/runtime/ScriptRuntimeError.h"

#include <utility>

namespace kova {

ScriptRuntimeError::ScriptRuntimeError(std::string code, std::string message,
                                       std::optional<SourceLocation> location)
    : code_(std::move(code)), message_(std::move(message)), location_(location) {
    // Reads the members, since the parameters have been moved from.
    description_ = message_ + " [" + code_ + "]";
    if (location_) description_ = "line " + std::to_string(location_->line) + ": " + description_;
}

}  // namespace kova
