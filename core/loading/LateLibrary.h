#pragma once

// Opening a shared library at the first call into it instead of at process start: what the
// loaders of FFmpeg, libcurl and libsecret share. A library or function that cannot be loaded
// ends the process with a line that names it, as the loader would have refused to start the
// process had the library been linked.

#include <dlfcn.h>

#include <bit>
#include <cstdio>
#include <cstdlib>

namespace kova::late {

[[noreturn]] inline void failToLoad(const char* package, const char* what, const char* name) {
    const char* reason = dlerror();
    std::fprintf(stderr, "kova: cannot load %s from %s (%s): %s\n", what, package, name,
                 reason != nullptr ? reason : "unknown error");
    std::abort();
}

// Callers keep the handle in a function-local static: one opening for the life of the process,
// never closed.
inline void* open(const char* package, const char* soname) {
    void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) failToLoad(package, "the library", soname);
    return library;
}

template <typename Function>
Function lookUp(const char* package, void* library, const char* name) {
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) failToLoad(package, "the function", name);
    return std::bit_cast<Function>(symbol);
}

}  // namespace kova::late
