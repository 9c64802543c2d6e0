// Dotted texts of IPv4 addresses (bytes in network order).
#pragma once
#include <cstddef>
#include <cstdint>

// Room an address text needs ("255.255.255.255" and the NUL).
constexpr size_t IPV4_TEXT_SIZE = 16;
// Room an address with a prefix length needs ("255.255.255.255/32" and the NUL).
constexpr size_t IPV4_PREFIX_TEXT_SIZE = 19;

// "%d.%d.%d.%d", or with leading zeros "%03d.%03d.%03d.%03d", into buffer (IPV4_TEXT_SIZE
// bytes); returns the length.
int ipv4_format(const uint8_t address[4], char* buffer, int leading_zeros);
// The same in one of four static buffers used in turn.
const char* ipv4_text(const uint8_t address[4], int leading_zeros);
// Four dot-separated decimal groups of one to three digits, each 0..255, nothing after them;
// leading zeros mean nothing ("010.000.000.077" is 10.0.0.77, where inet_aton reads octal).
// out is written only when the whole text is an address.
bool ipv4_parse_decimal(const char* text, uint8_t out[4]);
// The plain form of an address text, optionally with "/len" (0..32): "010.000.000.000/024"
// gives "10.0.0.0/24", the form other programs read as meant (they take a leading zero for
// octal). Returns the length written to out (IPV4_PREFIX_TEXT_SIZE bytes), 0 when the text is
// no such address (out untouched).
int ipv4_canonical(const char* text, char* out);
