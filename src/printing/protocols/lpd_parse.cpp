// LPD wire parsing: the words of a command line, byte counts, and control-file lines.
#include <cstdint>
#include <cstring>

#include "printing/protocols/lpd.h"

namespace {

// Turns raw LPD input into words, counts and job attributes. Command lines arrive whole and are
// split at blanks and control bytes, while control files are fed byte by byte into an
// LpdControlLine that keeps its state between calls. A line must be applied as soon as the feed
// returns 1, because the next byte resets it.
bool is_word_byte(uint8_t c) {
    return c >= 33;
}

// Copies the word at line[*at] into `word` (cut to size - 1); false when no word is left.
bool next_word(const char* line, size_t length, size_t* at, char* word, size_t size) {
    size_t i = *at;
    while (i < length && !is_word_byte(static_cast<uint8_t>(line[i])))
        ++i;
    if (i >= length) {
        *at = i;
        return false;
    }
    size_t n = 0;
    // An overlong word is still consumed to its end, so its tail cannot turn up as the second
    // word.
    for (; i < length && is_word_byte(static_cast<uint8_t>(line[i])); ++i)
        if (n + 1 < size) word[n++] = line[i];
    word[n] = '\0';
    *at = i;
    return true;
}

} // namespace

void lpd_split_words(const char* line, size_t length, LpdWords* words) {
    *words = LpdWords{};
    size_t at = 0;
    if (!next_word(line, length, &at, words->first, sizeof words->first)) return;
    words->count = 1;
    if (next_word(line, length, &at, words->second, sizeof words->second)) words->count = 2;
}

int64_t lpd_parse_count(const char* text) {
    int64_t value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return -1;
        int digit = *p - '0';
        // Tested before multiplying, so nothing overflows: after 922337203685477580 a 7 still
        // fits, an 8 returns -1.
        if (value > (INT64_MAX - digit) / 10) return -1; // does not fit: not a count
        value = value * 10 + digit;
    }
    return value;
}

int lpd_control_feed(LpdControlLine* line, uint8_t byte) {
    if (line->complete) {
        line->complete = false;
        line->letter = -1;
    }
    if (line->letter < 0) {
        line->length = 0;
        line->text[0] = '\0';
        if (byte == '\n') return 0; // an empty line carries nothing
        line->letter = byte;
        return 0;
    }
    if (byte == '\n') {
        line->text[line->length] = '\0';
        line->complete = true;
        return 1;
    }
    // Bytes past 127 are dropped, which leaves room for the NUL; a CR before the LF is kept as
    // '.'.
    if (line->length < LPD_CONTROL_TEXT_MAX)
        line->text[line->length++] = (byte >= 32 && byte < 127) ? static_cast<char>(byte) : '.';
    return 0;
}

void lpd_control_apply(const LpdControlLine* line, PrintJob* job) {
    switch (line->letter) {
    case 'N':
        // A name set here wins: lpd_data_file falls back to the data file's name only while the
        // job has none.
        job_set_name(job, line->text);
        break;
    case 'P':
        job_set_user(job, line->text);
        break;
    case 'H':
        job_set_host(job, line->text);
        break;
    default:
        break;
    }
}
