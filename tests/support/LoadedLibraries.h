#pragma once

#include <link.h>

#include <string>

namespace kova::test {

// Whether a shared object whose file name contains `library` is mapped into this process: the
// libraries we load at their first use must not be there before it.
inline bool isLoaded(const char* library) {
    struct Search {
        const char* library;
        bool found;
    } search{library, false};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            if (info->dlpi_name != nullptr &&
                std::string(info->dlpi_name).find(s->library) != std::string::npos)
                s->found = true;
            return 0;
        },
        &search);
    return search.found;
}

}  // namespace kova::test
