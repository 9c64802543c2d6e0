// The response of a Stream, collected first and then sent. A small one (a status line and
// headers, an IPP answer) is collected in memory and goes out in one write; one that outgrows
// SMALL_RESPONSE moves into the anonymous temporary file, which sends it in 256-byte pieces.
// When the file cannot be created or written (a full /var), the response goes on in memory,
// so an answer never depends on free room in the file system.
#include "io/stream.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <unistd.h>

#include "platform/platform.h"

namespace {
constexpr size_t SEND_PIECE = 256;
// Largest response collected in memory while the file can take it: every IPP answer and
// header block fits, and the file's dozen system calls per answer are saved.
constexpr intptr_t SMALL_RESPONSE = 8192;
// Largest response kept in memory; the longest answers (job lists, listings) stay far below.
constexpr intptr_t MEMORY_LIMIT = 1 << 20;

// Room for `more` bytes after the response kept in memory; false beyond the limit.
bool memory_room(Buffer* b, size_t more) {
    intptr_t need = b->length + static_cast<intptr_t>(more);
    if (need > MEMORY_LIMIT) return false;
    if (b->base && need <= b->size) return true;
    intptr_t size = b->size > 0 ? b->size : 4096;
    while (size < need)
        size *= 2;
    if (size > MEMORY_LIMIT) size = MEMORY_LIMIT;
    auto* block = static_cast<uint8_t*>(realloc(b->base, static_cast<size_t>(size)));
    if (!block) return false;
    b->data = b->base = block;
    b->size = size;
    b->flags = BUF_HEAP;
    return true;
}

int memory_write(Stream* st, const void* data, size_t n) {
    Buffer* b = &st->tmp_memory;
    if (!memory_room(b, n)) return -1;
    memcpy(b->data + b->length, data, n);
    b->length += static_cast<intptr_t>(n);
    return static_cast<int>(n);
}

// Moves the response collected in memory into a new temporary file; false when the file cannot
// be created or take it: the memory is left as it was and the Stream stays in memory for good.
bool memory_to_file(Stream* st) {
    int fd = tmpfile_create();
    Buffer* b = &st->tmp_memory;
    ssize_t want = static_cast<ssize_t>(b->length);
    if (fd < 0 || (want > 0 && write(fd, b->data, static_cast<size_t>(want)) != want)) {
        if (fd >= 0) close(fd);
        st->tmp_memory_only = 1;
        return false;
    }
    buffer_release(b);
    *b = Buffer{};
    st->tmp_fd = fd;
    return true;
}

// Moves what the file holds up to `end` into memory and gives the file up for good.
bool file_to_memory(Stream* st, off_t end) {
    st->tmp_memory_only = 1;
    char piece[SEND_PIECE];
    bool moved = lseek(st->tmp_fd, 0, SEEK_SET) == 0 && memory_room(&st->tmp_memory, 0);
    for (off_t at = 0; moved && at < end;) {
        size_t want = static_cast<size_t>(end - at) < sizeof piece ? static_cast<size_t>(end - at)
                                                                   : sizeof piece;
        ssize_t n = read(st->tmp_fd, piece, want);
        moved = n > 0 && memory_write(st, piece, static_cast<size_t>(n)) == n;
        at += n > 0 ? n : 0;
    }
    close(st->tmp_fd);
    st->tmp_fd = -1;
    return moved;
}

bool in_memory(const Stream* st) {
    return st->tmp_fd < 0;
}

bool send_memory(Stream* st, long offset) {
    Buffer* b = &st->tmp_memory;
    intptr_t n = b->length - offset;
    return n == 0 || stream_write(st, b->data + offset, static_cast<size_t>(n)) == n;
}

// The file from `offset` on to the peer; false when a piece could not be read or sent.
bool send_file(Stream* st, long offset) {
    lseek(st->tmp_fd, offset, SEEK_SET);
    char piece[SEND_PIECE];
    for (;;) {
        ssize_t n = read(st->tmp_fd, piece, sizeof piece);
        if (n < 0) {
            perror("Reading TempFile");
            return false;
        }
        if (n == 0) return true;
        if (stream_write(st, piece, static_cast<size_t>(n)) != n) return false;
    }
}

// The response from `offset` on is spent, sent or not: a client that left early (a broken
// pipe, a reset) is no fault of the device, and the close must not try the rest again.
int spend_response(Stream* st, long offset, bool sent) {
    if (in_memory(st)) {
        st->tmp_memory.length = offset;
    } else if (lseek(st->tmp_fd, offset, SEEK_SET) < 0 || ftruncate(st->tmp_fd, offset) < 0) {
        return -1;
    }
    return sent ? 0 : -1;
}
} // namespace

int tmpfile_create() {
    std::string path = sys_path("/var/tmp/httpd-temp.XXXXXX");
    int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    if (unlink(path.c_str()) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int stream_tmp_write(Stream* st, const void* data, size_t n) {
    if (in_memory(st)) {
        bool small = st->tmp_memory.length + static_cast<intptr_t>(n) <= SMALL_RESPONSE;
        if (small || st->tmp_memory_only || !memory_to_file(st)) return memory_write(st, data, n);
    }
    off_t end = lseek(st->tmp_fd, 0, SEEK_CUR);
    if (end >= 0 && write(st->tmp_fd, data, n) == static_cast<ssize_t>(n))
        return static_cast<int>(n);
    // No room in the file: the response so far (without a cut-off piece) and the rest go to
    // memory.
    if (end < 0 || !file_to_memory(st, end)) return -1;
    return memory_write(st, data, n);
}

int stream_tmp_printf(Stream* st, const char* format, ...) {
    char text[STREAM_FORMAT_SIZE];
    va_list ap;
    va_start(ap, format);
    int n = stream_format(text, format, ap);
    va_end(ap);
    return n >= 0 ? stream_tmp_write(st, text, static_cast<size_t>(n)) : -1;
}

int stream_send_tmpfile(Stream* st, long offset) {
    if (in_memory(st)) {
        // Nothing was ever collected: there is no response to send.
        if (!st->tmp_memory.base || offset < 0 || offset > st->tmp_memory.length) return -1;
        return spend_response(st, offset, send_memory(st, offset));
    }
    return spend_response(st, offset, send_file(st, offset));
}
