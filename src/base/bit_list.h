// Lists of single-bit flags made from one X-macro list (task event bits, a buffer's flags): the
// compile-time check that keeps their entries apart.
#pragma once
#include <cstddef>
#include <cstdint>

// True when every entry is one bit and no two entries share it.
template <typename Bit> constexpr bool bits_apart(const Bit* bits, size_t count) {
    uint32_t seen = 0;
    for (size_t i = 0; i < count; ++i) {
        auto bit = static_cast<uint32_t>(bits[i]);
        if (bit == 0 || (bit & (bit - 1)) != 0 || (seen & bit) != 0) return false;
        seen |= bit;
    }
    return true;
}
