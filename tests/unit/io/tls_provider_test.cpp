// Starting TLS on a Stream goes through the TLS provider added.
#include <gtest/gtest.h>

#include "io/net.h"

namespace {

TlsSession g_session;
int g_variant = -1;
int g_client = -1;

// Notes the arguments it gets and returns the address of g_session, so a test can tell by
// comparing pointers that st.tls came from here.
TlsSession* start_session(Socket*, int client, int variant) {
    g_client = client;
    g_variant = variant;
    return &g_session;
}

TEST(TlsProvider, UpgradeFailsWithoutAProviderAndUsesItOnceInstalled) {
    Socket socket;
    Stream st;
    st.socket = &socket;
    EXPECT_EQ(upgrade_ssl23(&st, 1), 0);
    EXPECT_EQ(st.tls, nullptr);

    TlsProvider provider{{}, start_session};
    tls_provider_add(&provider);
    EXPECT_EQ(upgrade_ssl23_alt(&st, 0), 1);
    EXPECT_EQ(st.tls, &g_session);
    EXPECT_EQ(g_client, 0);
    // g_variant starts at -1, so this shows only that the provider was called with some other
    // variant, not which one.
    EXPECT_NE(g_variant, -1);
    tls_provider_remove(&provider);
}

TEST(TlsProvider, AFailedHandshakeLeavesThePlainStream) {
    Socket socket;
    Stream st;
    st.socket = &socket;
    // With a provider installed, the 0 below comes from its null session.
    TlsProvider refusing{{}, [](Socket*, int, int) -> TlsSession* { return nullptr; }};
    tls_provider_add(&refusing);
    EXPECT_EQ(upgrade_ssl23(&st, 1), 0);
    EXPECT_EQ(st.tls, nullptr);
    tls_provider_remove(&refusing);
}

} // namespace
