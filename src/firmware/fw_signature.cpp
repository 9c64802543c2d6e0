// Detached SHA-256 signature of a firmware image, checked against an installed public key.
#include "firmware/firmware.h"
#include "platform/platform.h"

#include <cstdio>
#include <openssl/evp.h>
#include <openssl/pem.h>

// Gives 1 only when all steps succeed; a missing file, an unparsable key and a mismatch alike give
// 0.
int fw_signature_verify(const char* key_path, const uint8_t* data, size_t length,
                        const uint8_t* signature, size_t signature_length) {
    FILE* f = fopen(sys_path(key_path).c_str(), "r");
    if (!f) return 0;
    EVP_PKEY* key = PEM_read_PUBKEY(f, nullptr, nullptr, nullptr);
    fclose(f);
    if (!key) {
        fprintf(stderr, "%s: no public key\n", key_path);
        return 0;
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // EVP_DigestVerifyFinal can return a negative error as well as 0, so each step is compared
    // with 1. The && order also stops at a null context.
    int ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
             EVP_DigestVerifyUpdate(ctx, data, length) == 1 &&
             EVP_DigestVerifyFinal(ctx, signature, signature_length) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}
