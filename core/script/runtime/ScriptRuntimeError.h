#pragma once

#include <exception>
#include <optional>
#include <string>

#include "script/compiler/Diagnostic.h"

namespace kova {

// A failure met while evaluating or running a script: thrown by the evaluator and by the
// runtime, and turned into a compile diagnostic when constant folding meets it.
class ScriptRuntimeError : public std::exception {
public:
    ScriptRuntimeError(std::string code, std::string message, std::optional<SourceLocation> location);

    const std::string& code() const noexcept { return code_; }
    const std::string& message() const noexcept { return message_; }
    const std::optional<SourceLocation>& location() const noexcept { return location_; }

    // "line 12: message [E-CODE]" with a location, "message [E-CODE]" without.
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const ScriptRuntimeError& a, const ScriptRuntimeError& b) {
        return a.code_ == b.code_ && a.message_ == b.message_ && a.location_ == b.location_;
    }

private:
    std::string code_;
    std::string message_;
    std::optional<SourceLocation> location_;
    std::string description_;
};

}  // namespace kova
