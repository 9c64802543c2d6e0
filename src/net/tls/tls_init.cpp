// Library start-up and the optional kernel crypto engine.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <cstdio>

#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include "kernel/kernel.h"
#include "net/tls/tls.h"
#include "net/tls/tls_session_impl.h"

namespace {
constexpr const char* ENGINE_ID = "devcrypto";
bool g_engine = false;
bool g_initialised = false;
} // namespace

void InitHwEngineServerSSL() {
    OPENSSL_init_crypto(OPENSSL_INIT_ENGINE_CRYPTODEV, nullptr);
    ENGINE* e = ENGINE_by_id(ENGINE_ID);
    if (!e) {
        ERR_clear_error();
        fprintf(stderr, "%s() can not find engine Id: %s\n", "InitHwEngineServerSSL", ENGINE_ID);
        return;
    }
    g_engine = true;
    // Random numbers are left out of the engine's default methods, so they still come from
    // OpenSSL's own generator. If a step fails, the flag set above is taken back and contexts are
    // built without the engine.
    if (!ENGINE_init(e) || !ENGINE_register_complete(e) ||
        !ENGINE_set_default(e, ENGINE_METHOD_ALL & ~ENGINE_METHOD_RAND)) {
        fprintf(stderr, "%s() can not activate engine: %s\n", "InitHwEngineServerSSL", ENGINE_ID);
        g_engine = false;
    }
    ENGINE_finish(e);
    ENGINE_free(e);
}

bool tls_engine_present() {
    return g_engine;
}

// Has to run before the first context is built, because tls_engine_present() answers false until
// the engine has been looked up here.
void tls_init() {
    if (g_initialised) return; // the engine message is printed once
    g_initialised = true;
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    OPENSSL_init_ssl(0, nullptr);
    RAND_poll();
    uint32_t ticks = static_cast<uint32_t>(clock_ticks());
    uint8_t seed[8];
    // Spreads the 32-bit tick count over the 8 bytes, lowest byte first and twice over: 0x01020304
    // becomes 04 03 02 01 04 03 02 01.
    for (int i = 0; i < 8; ++i)
        seed[i] = static_cast<uint8_t>(ticks >> (8 * (i % 4)));
    RAND_seed(seed, sizeof seed);
    InitHwEngineServerSSL();
}
