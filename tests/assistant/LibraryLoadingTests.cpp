#include "assistant/AnthropicClient.h"
#include "assistant/AnthropicError.h"
#include "assistant/SecretBackend.h"
#include "support/LoadedLibraries.h"
#include "support/LoopbackHTTPServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace kova {
namespace {

using test::isLoaded;

// Taken while the process starts, before any test can have used either library.
const bool curlMappedAtStart = isLoaded("libcurl.so");
const bool secretMappedAtStart = isLoaded("libsecret-1.so");

// Making a client loads nothing; its first request loads libcurl.
TEST(LibraryLoading, loadsLibcurlAtTheFirstRequest) {
    EXPECT_FALSE(curlMappedAtStart);

    // (Run with the other tests in one process, an earlier one may have sent a request.)
    const bool usedEarlier = isLoaded("libcurl.so");
    test::LoopbackHTTPServer server;
    AnthropicClient::Options options;
    options.transfer.allowPlainHTTP = true;
    AnthropicClient client(server.baseURL(), options);
    if (!usedEarlier) {
        EXPECT_FALSE(isLoaded("libcurl.so")) << "making the client loaded libcurl";
    }

    server.enqueue(test::ScriptedResponse::withStatus(401));
    try {
        client.models("sk-test-loading");
        ADD_FAILURE() << "no error";
    } catch (const AnthropicError& e) {
        EXPECT_TRUE(e == AnthropicError::unauthorized()) << e.what();
    }
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_TRUE(isLoaded("libcurl.so"));
}

// Making a key store loads nothing; its first question to the Secret Service loads libsecret.
TEST(LibraryLoading, loadsLibsecretAtTheFirstKeyStoreCall) {
    EXPECT_FALSE(secretMappedAtStart);

    if (!std::getenv("KOVA_PRIVATE_SECRET_SERVICE")) {
        // Never the developer's own key store: a bus that is not there answers just as well.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kova-no-bus", 1);
    }
    const bool usedEarlier = isLoaded("libsecret-1.so");
    LibsecretBackend store;
    if (!usedEarlier) {
        EXPECT_FALSE(isLoaded("libsecret-1.so")) << "making the store loaded libsecret";
    }
    EXPECT_FALSE(store.lookup("org.kovadj.KovaDJ.loading-test", "nobody").has_value());
    EXPECT_TRUE(isLoaded("libsecret-1.so"));
}

}  // namespace
}  // namespace kova
