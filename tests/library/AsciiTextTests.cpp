// The case of the names the program reads and compares, mapped the same in every locale.
#include <gtest/gtest.h>

#include <clocale>

#include "files/AsciiText.h"
#include "support/Locales.h"

namespace kova {
namespace {

// In a Turkish locale the C library lower-cases 'I' to itself and upper-cases 'i' to itself (the
// dotted and dotless i are other letters there): an extension "AIFF", a header "Request-Id" or a
// column type "integer" would no longer match the names they are compared with. Letters past
// ASCII are left as they are.
TEST(AsciiText, casesTheSameInATurkishLocale) {
    const test::ScopedLocale turkish(LC_CTYPE, "tr_TR.UTF-8");
    ASSERT_TRUE(turkish.ok()) << "no tr_TR.UTF-8 locale: scripts/install-deps.sh makes it";
    const struct {
        const char* text;
        const char* lower;
        const char* upper;
    } cases[] = {
        {"AIFF", "aiff", "AIFF"},
        {"Request-Id", "request-id", "REQUEST-ID"},
        {"integer", "integer", "INTEGER"},
        {"\xC4\xB0stanbul \xC4\xB1", "\xC4\xB0stanbul \xC4\xB1", "\xC4\xB0STANBUL \xC4\xB1"},  // İstanbul ı
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AsciiText::lowercased(c.text), c.lower) << c.text;
        EXPECT_EQ(AsciiText::uppercased(c.text), c.upper) << c.text;
    }
}

}  // namespace
}  // namespace kova
