// Status-line and header writers of HttpMessage: they append to the Stream's response file.
#include "codecs/http_message.h"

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
