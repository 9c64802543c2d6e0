// The Base64 alphabet (RFC 4648), shared by the web's credentials and the mail's bodies.
#pragma once
#include <cstddef>
#include <cstdint>

// The value 0..63 of a Base64 character; -1 for anything else ('=' included).
int base64_value(char c);
// One group of 1..3 bytes (`left` counts what is left from `in`) as four characters, '=' for
// the bytes missing.
void base64_group(const uint8_t* in, size_t left, char out[4]);
