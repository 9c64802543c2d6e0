// Escaping outside text for HTML pages.
#include "base/html_escape.h"
#include "base/text_out.h"

#include <cstring>

namespace {

// Writes text[0..length) escaped at out[n..), leaving room for the NUL; returns the new n.
// At the end of the room a piece that does not fit whole is left out (`cut_pieces` false)
// or written as far as it fits, filling the buffer (true).
size_t escape_into(const char* text, size_t length, char* out, size_t size, size_t n,
                   bool cut_pieces) {
    for (size_t i = 0; i < length && text[i]; ++i) {
        // A run of characters that stand for themselves goes in one copy.
        size_t run = 0;
        while (i + run < length && text[i + run] && !html_entity(text[i + run]))
            ++run;
        if (run > 0) {
            size_t fits = run < size - 1 - n ? run : size - 1 - n;
            memcpy(out + n, text + i, fits);
            n += fits;
            i += run - 1;
            if (fits < run) break;
            continue;
        }
        const char* entity = html_entity(text[i]);
        size_t entity_length = strlen(entity);
        if (n + entity_length >= size) {
            if (cut_pieces) {
                memcpy(out + n, entity, size - 1 - n);
                n = size - 1;
            }
            break;
        }
        memcpy(out + n, entity, entity_length);
        n += entity_length;
    }
    out[n] = '\0';
    return n;
}

} // namespace

const char* html_entity(char c) {
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '"':
        return "&quot;";
    case '\'':
        return "&#39;";
    default:
        return nullptr;
    }
}

const char* html_escape(const char* text, char* out, size_t size) {
    if (size == 0) return out;
    escape_into(text ? text : "", text ? strlen(text) : 0, out, size, 0, false);
    return out;
}

void html_escape_put(TextOut& out, const char* text, size_t length) {
    if (!text || out.capacity == 0 || out.length >= out.capacity) return;
    out.length = escape_into(text, length, out.buffer, out.capacity, out.length, true);
}
