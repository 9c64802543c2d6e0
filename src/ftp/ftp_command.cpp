// FTP command lines and the address arguments of PORT and EPRT.
#include "ftp/ftp_command.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Copies the word at `p` into `word` (cut at FTP_WORD_MAX); returns the position after it.
const char* take_word(const char* p, const char* end, char* word) {
    // The buffer needs FTP_WORD_MAX + 1 bytes. Past the limit characters are skipped but still
    // consumed, so the tail of a cut word is not taken for the next argument.
    size_t n = 0;
    while (p < end && !is_blank(*p)) {
        if (n < FTP_WORD_MAX) word[n++] = *p;
        ++p;
    }
    word[n] = '\0';
    return p;
}

const char* skip_blanks(const char* p, const char* end) {
    while (p < end && is_blank(*p))
        ++p;
    return p;
}

// Decimal number of at most `max`, the whole text; -1 otherwise.
long whole_number(const char* text, long max) {
    if (!*text) return -1;
    long value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return -1;
        value = value * 10 + (*p - '0');
        // Testing after each digit keeps the value from overflowing however long the text is; a
        // sign or a blank has already failed above.
        if (value > max) return -1;
    }
    return value;
}

} // namespace

void ftp_parse_command(const char* line, size_t length, FtpCommand* out) {
    *out = FtpCommand{};
    char clean[FTP_LINE_MAX + 1];
    size_t n = 0;
    for (size_t i = 0; i < length && n < FTP_LINE_MAX; ++i) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        // A tab becomes a space and other bytes below 0x20 vanish without counting toward
        // FTP_LINE_MAX. Bytes from 0x80 up stay, which the unsigned type makes possible.
        if (c == '\t' || c >= 0x20) clean[n++] = static_cast<char>(c == '\t' ? ' ' : c);
    }
    clean[n] = '\0';
    const char* end = clean + n;
    const char* p = skip_blanks(clean, end);
    p = take_word(p, end, out->verb);
    p = skip_blanks(p, end);
    size_t rest = static_cast<size_t>(end - p);
    // The copy adds no terminator; the zeros from the reset of *out supply it, even when the text
    // is cut at FTP_WORD_MAX. Inner blanks survive here, unlike in arg1 and arg2.
    memcpy(out->rest, p, rest < FTP_WORD_MAX ? rest : FTP_WORD_MAX);
    ftp_trim(out->rest);
    if (p < end) {
        p = take_word(p, end, out->arg1);
        out->count = 1;
        p = skip_blanks(p, end);
        if (p < end) {
            take_word(p, end, out->arg2);
            out->count = 2;
        }
    }
}

bool ftp_word_is(const char* word, const char* keyword) {
    return strcasecmp(word, keyword) == 0;
}

char* ftp_trim(char* text) {
    size_t start = 0;
    while (text[start] && isspace(static_cast<unsigned char>(text[start])))
        ++start;
    size_t len = strlen(text + start);
    // The ranges overlap, hence memmove; len + 1 takes the terminator along. Text of white space
    // only ends up empty, with len 0.
    memmove(text, text + start, len + 1);
    while (len > 0 && isspace(static_cast<unsigned char>(text[len - 1])))
        text[--len] = '\0';
    return text;
}

bool ftp_parse_port(const char* text, uint32_t* address_net, uint16_t* port) {
    long v[6];
    const char* p = text;
    for (int i = 0; i < 6; ++i) {
        while (*p == ' ' || *p == '\t')
            ++p;
        if (*p < '0' || *p > '9') return false;
        long value = 0;
        while (*p >= '0' && *p <= '9') {
            value = value * 10 + (*p - '0');
            // Checked per digit, so a long run of digits cannot overflow and each of the six
            // values fits one byte.
            if (value > 255) return false;
            ++p;
        }
        v[i] = value;
        while (*p == ' ' || *p == '\t')
            ++p;
        if (i < 5) {
            // The comma is optional because blanks alone may separate the numbers. Two commas in a
            // row still fail, since the next round expects a digit.
            if (*p == ',') ++p;
        } else if (*p) {
            return false;
        }
    }
    // The first number is the highest byte. For the port, 195 and 80 give 195 * 256 + 80 = 50000.
    uint32_t host = static_cast<uint32_t>((v[0] << 24) | (v[1] << 16) | (v[2] << 8) | v[3]);
    *address_net = htonl(host);
    *port = static_cast<uint16_t>(v[4] * 256 + v[5]);
    return true;
}

int ftp_parse_eprt(const char* text, sockaddr_storage* address) {
    char delim = text[0];
    // The sender picks the delimiter, any printable character but the space. Bytes above 127 fail
    // whether char is signed (below 33) or not (above 126).
    if (!delim || delim < 33 || delim > 126) return EPRT_MALFORMED;
    char field[3][FTP_WORD_MAX + 1];
    const char* p = text + 1;
    for (auto& f : field) {
        // Each field must be closed by the delimiter, the last one too, and nothing may follow it.
        // An empty field passes here and is refused by the number or address check.
        const char* stop = strchr(p, delim);
        if (!stop || static_cast<size_t>(stop - p) > FTP_WORD_MAX) return EPRT_MALFORMED;
        memcpy(f, p, static_cast<size_t>(stop - p));
        f[stop - p] = '\0';
        p = stop + 1;
    }
    if (*p) return EPRT_MALFORMED;
    // A single digit other than 1 or 2, such as 3, yields EPRT_PROTOCOL, while 12 exceeds the
    // maximum and is EPRT_MALFORMED. Port 0 is malformed as well.
    long proto = whole_number(field[0], 9);
    long port = whole_number(field[2], 65535);
    if (proto < 0 || port <= 0) return EPRT_MALFORMED;
    if (proto != 1 && proto != 2) return EPRT_PROTOCOL;
    *address = sockaddr_storage{};
    if (proto == 1) {
        auto* a4 = reinterpret_cast<sockaddr_in*>(address);
        a4->sin_family = AF_INET;
        a4->sin_port = htons(static_cast<uint16_t>(port));
        // On failure the family and port are already stored, so callers must go by the result and
        // not by the contents of address.
        if (inet_pton(AF_INET, field[1], &a4->sin_addr) != 1) return EPRT_MALFORMED;
    } else {
        auto* a6 = reinterpret_cast<sockaddr_in6*>(address);
        a6->sin6_family = AF_INET6;
        a6->sin6_port = htons(static_cast<uint16_t>(port));
        if (inet_pton(AF_INET6, field[1], &a6->sin6_addr) != 1) return EPRT_MALFORMED;
    }
    return EPRT_OK;
}

int ftp_idle_seconds(const char* text) {
    long value = whole_number(text, 1000000);
    // The -1 for text that is no number lies below FTP_IDLE_MIN, so this one range test covers it
    // too.
    if (value < FTP_IDLE_MIN || value > FTP_IDLE_MAX) return -1;
    return static_cast<int>(value);
}

int ftp_stp_port(const char* word) {
    // The word must hold at least three characters; with exactly three this reads the terminator
    // and the result is 0. Digit 1 gives 0, 8 gives 7, and 9 wraps round to 0.
    char c = word[3];
    if (c >= '1' && c <= '9') return (c - '1') % 8;
    if (c == '0') return -1;
    return 0;
}

bool ftp_password_matches(const char* given, const char* secret) {
    size_t given_len = strlen(given);
    size_t secret_len = strlen(secret);
    // Every byte of the given text is compared, so the time does not tell how much matched.
    unsigned diff = given_len != secret_len;
    // The secret's index wraps, so a longer guess stays within its bytes; the length difference
    // already in diff makes that guess fail. An empty secret matches nothing, not even an empty
    // guess.
    for (size_t i = 0; i < given_len; ++i) {
        unsigned char s = secret_len ? static_cast<unsigned char>(secret[i % secret_len]) : 0;
        diff |= static_cast<unsigned char>(given[i]) ^ s;
    }
    return diff == 0 && secret_len > 0;
}
