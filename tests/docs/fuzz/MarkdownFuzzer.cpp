// libFuzzer target: the Markdown parser never crashes, and its table-driven inline parser gives
// exactly what the rules as written give (the direct transcription in MarkdownReference.h).

#include "MarkdownReference.h"
#include "docs/MarkdownParser.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto document = kova::MarkdownParser::parse(text);
    (void)document.headings();
    (void)document.links();
    (void)document.codeBlocks();
    if (size <= 512 && kova::MarkdownParser::parseInlines(text) != kova::reference::parseInlines(text)) std::abort();
    return 0;
}
