// Counter and marker files: decimal text that only grows.
#include "core/system/system.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Reads and writes an int as decimal text at the path sys_path yields, and narrows a key file's
// permissions. Callers get 1 for success and 0 for failure; a missing or empty counter gives the
// value 0 with result 0.
int counter_file_read(const char* path, int* value) {
    *value = 0;
    int fd = open(sys_path(path).c_str(), O_RDONLY);
    if (fd < 0) return 0;
    char text[81];
    ssize_t n = read(fd, text, 80);
    close(fd);
    if (n <= 0) return 0;
    if (n > 1 && text[n - 1] == '\n') --n;
    text[n] = 0;
    *value = static_cast<int>(strtol(text, nullptr, 10));
    return 1;
}

int counter_file_write(const char* path, int value) {
    // Not truncated: the counters only grow, so the new text covers the old one.
    int fd = open(sys_path(path).c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0) {
        perror(path);
        return 0;
    }
    char text[16];
    int len = snprintf(text, sizeof text, "%d", value);
    ssize_t n = write(fd, text, len);
    // close may change errno, so the write's value is kept for perror; a short write sets none and
    // is reported as EIO.
    int saved = errno;
    close(fd);
    if (n != len) {
        errno = n < 0 ? saved : EIO;
        perror(path);
        return 0;
    }
    return 1;
}

int key_file_secure(const char* path) {
    std::string real = sys_path(path);
    struct stat st;
    if (stat(real.c_str(), &st) != 0) return 0;
    // 0644 or 0640 becomes 0600, while 0600 is left as it is.
    if (st.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) chmod(real.c_str(), 0600);
    return 1;
}
