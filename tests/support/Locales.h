#pragma once

#include <clocale>
#include <string>

#include <locale.h>

namespace kova::test {

// One of the C library's locale categories set to a named locale for a scope, as the
// application sets them all from the environment, to show that a reading or a writing of the
// program's own formats does not follow it: LC_NUMERIC's decimal comma (German), LC_CTYPE's
// dotted and dotless i (Turkish). ok() says whether the machine has the locale
// (scripts/install-deps.sh makes de_DE.UTF-8 and tr_TR.UTF-8).
class ScopedLocale {
public:
    ScopedLocale(int category, const char* name) : category_(category), before_(std::setlocale(category, nullptr)) {
        ok_ = std::setlocale(category, name) != nullptr;
    }
    ~ScopedLocale() { std::setlocale(category_, before_.c_str()); }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;
    bool ok() const { return ok_; }

private:
    int category_;
    std::string before_;
    bool ok_ = false;
};

// What `make` returns when this thread runs in the C locale, whatever the process's: printf as
// the reference for text that never follows the locale.
template <typename Make>
auto inCLocale(Make make) {
    const locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const locale_t before = ::uselocale(c);
    auto made = make();
    ::uselocale(before);
    ::freelocale(c);
    return made;
}

}  // namespace kova::test
