// Tiny helpers for the JSON lines devsim writes.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

std::string json_string(std::string_view text);
std::string json_hex(std::string_view bytes); // "0a1b..." as a JSON string
// The bytes of a hex text ("0a1b") as control commands give them; false when it is not one.
bool hex_decode(const std::string& text, std::string* out);
// A JSON value for an argument: 4 bytes as int32, 8 as int64, a multiple of 4 as an array of
// 32-bit words, anything else as a hex string.
std::string json_arg(std::string_view bytes);
