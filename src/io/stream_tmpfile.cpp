// The response temporary file of a Stream: collected first, sent in 256-byte pieces.
#include "io/stream.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <unistd.h>

#include "platform/platform.h"

namespace {
constexpr size_t SEND_PIECE = 256;
} // namespace

int tmpfile_create() {
    std::string path = sys_path("/var/tmp/httpd-temp.XXXXXX");
    int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
        perror("mkstemp");
        return -1;
    }
    if (unlink(path.c_str()) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int stream_tmp_write(Stream* st, const void* data, size_t n) {
    if (st->tmp_fd < 0) st->tmp_fd = tmpfile_create();
    if (st->tmp_fd < 0) return -1;
    return static_cast<int>(write(st->tmp_fd, data, n));
}

int stream_tmp_printf(Stream* st, const char* format, ...) {
    char text[STREAM_FORMAT_SIZE];
    va_list ap;
    va_start(ap, format);
    int n = stream_format(text, format, ap);
    va_end(ap);
    return n >= 0 ? stream_tmp_write(st, text, static_cast<size_t>(n)) : -1;
}

long stream_tmp_seek(Stream* st, long offset, int whence) {
    return static_cast<long>(lseek(st->tmp_fd, offset, whence));
}

int stream_send_tmpfile(Stream* st, long offset) {
    if (st->tmp_fd < 0) return -1;
    lseek(st->tmp_fd, offset, SEEK_SET);
    char piece[SEND_PIECE];
    for (;;) {
        ssize_t n = read(st->tmp_fd, piece, sizeof piece);
        if (n < 0) {
            perror("Reading TempFile");
            return -1;
        }
        if (n == 0) break;
        if (stream_write(st, piece, static_cast<size_t>(n)) != n) {
            perror("Write TempFile Response!");
            return -1;
        }
    }
    lseek(st->tmp_fd, offset, SEEK_SET);
    if (ftruncate(st->tmp_fd, offset) < 0) return -1;
    return 0;
}
