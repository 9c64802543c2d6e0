// Stream: buffered reader and writer over one Socket (optionally through TLS), with a
// temporary file that collects a response, and the text readers of line protocols.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "base/buffer.h"
#include "io/socket.h"
#include "io/tls_session.h"

struct Stream {
    Buffer chunk;         // current input
    int64_t consumed = 0; // input bytes consumed so far (one connection may carry many GiB)
    int64_t written = 0;  // output bytes written so far
    Socket* socket = nullptr;
    int32_t read_timeout = 0; // ticks per refill; 0: PEER_WAIT_LIMIT on a connection
    uint8_t ended = 0;        // end of data, time-out or error
    int32_t end_reason = 0;   // the IoResult that ended the input (IO_CLOSED: the peer's end)
    uint32_t events = 0;      // events that interrupted the last refill
    uint32_t event_mask = 0;  // caller's TaskEvents that interrupt a waiting refill
    TlsSession* tls = nullptr;
    int tmp_fd = -1;             // the temporary file of a response that outgrew memory
    Buffer tmp_memory;           // a small response, or one the temporary file could not take
    uint8_t tmp_memory_only = 0; // the temporary file failed: responses stay in memory
    int32_t crlf_only = 0;       // 1: only CR LF ends a line
    uint8_t close_lingering = 0; // the close leaves the peer's end to the dispatcher
};

// ---- Life -------------------------------------------------------------------------
void stream_attach(Stream* st, Socket* socket, Buffer* read_ahead);
int upgrade_ssl23(Stream* st, int client);
int upgrade_ssl23_alt(Stream* st, int client);
void stream_tls_end(Stream* st);
void stream_close(Stream* st);
void stream_destroy(Stream* st);

// ---- Reading ------------------------------------------------------------------------
// Reads the next chunk; 1 while not ended. Caller events leave the chunk empty, not ended.
int stream_refill(Stream* st);
// 1 with the current input in `out` (owned by `out` with `take`), 0 at the end of input or
// when caller events interrupted the refill (then `events` holds them).
int stream_peek(Stream* st, Buffer* out, int take);
int stream_take_chunk(Stream* st, Buffer* out, int take);
void stream_skip(Stream* st, size_t n);
int stream_read(Stream* st, void* data, size_t n);
int stream_wait_events(int32_t* a, int32_t* b, int32_t timeout);
// Refills until the chunk has data; false at the end of input or on caller events.
bool stream_have_input(Stream* st);

// ---- Writing ------------------------------------------------------------------------
int stream_write(Stream* st, const void* data, size_t n, int nowait = 0);
// The connection's close follows its next writes at once: a short answer leaves with its FIN.
void stream_close_follows(Stream* st);
// Text buffer of the printf writers, one per call on the caller's stack.
constexpr size_t STREAM_FORMAT_SIZE = 512;
// Formats into `text` (cut at STREAM_FORMAT_SIZE - 1 characters); the length, -1 on a format
// error.
int stream_format(char (&text)[STREAM_FORMAT_SIZE], const char* format, va_list ap);
int tmpfile_create();
int stream_tmp_write(Stream* st, const void* data, size_t n);
int stream_tmp_printf(Stream* st, const char* format, ...) __attribute__((format(printf, 2, 3)));
int stream_send_tmpfile(Stream* st, long offset);

// ---- Text readers ---------------------------------------------------------------------
int is_token_char(int c);
// Whether the bytes at `p` (with `avail` of them in hand) end a header line: CR LF (or a
// bare LF unless crlf_only) not followed by a blank or tab. Too few bytes: ended.
int is_header_line_end(const Stream* st, const uint8_t* p, size_t avail);
int stream_peek_char(Stream* st);
int stream_get_char(Stream* st);
char* stream_read_line(Stream* st, char* buffer, size_t size, int fold);
int stream_skip_line(Stream* st, int fold);
int stream_read_value(Stream* st, char* buffer, size_t size);
int stream_read_word(Stream* st, char* buffer, size_t size, int rest);
int stream_read_host_token(Stream* st, char* buffer, size_t size, int rest);
int stream_read_token(Stream* st, char* buffer, size_t size, int rest);
int stream_skip_past(Stream* st, int c);
int stream_skip_to(Stream* st, const char* text);
// Reply code of a mail or file server (multi-line replies skipped); -1 on failure.
int stream_read_reply_code(Socket* socket, Buffer* buffer, int32_t timeout, TlsSession* tls);
