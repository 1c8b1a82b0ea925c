#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "script/compiler/ScriptCompiler.h"

namespace kova::test {

// The program of a script the test expects to compile; a failure lists the diagnostics.
inline std::shared_ptr<const Program> compileOK(const std::string& source) {
    CompileResult result = ScriptCompiler::compile(source, Capabilities::full());
    std::string listing;
    for (const Diagnostic& d : result.diagnostics) listing += "\n  " + d.description();
    EXPECT_TRUE(result.succeeded()) << source << listing;
    return result.program;
}

}  // namespace kova::test
