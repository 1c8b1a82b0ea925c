// A name quoted in a message of the core: it never turns the words around it, however it reads.
#include <gtest/gtest.h>

#include "files/NameRule.h"

namespace kova {
namespace {

TEST(QuotedName, dropsDirectionControlsAndIsolatesRightToLeftNames) {
    const std::string open = "\u2068", close = "\u2069";
    const struct {
        const char* what;
        std::string name;
        std::string quoted;
    } cases[] = {
        {"ASCII", "Night Drive", "Night Drive"},
        {"accented Latin", "Caf\u00e9 n\u00b0 5", "Caf\u00e9 n\u00b0 5"},
        {"Hebrew", "\u05e9\u05dc\u05d5\u05dd mix", open + "\u05e9\u05dc\u05d5\u05dd mix" + close},
        {"Arabic-Indic digits", "Track \u0661\u0662", open + "Track \u0661\u0662" + close},
        {"an override that would reverse what follows", "evil\u202e.mp3", open + "evil.mp3" + close},
        {"isolates and embeddings", "\u2067a\u2069\u202bb\u202c", open + "ab" + close},
        {"a byte that is no UTF-8 stays", "bad\xff name", "bad\xff name"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(NameRule::quoted(c.name), c.quoted);
    }
}

}  // namespace
}  // namespace kova
