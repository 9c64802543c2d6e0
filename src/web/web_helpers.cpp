// Base64, the Basic-credential check, URL decoding, the file test and number lists.
#include "web/web_helpers.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/base64.h"
#include "base/constant_time.h"
#include "params/params.h"
#include "base/hex_digit.h"

namespace {

// Helpers for credentials, URLs and files. The credential check runs in one line:
// http_basic_auth_ok supplies the device password, basic_credential_matches decodes a bounded copy
// with base64_decode and compares what follows the colon. url_decode and file_is_servable stand
// alone and share no state with it.
constexpr size_t CREDENTIAL_MAX = 127; // Base64 characters of a credential looked at

} // namespace

// Needs room for 3 bytes per 4 characters plus the NUL; the destination's size is not checked
// here.
int base64_decode(const char* text, char* destination) {
    int produced = 0;
    uint32_t bits = 0;
    int count = 0;
    destination[0] = '\0';
    for (; *text; ++text) {
        int v = base64_value(*text);
        if (v < 0) break;
        // Six bits come in per character and eight go out: for "TWFu" the values 19 and 22 make
        // 1238 with 12 bits, and 1238 >> 4 is 77, 'M'. Old bits shift out at the top.
        bits = (bits << 6) | static_cast<uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            destination[produced++] = static_cast<char>((bits >> count) & 0xFF);
            destination[produced] = '\0';
        }
    }
    return produced;
}

int basic_credential_matches(const char* credential, const char* password) {
    if (!credential || !password) return 0;
    char word[CREDENTIAL_MAX + 1];
    size_t n = strnlen(credential, CREDENTIAL_MAX);
    memcpy(word, credential, n);
    word[n] = '\0';
    // Large enough: 127 characters decode to 95 bytes and a NUL.
    char decoded[CREDENTIAL_MAX];
    int produced = base64_decode(word, decoded);
    // The first colon splits, so a password may hold colons: "u:a:b" gives "a:b".
    const char* colon = strchr(decoded, ':');
    const char* given = colon ? colon + 1 : decoded;
    bool ok = equal_constant_time(given, strlen(given), password, strlen(password));
    // The decoded credential (what base64_decode wrote) holds the password in clear: leave
    // nothing of it behind.
    volatile char* wipe = decoded;
    // Goes through a volatile pointer, as the compiler could drop plain writes to a buffer that is
    // not read again. The <= includes the NUL.
    for (int i = 0; i <= produced; ++i)
        wipe[i] = 0;
    return ok ? 1 : 0;
}

int http_basic_auth_ok(const char* credential) {
    // A null password would make the check fail, so an unset one is compared as empty text.
    return basic_credential_matches(credential, g_params.passwd ? g_params.passwd : "");
}

void url_decode(char* text) {
    // Writing never overtakes reading, since each step writes one byte and reads one or three:
    // "a%41+b" becomes "aA b". A '%' without two hexadecimal digits is kept.
    char* to = text;
    for (const char* from = text; *from;) {
        if (*from == '+') {
            *to++ = ' ';
            ++from;
        } else if (*from == '%' && hex_digit_value(from[1]) >= 0 && hex_digit_value(from[2]) >= 0) {
            *to++ = static_cast<char>(hex_digit_value(from[1]) * 16 + hex_digit_value(from[2]));
            from += 3;
        } else {
            *to++ = *from++;
        }
    }
    *to = '\0';
}

int file_is_servable(const char* path, struct stat* status) {
    struct stat own;
    struct stat* st = status ? status : &own;
    // stat follows symbolic links, so the tests below judge the target.
    if (!path || stat(path, st) != 0) return -1;
    if (S_ISCHR(st->st_mode) || S_ISBLK(st->st_mode) || S_ISSOCK(st->st_mode) ||
        S_ISFIFO(st->st_mode))
        return 1;
    if (!(st->st_mode & S_IROTH)) return 2;
    return 0;
}
