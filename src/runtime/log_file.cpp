// The -o log file: every message of the daemon goes to standard output or standard error as
// before and also to the file. Both streams are replaced by streams that write to their own
// descriptor and to the file, so no call site needs to know about the file.
#include "runtime/log_file.h"
#include "runtime/system.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

int g_log_fd = -1;

void write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return; // a full or broken target loses the rest, never the other target
        data += n;
        size -= size_t(n);
    }
}

ssize_t tee_write(void* cookie, const char* data, size_t size) {
    write_all(int(reinterpret_cast<intptr_t>(cookie)), data, size);
    write_all(g_log_fd, data, size);
    return ssize_t(size);
}

// A stream writing to fd and to the log file, buffered like the stream it replaces.
FILE* tee_stream(int fd, int buffering) {
    cookie_io_functions_t io = {nullptr, tee_write, nullptr, nullptr};
    FILE* f = fopencookie(reinterpret_cast<void*>(intptr_t(fd)), "w", io);
    if (f) setvbuf(f, nullptr, buffering, BUFSIZ);
    return f;
}

} // namespace

bool log_file_open(const char* path) {
    // A new file gets mode 0640, whatever the umask.
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_APPEND, 0640);
    if (fd < 0) return false;
    FILE* log = fdopen(fd, "w");
    if (!log) {
        close(fd);
        return false;
    }
    FILE* out = tee_stream(STDOUT_FILENO, _IOLBF);
    FILE* err = tee_stream(STDERR_FILENO, _IONBF);
    if (!out || !err) {
        if (out) fclose(out);
        if (err) fclose(err);
        fclose(log);
        return false;
    }
    fflush(stdout);
    fflush(stderr);
    g_log_fd = fd;
    g_log_stream = log;
    stdout = out;
    stderr = err;
    return true;
}

int log_file_fd() {
    return g_log_fd;
}
