// Device files compared with a golden image checked in beside the test, so that the same
// test on the host and on the board's processor (under an emulator) proves the bytes equal.
// Golden text: "size N", "fill XX", then "OFFSET: HEX..." for every 16-byte row that holds
// anything but the fill byte. PS_GOLDEN_WRITE=1 writes the golden text instead of comparing.
#pragma once
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace golden {

constexpr size_t ROW = 16;

// One row: "OFFSET: HEX...".
inline std::string row_text(size_t at, const std::string& row) {
    char cell[16];
    snprintf(cell, sizeof cell, "%06zx:", at);
    std::string out = cell;
    for (char c : row) {
        snprintf(cell, sizeof cell, " %02x", static_cast<uint8_t>(c));
        out += cell;
    }
    return out + "\n";
}

inline std::string text_of(const std::string& bytes, uint8_t fill) {
    char head[48];
    snprintf(head, sizeof head, "size %zu\nfill %02x\n", bytes.size(), fill);
    std::string out = head;
    for (size_t at = 0; at < bytes.size(); at += ROW) {
        std::string row = bytes.substr(at, ROW);
        if (row.find_first_not_of(static_cast<char>(fill)) != std::string::npos)
            out += row_text(at, row);
    }
    return out;
}

// The image a golden text describes; false when the text is malformed.
inline bool bytes_of(const std::string& text, std::string* bytes) {
    std::istringstream in(text);
    std::string word;
    size_t size = 0;
    unsigned fill = 0;
    if (!(in >> word) || word != "size" || !(in >> size)) return false;
    if (!(in >> word) || word != "fill" || !(in >> std::hex >> fill >> std::dec)) return false;
    bytes->assign(size, static_cast<char>(fill));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream row(line);
        size_t at = 0;
        char colon = 0;
        if (!(row >> std::hex >> at >> colon) || colon != ':') return false;
        for (unsigned byte; row >> byte; ++at) {
            if (at >= size || byte > 0xFF) return false;
            (*bytes)[at] = static_cast<char>(byte);
        }
    }
    return true;
}

// "" when `actual` equals the golden image in `file`, else what differs (or is missing).
inline std::string compare(const std::string& actual, const std::filesystem::path& file,
                           uint8_t fill) {
    if (const char* write = getenv("PS_GOLDEN_WRITE"); write && *write == '1') {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text_of(actual, fill);
        return "";
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) return "no golden file " + file.string();
    std::string expected;
    if (!bytes_of(std::string(std::istreambuf_iterator<char>(in), {}), &expected))
        return "malformed golden file " + file.string();
    if (actual == expected) return "";
    std::string why = "size " + std::to_string(actual.size()) + " (golden " +
                      std::to_string(expected.size()) + ")\n";
    int shown = 0;
    for (size_t at = 0; at < std::max(actual.size(), expected.size()) && shown < 8; at += ROW) {
        std::string a = actual.substr(std::min(at, actual.size()), ROW);
        std::string e = expected.substr(std::min(at, expected.size()), ROW);
        if (a == e) continue;
        ++shown;
        why += "got    " + row_text(at, a) + "golden " + row_text(at, e);
    }
    return why;
}

} // namespace golden
