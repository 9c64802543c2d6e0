// Small text helpers that live with the port model.
#include "printing/ports/ports_internal.h"

namespace {
// Tries a match from each start position in turn, folding only A-Z, so the locale plays no part.
char lower_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
} // namespace

ptrdiff_t str_find_nocase(const char* text, const char* pattern) {
    if (!text || !pattern || !*text) return -1;
    for (const char* start = text; *start; ++start) {
        const char* t = start;
        const char* q = pattern;
        while (*q && *t && lower_ascii(*t) == lower_ascii(*q)) {
            ++t;
            ++q;
        }
        // Pattern used up: "PJL" in "xpjl" gives 1, and an empty pattern gives 0.
        if (!*q) return start - text;
    }
    return -1;
}
