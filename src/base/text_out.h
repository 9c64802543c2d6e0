// Text producers write into a caller's buffer: these append formatted text without ever
// writing past its capacity (the text stays NUL-terminated; what does not fit is cut).
#pragma once
#include <cstdarg>
#include <cstddef>

// Appends at `length` and returns the new length, at most capacity - 1.
int text_append(char* buffer, size_t capacity, int length, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
int text_vappend(char* buffer, size_t capacity, int length, const char* format, va_list args);

// Copies `text` into `out` (at most size - 1 characters, NUL-terminated) without CR, LF or any
// other control character, so a value from outside cannot start a header line or a line of its
// own. Returns the length.
size_t text_single_line(const char* text, char* out, size_t size);

// The same with the length kept in the record: the one bounded writer of the pages, listings
// and statistics. Starts an empty text in the buffer.
struct TextOut {
    char* buffer;
    size_t capacity;
    size_t length = 0;
    // Every LF written goes out as CR LF (the mail task's line ends).
    bool crlf = false;

    TextOut(char* b, size_t c);
    void put(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void text(const char* s);
    void text_n(const char* s, size_t n);
    void repeat(char c, int count);
    // Appends the whole piece only when it fits with `reserve` bytes left over (for what must
    // end the text); false, with nothing written, when it does not. Written as it stands
    // (LFs are not widened).
    bool put_whole(size_t reserve, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Lets a producer with a (buffer, capacity) interface write at the end, given at most
    // `limit` bytes (NUL included); only what it left NUL-terminated in that room counts.
    template <typename Producer> void fill(size_t limit, Producer producer) {
        size_t room = capacity > length ? capacity - length : 0;
        if (room > limit) room = limit;
        if (room < 2) return;
        char* end = buffer + length;
        end[0] = '\0';
        producer(end, room);
        end[room - 1] = '\0';
        advance_to_nul(room);
    }

  private:
    void advance_to_nul(size_t room);
    void expand_line_ends(size_t from);
};
