/*
 * Folds the differences of two byte strings into one value that is tested only after the loop has
 * covered the longer length.
 */
#include "base/constant_time.h"

bool equal_constant_time(const void* a, size_t a_length, const void* b, size_t b_length) {
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    size_t n = a_length > b_length ? a_length : b_length;
    // Starting at 1 keeps "a" and "a\0" unequal, although the zero padding matches.
    unsigned diff = a_length == b_length ? 0u : 1u;
    for (size_t i = 0; i < n; ++i) {
        unsigned char u = i < a_length ? x[i] : 0;
        unsigned char v = i < b_length ? y[i] : 0;
        diff |= static_cast<unsigned>(u ^ v);
    }
    return diff == 0;
}
