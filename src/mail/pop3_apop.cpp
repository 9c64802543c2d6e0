// The APOP login line: MD5 of the greeting's timestamp and the password.
#include "mail/pop3.h"

#include <cstdio>
#include <cstring>
#include <openssl/evp.h>

// Hashes the bracketed timestamp, directly followed by the password, in one MD5 pass and puts the
// digest as lowercase hex into the login line; `out` stays untouched unless the hashing succeeded.
bool pop3_apop_command(const char* greeting, const char* user, const char* password, char* out,
                       size_t capacity) {
    const char* open = strrchr(greeting, '<');
    const char* close = open ? strchr(open, '>') : nullptr;
    // Both brackets count: "<1@host>" is exactly 8 long and passes.
    if (!close || close - open + 1 < 8) return false;
    size_t stamp_length = static_cast<size_t>(close - open + 1);
    size_t password_length = password ? strlen(password) : 0;
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    if (!md) return false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_length = 0;
    bool ok = EVP_DigestInit_ex(md, EVP_md5(), nullptr) == 1 &&
              EVP_DigestUpdate(md, open, stamp_length) == 1 &&
              EVP_DigestUpdate(md, password ? password : "", password_length) == 1 &&
              EVP_DigestFinal_ex(md, digest, &digest_length) == 1 && digest_length == 16;
    EVP_MD_CTX_free(md);
    if (!ok) return false;
    char hex[33];
    // Each pass writes two digits and a NUL that the next pass overwrites; the last, at offset 30,
    // puts its NUL in hex[32].
    for (unsigned i = 0; i < 16; ++i)
        snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    int n = snprintf(out, capacity, "APOP %s %s\r\n", user ? user : "", hex);
    // snprintf returns the untruncated length, so n equal to capacity already means a cut line.
    return n > 0 && static_cast<size_t>(n) < capacity;
}
