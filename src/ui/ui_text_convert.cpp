// Conversion of UTF-8 texts to Latin-1 or HP Roman-8 for outputs that need 8-bit characters.
#include <cstdint>

#include "ui/ui.h"

namespace {

constexpr int BUFFER_SIZE = 1024;
char buffer[BUFFER_SIZE];

// Roman-8 byte of each Latin-1 character 160 to 255; 255 where Roman-8 has no such sign.
constexpr uint8_t roman8_of_latin1[96] = {
    255, 184, 191, 175, 186, 188, 255, 189, 171, 255, 249, 251, 255, 246, 255, 176, // 160
    179, 254, 255, 255, 168, 243, 244, 242, 255, 255, 250, 253, 247, 248, 245, 185, // 176
    161, 224, 162, 225, 216, 208, 211, 180, 163, 220, 164, 165, 230, 229, 166, 167, // 192
    227, 182, 232, 231, 223, 233, 218, 'x', 210, 173, 237, 174, 219, 177, 240, 222, // 208
    200, 196, 192, 226, 204, 212, 215, 181, 201, 197, 193, 205, 217, 213, 209, 221, // 224
    228, 183, 202, 198, 194, 234, 206, 255, 214, 203, 199, 195, 207, 178, 241, 239, // 240
};

bool is_continuation(uint8_t byte) {
    return (byte & 0xC0) == 0x80;
}

} // namespace

const char* ui_text_convert(const char* text, int limit, int mode) {
    int max = BUFFER_SIZE - 1;
    if (limit >= 1 && limit < max) max = limit;
    int out = 0;
    const auto* in = reinterpret_cast<const uint8_t*>(text != nullptr ? text : "");
    while (*in != 0 && out < max) {
        uint8_t lead = *in;
        if (lead < 0x80) {
            buffer[out++] = static_cast<char>(lead);
            ++in;
            continue;
        }
        // Three- and four-byte characters have no 8-bit form: the text ends with "?".
        if (lead >= 0xE0 && lead <= 0xF4) {
            buffer[out++] = '?';
            break;
        }
        // Malformed: overlong lead, missing continuation, lone continuation, 0xF5 and up.
        if (lead < 0xC2 || lead > 0xDF || !is_continuation(in[1])) break;
        // Two-byte characters above U+00FF have no 8-bit form either.
        if (lead > 0xC3) {
            buffer[out++] = '?';
            break;
        }
        uint8_t ch = static_cast<uint8_t>(((lead & 0x1F) << 6) | (in[1] & 0x3F));
        if (mode == UI_TEXT_ROMAN8 && ch >= 160) ch = roman8_of_latin1[ch - 160];
        buffer[out++] = static_cast<char>(ch);
        in += 2;
    }
    buffer[out] = '\0';
    return buffer;
}
