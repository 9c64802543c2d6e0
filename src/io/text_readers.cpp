// Text readers over a Stream: lines with folding, values, words, tokens, searches, numbers.
// They scan the current chunk in place and copy only into the caller's buffer.
#include "io/stream.h"

#include "base/hex_digit.h"

#include <cstring>
#include <vector>

namespace {
bool is_blank(int c) {
    return c == ' ' || c == '\t';
}

void consume_one(Stream* st) {
    st->chunk.data++;
    st->chunk.length--;
    st->consumed++;
}

// Collects at most size - 1 bytes; further bytes are counted but dropped.
struct Sink {
    char* buf;
    size_t size;
    size_t len = 0;
    size_t seen = 0;

    void put(int c) {
        seen++;
        if (len + 1 < size) buf[len++] = static_cast<char>(c);
    }
    void finish() { buf[len] = '\0'; }
};

// Consumes a line end that starts with the CR just taken: 1 ended, 0 continues (folding),
// -1 failure (crlf_only and no LF after the CR).
int after_cr(Stream* st, bool line_empty, int fold) {
    if (!st->crlf_only) {
        if (stream_peek_char(st) == '\n') consume_one(st);
        return 1;
    }
    if (stream_peek_char(st) != '\n') return -1;
    consume_one(st);
    // An empty line ends the header block: nothing can continue it, so do not wait for more.
    if (fold && !line_empty && is_blank(stream_peek_char(st))) {
        consume_one(st);
        return 0;
    }
    return 1;
}

// Reads the rest of the current line; bytes go to `sink` when given. 1 ended, 0 end of input,
// -1 a CR without LF (crlf_only).
int line_scan(Stream* st, Sink* sink, int fold) {
    size_t seen = 0;
    for (;;) {
        int c = stream_get_char(st);
        if (c < 0) return 0;
        if (c == '\n' && !st->crlf_only) return 1;
        if (c == '\r') {
            int r = after_cr(st, seen == 0, fold);
            if (r != 0) return r;
            continue;
        }
        seen++;
        if (sink) sink->put(c);
    }
}

// Skips bytes until `keep` accepts one; false at the end of input or a header-line end.
template <typename Pred> bool skip_until(Stream* st, Pred keep) {
    for (;;) {
        if (!stream_have_input(st)) return false;
        const uint8_t* p = st->chunk.data;
        if (is_header_line_end(st, p, static_cast<size_t>(st->chunk.length))) return false;
        if (keep(*p)) return true;
        consume_one(st);
    }
}

template <typename Pred> void copy_while(Stream* st, Sink* sink, Pred take) {
    while (stream_have_input(st) && take(*st->chunk.data)) {
        sink->put(*st->chunk.data);
        consume_one(st);
    }
}

// Copies up to the header-line end (continuation lines joined) and trims trailing blanks.
void copy_rest(Stream* st, Sink* sink) {
    while (stream_have_input(st)) {
        const uint8_t* p = st->chunk.data;
        bool eol = *p == '\r' || (*p == '\n' && !st->crlf_only);
        if (eol) {
            if (is_header_line_end(st, p, static_cast<size_t>(st->chunk.length))) break;
            if (*p == '\r') consume_one(st);
            if (stream_have_input(st) && *st->chunk.data == '\n') consume_one(st);
            continue;
        }
        sink->put(*p);
        consume_one(st);
    }
    while (sink->len > 0 && is_blank(sink->buf[sink->len - 1]))
        sink->len--;
}

int read_token_like(Stream* st, char* buffer, size_t size, int rest, bool colon) {
    if (!buffer || size == 0) return 0;
    auto wanted = [colon](int c) { return is_token_char(c) || c == '/' || (colon && c == ':'); };
    Sink sink{buffer, size};
    bool found = skip_until(st, wanted);
    if (found) {
        if (rest)
            copy_rest(st, &sink);
        else
            copy_while(st, &sink, wanted);
    }
    sink.finish();
    return found ? 1 : 0;
}

// Token characters by byte, built once: every header byte of every request is looked up.
struct TokenTable {
    bool token[256] = {};
    constexpr TokenTable() {
        for (int c = 33; c < 256; ++c)
            token[c] = true;
        for (const char* p = "()<>@,;:\\\"/[]?={}"; *p; ++p)
            token[static_cast<unsigned char>(*p)] = false;
    }
};
constexpr TokenTable TOKEN_TABLE;
} // namespace

int is_token_char(int c) {
    if (c < 0) return 0;
    return c > 255 || TOKEN_TABLE.token[c] ? 1 : 0;
}

int is_header_line_end(const Stream* st, const uint8_t* p, size_t avail) {
    if (avail == 0) return 1;
    size_t next;
    if (p[0] == '\r') {
        if (avail < 2) return 1;
        if (p[1] != '\n') return 0;
        next = 2;
    } else if (p[0] == '\n' && !st->crlf_only) {
        next = 1;
    } else {
        return 0;
    }
    if (avail <= next) return 1;
    return !is_blank(p[next]);
}

int stream_peek_char(Stream* st) {
    if (!stream_have_input(st)) return -1;
    return st->chunk.data[0];
}

int stream_get_char(Stream* st) {
    if (!stream_have_input(st)) return -1;
    int c = st->chunk.data[0];
    consume_one(st);
    return c;
}

char* stream_read_line(Stream* st, char* buffer, size_t size, int fold) {
    if (!buffer || size == 0) return nullptr;
    Sink sink{buffer, size};
    int r = line_scan(st, &sink, fold);
    sink.finish();
    return r == 1 ? buffer : nullptr;
}

int stream_skip_line(Stream* st, int fold) {
    return line_scan(st, nullptr, fold) == 1;
}

int stream_read_value(Stream* st, char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    Sink sink{buffer, size};
    for (;;) {
        int c = stream_peek_char(st);
        if (c < 0 || c == '\r' || c == '\0') break;
        consume_one(st);
        if (sink.seen == 0 && (c == ':' || c == '\\')) continue;
        sink.put(c);
        if (sink.seen >= size) break;
    }
    sink.finish();
    return static_cast<int>(sink.len);
}

int stream_read_word(Stream* st, char* buffer, size_t size, int rest) {
    if (!buffer || size == 0) return 0;
    Sink sink{buffer, size};
    bool found = skip_until(st, [rest](int c) { return c >= 33 && !(rest && c == ':'); });
    if (found) {
        if (rest)
            copy_rest(st, &sink);
        else
            copy_while(st, &sink, [](int c) { return c >= 33; });
    }
    sink.finish();
    return found ? 1 : 0;
}

int stream_read_host_token(Stream* st, char* buffer, size_t size, int rest) {
    return read_token_like(st, buffer, size, rest, true);
}

int stream_read_token(Stream* st, char* buffer, size_t size, int rest) {
    return read_token_like(st, buffer, size, rest, false);
}

int stream_skip_past(Stream* st, int c) {
    for (;;) {
        if (!stream_have_input(st)) return 0;
        const uint8_t* p = st->chunk.data;
        if (is_header_line_end(st, p, static_cast<size_t>(st->chunk.length))) return 0;
        int got = *p;
        consume_one(st);
        if (got == c) return 1;
    }
}

int stream_skip_to(Stream* st, const char* text) {
    size_t m = strlen(text);
    if (m == 0) return 1;
    std::vector<size_t> fail(m, 0); // longest proper prefix that is also a suffix
    for (size_t i = 1, k = 0; i < m; i++) {
        while (k > 0 && text[i] != text[k])
            k = fail[k - 1];
        if (text[i] == text[k]) k++;
        fail[i] = k;
    }
    bool cr_in_text = strchr(text, '\r') != nullptr;
    size_t k = 0;
    for (;;) {
        int c = stream_get_char(st);
        if (c < 0) return 0;
        if (c == '\r' && !cr_in_text) return 0;
        while (k > 0 && text[k] != c)
            k = fail[k - 1];
        if (text[k] == c) k++;
        if (k == m) return 1;
    }
}
