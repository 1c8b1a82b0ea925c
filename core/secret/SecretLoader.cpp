// libsecret, loaded at its first use instead of at process start.
//
// Linking libsecret makes the loader map and relocate it with GIO and the libraries under it in
// every process that holds the key store, though only the settings that save, read or remove the
// API key ever call it. So nothing links libsecret: this file defines each libsecret function our
// code calls, with libsecret's own signature from its headers (the compiler rejects any that
// differ), and on its first call loads the library by its SONAME, looks the function up once and
// calls it. A library or function that cannot be loaded ends the process with a line that names
// it, as the loader would have refused to start the process before.
//
// The few GLib functions our callers need to release what libsecret hands them are forwarded the
// same way and looked up through libsecret's own opening, which finds them in the GLib it loaded
// (or the one already mapped, in a Qt process), so a process without Qt does not link GLib
// either. A call into libsecret or GLib that is not listed below fails to link; add a line for it.

#include <cstdarg>

#include <libsecret/secret.h>

#include "loading/LateLibrary.h"

#ifndef KOVA_SECRET_SONAME
#error "KOVA_SECRET_SONAME names the library to load (core/secret/CMakeLists.txt sets it)"
#endif

namespace {

// One opening for the life of the process; it is never closed.
void* libsecret() {
    static void* const library = kova::late::open("libsecret", KOVA_SECRET_SONAME);
    return library;
}

template <typename Function>
Function lookUp(const char* name) {
    return kova::late::lookUp<Function>("libsecret", libsecret(), name);
}

// The attribute list of a variadic password call as the table its non-variadic form takes,
// checked against the schema; null (after libsecret's warning) when the list does not fit it.
GHashTable* attributeTable(const SecretSchema* schema, va_list attributes) {
    static const auto build = lookUp<decltype(&::secret_attributes_buildv)>("secret_attributes_buildv");
    return build(schema, attributes);
}

void releaseTable(GHashTable* table) {
    static const auto unref = lookUp<decltype(&::g_hash_table_unref)>("g_hash_table_unref");
    unref(table);
}

}  // namespace

// Defines `name` with the signature `params`, forwarding `args` to the function of that name,
// which is looked up at the first call.
#define KOVA_SECRET_FORWARD(result, name, params, args)            \
    extern "C" result name params {                                \
        static const auto real = lookUp<decltype(&::name)>(#name); \
        return real args;                                          \
    }

// clang-format off
KOVA_SECRET_FORWARD(void, secret_password_free, (gchar* password), (password))
KOVA_SECRET_FORWARD(SecretService*, secret_service_get_sync,
                    (SecretServiceFlags flags, GCancellable* cancellable, GError** error),
                    (flags, cancellable, error))
// GLib
KOVA_SECRET_FORWARD(void, g_error_free, (GError* error), (error))
KOVA_SECRET_FORWARD(void, g_object_unref, (gpointer object), (object))
// clang-format on

// The variadic password calls cannot pass their attribute lists on. Each does what libsecret's
// own does with it: builds the table with secret_attributes_buildv and calls the non-variadic
// form, so the checks, the schema's rules and the errors are libsecret's.

extern "C" gboolean secret_password_store_sync(const SecretSchema* schema, const gchar* collection,
                                               const gchar* label, const gchar* password,
                                               GCancellable* cancellable, GError** error, ...) {
    static const auto storev =
        lookUp<decltype(&::secret_password_storev_sync)>("secret_password_storev_sync");
    va_list attributes;
    va_start(attributes, error);
    GHashTable* table = attributeTable(schema, attributes);
    va_end(attributes);
    if (table == nullptr) return FALSE;
    const gboolean stored = storev(schema, table, collection, label, password, cancellable, error);
    releaseTable(table);
    return stored;
}

extern "C" gchar* secret_password_lookup_sync(const SecretSchema* schema, GCancellable* cancellable,
                                              GError** error, ...) {
    static const auto lookupv =
        lookUp<decltype(&::secret_password_lookupv_sync)>("secret_password_lookupv_sync");
    va_list attributes;
    va_start(attributes, error);
    GHashTable* table = attributeTable(schema, attributes);
    va_end(attributes);
    if (table == nullptr) return nullptr;
    gchar* password = lookupv(schema, table, cancellable, error);
    releaseTable(table);
    return password;
}

extern "C" gboolean secret_password_clear_sync(const SecretSchema* schema, GCancellable* cancellable,
                                               GError** error, ...) {
    static const auto clearv =
        lookUp<decltype(&::secret_password_clearv_sync)>("secret_password_clearv_sync");
    va_list attributes;
    va_start(attributes, error);
    GHashTable* table = attributeTable(schema, attributes);
    va_end(attributes);
    if (table == nullptr) return FALSE;
    const gboolean cleared = clearv(schema, table, cancellable, error);
    releaseTable(table);
    return cleared;
}
