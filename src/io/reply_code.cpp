// Reply code of a mail or file server: "220-..." continuation lines skipped, the code of the
// last line returned. The scan keeps its state across chunks.
#include "io/stream.h"

namespace {
struct ReplyScan {
    int code = 0;
    int column = 0; // bytes of the current line seen, up to the fourth
    bool skip = false;
    bool cr = false;

    // -1 to go on, else the reply code.
    int feed(int c) {
        if (cr) {
            cr = false;
            if (c == '\n') {
                code = 0;
                column = 0;
                skip = false;
                return -1;
            }
        }
        if (c == '\r') {
            cr = true;
            return -1;
        }
        if (skip) return -1;
        if (column < 3) {
            if (c < '0' || c > '9') {
                skip = true;
                return -1;
            }
            code = code * 10 + (c - '0');
            column++;
            return -1;
        }
        if (c == '-') {
            skip = true;
            return -1;
        }
        return code;
    }
};
} // namespace

int stream_read_reply_code(Socket* socket, Buffer* buffer, int32_t timeout, TlsSession* tls) {
    ReplyScan scan;
    for (;;) {
        buffer_release(buffer);
        *buffer = Buffer{};
        int r = (tls && tls->read) ? tls->read(tls, buffer, timeout, nullptr)
                                   : stream_fill_from_socket(socket, buffer, timeout, nullptr);
        if (r < 0) return -1;
        while (buffer->length > 0) {
            int c = *buffer->data;
            buffer->data++;
            buffer->length--;
            int code = scan.feed(c);
            if (code >= 0) return code;
        }
    }
}
