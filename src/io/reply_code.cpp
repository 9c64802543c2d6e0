// Reply code of a mail or file server. A reply is one line "NNN text", or a code line alone
// ("250"), or a multi-line reply from "NNN-..." to the next line that starts with the same
// code and no hyphen; lines inside it may start with other digits. The scan keeps its state
// across chunks.
#include "io/stream.h"

namespace {
struct ReplyScan {
    int code = 0;
    int column = 0;    // digits of the current line seen, up to three
    int multi = 0;     // code of the multi-line reply being skipped, 0 outside one
    bool skip = false; // rest of the current line is skipped

    void new_line() {
        code = 0;
        column = 0;
        skip = false;
    }

    // -1 to go on, else the reply code.
    int feed(int c) {
        if (c == '\n') {
            // A line of only a code ("250\r\n") is a whole reply.
            if (!skip && column == 3) return line_end_after_code();
            new_line();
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
        if (c == '\r') return -1; // the LF decides
        return code_followed_by(c);
    }

    // The fourth byte of a line that began with three digits.
    int code_followed_by(int c) {
        skip = true;
        if (multi == 0 && c == '-') {
            multi = code;
            return -1;
        }
        if (c == '-' || (multi != 0 && code != multi)) return -1;
        return code;
    }

    int line_end_after_code() {
        int result = (multi == 0 || code == multi) ? code : -1;
        new_line();
        return result;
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
