// libcurl, loaded at its first use instead of at process start.
//
// Linking libcurl makes the loader map and relocate it and the thirty-odd libraries it needs in
// turn (TLS, HTTP/2, LDAP, Kerberos, SSH, IDN, ...) in every process that holds the assistant
// client, which roughly doubles the start of a small Qt program; the application and nearly all
// of its tests never send a request. So nothing links libcurl: this file defines each libcurl
// function our code calls, with libcurl's own signature from its headers (the compiler rejects
// any that differ), and on its first call loads the library by its SONAME, looks the function up
// once and calls it. A library or function that cannot be loaded ends the process with a line
// that names it, as the loader would have refused to start the process before.
//
// A call into libcurl that is not listed below fails to link; add a line for it.

#include <cstdarg>

// Our callers keep curl's compile-time type checks of curl_easy_setopt and curl_easy_getinfo
// (macros around the calls); here they would only stand in the way of defining the functions.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "loading/LateLibrary.h"

#ifndef KOVA_CURL_SONAME
#error "KOVA_CURL_SONAME names the library to load (core/curl/CMakeLists.txt sets it)"
#endif

namespace {

// One opening for the life of the process; it is never closed.
void* libcurl() {
    static void* const library = kova::late::open("libcurl", KOVA_CURL_SONAME);
    return library;
}

template <typename Function>
Function lookUp(const char* name) {
    return kova::late::lookUp<Function>("libcurl", libcurl(), name);
}

}  // namespace

// Defines `name` with the signature `params`, forwarding `args` to libcurl's function of that
// name, which is looked up at the first call.
#define KOVA_CURL_FORWARD(result, name, params, args)              \
    extern "C" result name params {                                \
        static const auto real = lookUp<decltype(&::name)>(#name); \
        return real args;                                          \
    }

// clang-format off
KOVA_CURL_FORWARD(CURLcode, curl_global_init, (long flags), (flags))
KOVA_CURL_FORWARD(CURL*, curl_easy_init, (void), ())
KOVA_CURL_FORWARD(void, curl_easy_cleanup, (CURL* curl), (curl))
KOVA_CURL_FORWARD(const char*, curl_easy_strerror, (CURLcode error), (error))
KOVA_CURL_FORWARD(struct curl_slist*, curl_slist_append, (struct curl_slist* list, const char* data), (list, data))
KOVA_CURL_FORWARD(void, curl_slist_free_all, (struct curl_slist* list), (list))
KOVA_CURL_FORWARD(CURLM*, curl_multi_init, (void), ())
KOVA_CURL_FORWARD(CURLMcode, curl_multi_cleanup, (CURLM* multi_handle), (multi_handle))
KOVA_CURL_FORWARD(CURLMcode, curl_multi_add_handle, (CURLM* multi_handle, CURL* curl_handle),
                  (multi_handle, curl_handle))
KOVA_CURL_FORWARD(CURLMcode, curl_multi_remove_handle, (CURLM* multi_handle, CURL* curl_handle),
                  (multi_handle, curl_handle))
KOVA_CURL_FORWARD(CURLMcode, curl_multi_perform, (CURLM* multi_handle, int* running_handles),
                  (multi_handle, running_handles))
KOVA_CURL_FORWARD(CURLMsg*, curl_multi_info_read, (CURLM* multi_handle, int* msgs_in_queue),
                  (multi_handle, msgs_in_queue))
KOVA_CURL_FORWARD(CURLMcode, curl_multi_poll,
                  (CURLM* multi_handle, struct curl_waitfd extra_fds[], unsigned int extra_nfds, int timeout_ms,
                   int* ret),
                  (multi_handle, extra_fds, extra_nfds, timeout_ms, ret))
KOVA_CURL_FORWARD(CURLMcode, curl_multi_wakeup, (CURLM* multi_handle), (multi_handle))
// clang-format on

// The option's number says the type of its one argument, in ranges of 10000 (curl.h's
// CURLOPTTYPE_*): the argument is read as that type and passed on as it, the way libcurl itself
// reads it. The object pointers (strings, lists, user data) all travel as void*, and the
// callbacks as one function pointer type; both convert back to what the caller passed.
extern "C" CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
    static const auto real = lookUp<decltype(&::curl_easy_setopt)>("curl_easy_setopt");
    using AnyFunction = void (*)();
    const long number = option;
    va_list arguments;
    va_start(arguments, option);
    CURLcode result;
    if (number < CURLOPTTYPE_OBJECTPOINT) {
        const long value = va_arg(arguments, long);
        result = real(curl, option, value);
    } else if (number < CURLOPTTYPE_FUNCTIONPOINT) {
        void* const value = va_arg(arguments, void*);
        result = real(curl, option, value);
    } else if (number < CURLOPTTYPE_OFF_T) {
        const AnyFunction value = va_arg(arguments, AnyFunction);
        result = real(curl, option, value);
    } else if (number < CURLOPTTYPE_BLOB) {
        const curl_off_t value = va_arg(arguments, curl_off_t);
        result = real(curl, option, value);
    } else {
        struct curl_blob* const value = va_arg(arguments, struct curl_blob*);
        result = real(curl, option, value);
    }
    va_end(arguments);
    return result;
}

// Every item is answered through a pointer whose target type the item's type bits name
// (curl.h's CURLINFO_TYPEMASK).
extern "C" CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
    static const auto real = lookUp<decltype(&::curl_easy_getinfo)>("curl_easy_getinfo");
    va_list arguments;
    va_start(arguments, info);
    CURLcode result;
    switch (info & CURLINFO_TYPEMASK) {
        case CURLINFO_STRING:
            result = real(curl, info, va_arg(arguments, char**));
            break;
        case CURLINFO_LONG:
            result = real(curl, info, va_arg(arguments, long*));
            break;
        case CURLINFO_DOUBLE:
            result = real(curl, info, va_arg(arguments, double*));
            break;
        case CURLINFO_SOCKET:
            result = real(curl, info, va_arg(arguments, curl_socket_t*));
            break;
        case CURLINFO_OFF_T:
            result = real(curl, info, va_arg(arguments, curl_off_t*));
            break;
        default:
            // CURLINFO_SLIST and CURLINFO_PTR (the same bits: lists, certificate chains, TLS
            // sessions), and any type this header does not know, which libcurl then refuses itself.
            result = real(curl, info, va_arg(arguments, void*));
            break;
    }
    va_end(arguments);
    return result;
}
