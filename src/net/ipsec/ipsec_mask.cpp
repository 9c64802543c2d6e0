// The keys in the loader's dump of the security associations. A dump line that carries a key
// begins (after blanks) with "E:", "A:" or "C:" and the algorithm's name; the rest of the
// line is the key in hex words. Lines of other loaders that name a key ("key", "authkey",
// "enckey") lose what follows the word as well. The loader wraps a long key: the lines of
// hex words right after a key line are the rest of it and are left out.
#include <cctype>
#include <cstring>

#include "net/ipsec/ipsec.h"

namespace {

constexpr const char MASK[] = " *****";

bool is_key_line(const char* line, const char* end) {
    const char* p = line;
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    if (end - p >= 2 && (p[0] == 'E' || p[0] == 'A' || p[0] == 'C') && p[1] == ':') return true;
    for (const char* word : {"key", "authkey", "enckey"}) {
        size_t n = strlen(word);
        for (const char* q = line; q + n <= end; ++q) {
            bool starts = q == line || !isalnum(static_cast<unsigned char>(q[-1]));
            bool ends = q + n == end || !isalnum(static_cast<unsigned char>(q[n]));
            if (starts && ends && strncasecmp(q, word, n) == 0) return true;
        }
    }
    return false;
}

// A line of nothing but hex words (and blanks): the continuation of a wrapped key.
bool is_key_continuation(const char* line, const char* end) {
    bool digits = false;
    for (const char* p = line; p < end; ++p) {
        if (isxdigit(static_cast<unsigned char>(*p)))
            digits = true;
        else if (*p != ' ' && *p != '\t' && *p != '\r')
            return false;
    }
    return digits;
}

// Where the key begins: after the marker and the algorithm name ("E: 3des-cbc"), or after the
// word that names a key.
const char* key_start(const char* line, const char* end) {
    const char* p = line;
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    if (end - p >= 2 && p[1] == ':') {
        p += 2;
        while (p < end && *p == ' ')
            ++p;
        while (p < end && *p != ' ' && *p != '\t')
            ++p;
        return p;
    }
    for (const char* q = p; q < end; ++q) {
        if (strncasecmp(q, "key", 3) == 0) {
            q += 3;
            while (q < end && (*q == '=' || *q == ':'))
                ++q;
            return q;
        }
    }
    return p;
}

} // namespace

size_t ipsec_mask_keys(char* text) {
    size_t length = strlen(text);
    size_t write = 0;
    size_t read = 0;
    bool in_key = false; // the line before carried (a part of) a key
    while (read < length) {
        char* line = text + read;
        char* nl = static_cast<char*>(memchr(line, '\n', length - read));
        char* end = nl ? nl : text + length;
        if (in_key && is_key_continuation(line, end)) {
            read = static_cast<size_t>(end - text) + (nl ? 1 : 0);
            continue;
        }
        size_t keep = static_cast<size_t>(end - line);
        bool mask = is_key_line(line, end);
        in_key = mask;
        if (mask) keep = static_cast<size_t>(key_start(line, end) - line);
        memmove(text + write, line, keep);
        write += keep;
        // The mask is no longer than what it replaces: a key of fewer than six bytes is
        // replaced by the part of the mask that fits.
        if (mask) {
            size_t room = static_cast<size_t>(end - line) - keep;
            size_t n = room < sizeof MASK - 1 ? room : sizeof MASK - 1;
            if (room > 0 && n < sizeof MASK - 1) n = room;
            memcpy(text + write, MASK + (sizeof MASK - 1 - n), n);
            write += n;
        }
        read = static_cast<size_t>(end - text);
        if (nl) {
            text[write++] = '\n';
            ++read;
        }
    }
    text[write] = '\0';
    return write;
}
