// Stream life, chunked reading and writing.
#include "io/stream.h"
#include "base/bounded_format.h"
#include "kernel/registry.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {
Registry<TlsProvider> g_tls_providers{"TLS provider"};

// On success the session is stored both in the Stream and in its socket. On 0 the socket's own
// session pointer and kept head stay as they were, so a socket must be attached before this is
// called.
int upgrade(Stream* st, int client, int variant) {
    const TlsProvider* provider = g_tls_providers.first_with(&TlsProvider::start);
    if (!provider || !st->socket) return 0;
    st->tls = provider->start(st->socket, client, variant);
    if (!st->tls) return 0;
    // What the head shows is read inside TLS from now on.
    st->socket->tls = st->tls;
    // Bytes kept before the handshake are not the first input inside TLS. With the count back at
    // 0, stream_refill collects the head afresh from the decrypted chunks.
    st->socket->head_length = 0;
    return 1;
}

// The response file, or the response kept in memory, without sending it.
void drop_response(Stream* st) {
    if (st->tmp_fd >= 0) {
        close(st->tmp_fd);
        st->tmp_fd = -1;
    }
    // The fresh Buffer has a null base, which stream_send_tmpfile takes as no response at all, so
    // dropping twice or closing afterwards does no harm.
    buffer_release(&st->tmp_memory);
    st->tmp_memory = Buffer{};
    st->tmp_memory_only = 0;
}

// The peer sent something (a request) that was read: it awaits the answer, as a rule.
bool stream_took_input(const Stream* st) {
    // The consumed count grows only as bytes are taken, so a chunk that was read but not yet
    // touched has to be looked at too.
    return st->consumed > 0 || st->chunk.length > 0;
}

} // namespace

bool tls_provider_add(TlsProvider* provider) {
    return g_tls_providers.add(provider);
}

void tls_provider_remove(TlsProvider* provider) {
    g_tls_providers.remove(provider);
}

bool tls_provider_installed() {
    return g_tls_providers.first_with(&TlsProvider::start) != nullptr;
}

bool stream_have_input(Stream* st) {
    while (st->chunk.length <= 0) {
        if (!stream_refill(st)) return false;
        // An empty chunk with events means the caller's own events cut the wait short. Going round
        // again would overwrite them in the next refill; an empty chunk without events simply
        // tries again.
        if (st->chunk.length <= 0 && st->events) return false;
    }
    return true;
}

// Counters, end state and time-out start anew, so a caller's read_timeout must be set after this
// call. The Stream owns the socket from here: stream_close deletes it.
void stream_attach(Stream* st, Socket* socket, Buffer* read_ahead) {
    st->socket = socket;
    if (read_ahead) buffer_take(&st->chunk, read_ahead);
    st->ended = 0;
    st->end_reason = 0;
    st->consumed = 0;
    st->written = 0;
    st->read_timeout = 0;
}

int upgrade_ssl23(Stream* st, int client) {
    return upgrade(st, client, TLS_VARIANT_23);
}
int upgrade_ssl23_alt(Stream* st, int client) {
    return upgrade(st, client, TLS_VARIANT_23_ALT);
}

// The socket's pointer is cleared before the session is closed, so it never refers to a session
// that has ended.
void stream_tls_end(Stream* st) {
    if (!st->tls) return;
    if (st->socket) st->socket->tls = nullptr;
    if (st->tls->close) st->tls->close(st->tls);
    st->tls = nullptr;
}

void stream_close(Stream* st) {
    if (st->socket) {
        // The order matters: the collected response must leave while the TLS session is still up,
        // and the session must end while the socket still has its descriptor.
        stream_send_tmpfile(st, 0);
        stream_tls_end(st);
        // When the dispatcher takes the descriptor, the socket is left without one, and the calls
        // below only dispose of the object.
        if (st->close_lingering) sock_close_lingering(st->socket, stream_took_input(st));
        sock_shutdown_both(st->socket, 1);
        sock_destroy(st->socket);
        delete st->socket;
        st->socket = nullptr;
    }
    // The response file is spent once sent; closing it here keeps a closed stream from
    // holding a descriptor.
    drop_response(st);
    buffer_release(&st->chunk);
    st->chunk = Buffer{};
}

void stream_destroy(Stream* st) {
    drop_response(st); // a response not sent yet is dropped, not sent by the close
    stream_close(st);
}

int stream_refill(Stream* st) {
    if (st->ended) return 0;
    // What is left of the old chunk counts as consumed: of 100 bytes with 30 read, the 30 are
    // already counted and the other 70 are added here.
    st->consumed += st->chunk.length;
    buffer_release(&st->chunk);
    st->chunk = Buffer{};
    // The field goes in as the mask of events that may interrupt and comes back holding those that
    // did, so it is loaded again before each read.
    st->events = st->event_mask;
    int32_t timeout = sock_peer_timeout(st->socket, st->read_timeout);
    int r;
    // Past the socket's deadline nothing more is taken, even while the peer keeps sending.
    if (st->socket && sock_deadline_passed(st->socket))
        r = IO_TIMEOUT;
    else if (st->tls && st->tls->read)
        r = st->tls->read(st->tls, &st->chunk, timeout, &st->events);
    else
        r = stream_fill_from_socket(st->socket, &st->chunk, timeout, &st->events);
    if (r > 0) {
        sock_pace_received(st->socket, static_cast<size_t>(r));
        if (st->socket && st->socket->head_length < SOCK_HEAD_START)
            sock_keep_head(st->socket, st->chunk.data, static_cast<size_t>(st->chunk.length));
    }
    // Only a negative result ends the input, and for good: later refills return 0 at once. A
    // result of 0 leaves the Stream open with an empty chunk.
    if (r < 0) {
        st->ended = 1;
        st->end_reason = r;
        st->chunk.length = 0;
    }
    return !st->ended;
}

int stream_peek(Stream* st, Buffer* out, int take) {
    if (!stream_have_input(st)) return 0;
    *out = st->chunk;
    if (take)
        buffer_disown(&st->chunk); // the chunk stays a view of the data `out` now owns
    else
        buffer_disown(out);
    return 1;
}

// Always moves on to a new chunk; unread bytes of the current one are discarded, though counted as
// consumed.
int stream_take_chunk(Stream* st, Buffer* out, int take) {
    if (st->ended) return 0;
    stream_refill(st);
    if (st->ended) return 0;
    return stream_peek(st, out, take);
}

void stream_skip(Stream* st, size_t n) {
    while (n > 0 && stream_have_input(st)) {
        size_t k = std::min(n, static_cast<size_t>(st->chunk.length));
        st->chunk.data += k;
        st->chunk.length -= static_cast<intptr_t>(k);
        st->consumed += static_cast<int64_t>(k);
        n -= k;
    }
}

// Returns at most what the current chunk holds, so a caller wanting exactly n bytes must loop.
// Caller events give -1 just as the end of input does; the ended field tells them apart.
int stream_read(Stream* st, void* data, size_t n) {
    if (n == 0) return 0;
    if (!stream_have_input(st)) return -1;
    size_t k = std::min(n, static_cast<size_t>(st->chunk.length));
    memcpy(data, st->chunk.data, k);
    st->chunk.data += k;
    st->chunk.length -= static_cast<intptr_t>(k);
    st->consumed += static_cast<int64_t>(k);
    return static_cast<int>(k);
}

// Marks the armed words whose events came and returns how many, 0 to 2. A null, negative or
// TCP_OK-less word is not armed. The marks are never cleared here.
int stream_wait_events(int32_t* a, int32_t* b, int32_t timeout) {
    constexpr uint32_t A_EVENTS = EV_PORT_DATA;
    constexpr uint32_t B_EVENTS = EV_RAWTCP | EV_PORT_IO;
    constexpr int32_t MARK = 0x10000;
    bool arm_a = a && *a >= 0 && (*a & TCP_OK);
    bool arm_b = b && *b >= 0 && (*b & TCP_OK);
    uint32_t awaited = (arm_a ? A_EVENTS : 0) | (arm_b ? B_EVENTS : 0);
    int count = 0;
    auto mark = [&](uint32_t got) {
        if (arm_a && (got & A_EVENTS)) {
            *a |= MARK;
            count++;
        }
        if (arm_b && (got & B_EVENTS)) {
            *b |= MARK;
            count++;
        }
    };
    if (awaited) mark(task_take_events(awaited));
    // Waits only if nothing was pending; a time-out below 1 makes the call a mere poll.
    if (count == 0 && timeout >= 1 && awaited) mark(task_wait(awaited, timeout));
    return count;
}

int stream_write(Stream* st, const void* data, size_t n, int nowait) {
    if (!st->socket) return -1;
    if (n == 0) return 0;
    int r = (st->tls && st->tls->write) ? st->tls->write(st->tls, data, n, nowait)
                                        : sock_write_all(st->socket, data, n, 0);
    if (r > 0) st->written += r;
    return r;
}

void stream_close_follows(Stream* st) {
    if (st->socket) st->socket->close_follows = 1;
}

int stream_format(char (&text)[STREAM_FORMAT_SIZE], const char* format, va_list ap) {
    int n = bounded_vformat(text, sizeof text, format, ap);
    if (n < 0) return -1;
    // A text of 600 characters was cut to fit, so the length returned is 511, never more than the
    // buffer holds.
    return std::min(n, static_cast<int>(sizeof text - 1));
}
