// Fuzzes the LPD wire parsers: the input's lines are command lines (their words and byte
// counts), and the whole input is also a control file applied to a job record.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "printing/protocols/lpd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    size_t start = 0;
    for (size_t k = 0; k <= size; ++k) {
        if (k < size && data[k] != '\n') continue;
        // A command line after its command byte, copied so ASan sees reads past it.
        std::vector<char> line(text + start, text + k);
        LpdWords words;
        lpd_split_words(line.data(), line.size(), &words);
        if (words.count > 0 && strlen(words.first) >= LPD_NAME_SIZE) __builtin_trap();
        if (lpd_parse_count(words.first) < -1) __builtin_trap();
        if (lpd_parse_count(words.second) < -1) __builtin_trap();
        start = k + 1;
    }
    PrintJob job;
    job_reset(&job);
    LpdControlLine line;
    for (size_t k = 0; k < size && data[k] != 0; ++k) {
        if (!lpd_control_feed(&line, data[k])) continue;
        if (strlen(line.text) > LPD_CONTROL_TEXT_MAX) __builtin_trap();
        lpd_control_apply(&line, &job);
    }
    return 0;
}
