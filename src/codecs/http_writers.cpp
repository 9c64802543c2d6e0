// Status-line, header and big-endian value writers of HttpMessage: they append to the
// Stream's response file.
#include "codecs/http_message.h"

namespace {
int write_big_endian(Stream* st, uint32_t value, int n) {
    uint8_t bytes[4];
    for (int i = n - 1; i >= 0; i--) {
        bytes[i] = static_cast<uint8_t>(value);
        value >>= 8;
    }
    return stream_tmp_write(st, bytes, static_cast<size_t>(n));
}
} // namespace

int HttpMessage::write_status_line(int index) {
    return stream_tmp_printf(&stream, "HTTP/1.1 %s\r\n", http_status_text(index));
}

// The value is a token id, or the number itself for Content-Length.
int HttpMessage::write_header(int name_id, int value) {
    const char* name = name_id <= HTTP_H_QEV_PAGES ? http_name_text(name_id) : "";
    if (name_id == HTTP_H_CONTENT_LENGTH)
        return stream_tmp_printf(&stream, "%s: %d\r\n", name, value);
    return stream_tmp_printf(&stream, "%s: %s\r\n", name, http_token_text(value));
}

int HttpMessage::end_headers() {
    return stream_tmp_write(&stream, "\r\n", 2);
}

int HttpMessage::write_u8(uint32_t value) {
    return write_big_endian(&stream, value, 1);
}

int HttpMessage::write_u16(uint32_t value) {
    return write_big_endian(&stream, value, 2);
}

int HttpMessage::write_u32(uint32_t value) {
    return write_big_endian(&stream, value, 4);
}
