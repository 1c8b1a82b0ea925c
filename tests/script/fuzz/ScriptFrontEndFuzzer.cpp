// libFuzzer entry over the whole script pipeline: the lexer, the highlighter and the parser in
// both modes, then both compile entries on two setups, then a bounded simulation of whatever
// compiles. Built with -DKOVA_FUZZ=ON by clang; run it with tests/script/fuzz/run-fuzzer.sh.
#include "CompilerProperties.h"
#include "FrontEndProperties.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view source(reinterpret_cast<const char*>(data), size);
    std::string failure = kova::test::checkFrontEndProperties(source);
    if (!failure.empty()) {
        std::fprintf(stderr, "front-end property violated: %s\n", failure.c_str());
        std::abort();
    }
    failure = kova::test::checkCompilerProperties(source);
    if (!failure.empty()) {
        std::fprintf(stderr, "compiler property violated: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
