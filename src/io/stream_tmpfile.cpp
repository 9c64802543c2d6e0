// The response temporary file of a Stream: collected first, sent in 256-byte pieces. When the
// file cannot be created or written (a full /var), the response goes on in memory, so an
// answer never depends on free room in the file system.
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

// Moves what the file holds up to `end` into memory and gives the file up.
bool file_to_memory(Stream* st, off_t end) {
    if (st->tmp_fd < 0) return memory_room(&st->tmp_memory, 0);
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
    return st->tmp_memory.base != nullptr;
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
    if (in_memory(st)) return memory_write(st, data, n);
    if (st->tmp_fd < 0) st->tmp_fd = tmpfile_create();
    off_t end = st->tmp_fd >= 0 ? lseek(st->tmp_fd, 0, SEEK_CUR) : 0;
    if (st->tmp_fd >= 0 && end >= 0 && write(st->tmp_fd, data, n) == static_cast<ssize_t>(n))
        return static_cast<int>(n);
    // No file or no room in it: the response so far (without a cut-off piece) and the
    // rest go to memory.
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
        if (offset < 0 || offset > st->tmp_memory.length) return -1;
        return spend_response(st, offset, send_memory(st, offset));
    }
    if (st->tmp_fd < 0) return -1;
    return spend_response(st, offset, send_file(st, offset));
}
