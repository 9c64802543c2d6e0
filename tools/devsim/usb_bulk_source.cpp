/*
 * Copies a whole file, byte for byte, onto the end of the caller's buffer.
 */
#include "usb_bulk_source.h"

#include <fstream>
#include <iterator>

bool usb_bulk_in_from_file(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}
