// Counter and marker files: decimal text that only grows.
#include "runtime/system.h"
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Cuts what is left of a longer old text behind the `len` bytes just written (a damaged or
// hand-edited file), keeping a single trailing line feed.
void drop_leftover(int fd, int len) {
    char tail[2];
    ssize_t n = pread(fd, tail, sizeof tail, len);
    if (n == 1 && tail[0] == '\n') return;
    if (n > 0 && ftruncate(fd, len) != 0) perror("ftruncate");
}

} // namespace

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
    // Parsed wide and clamped: a damaged file gives a value in range, never an overflow.
    long long parsed = strtoll(text, nullptr, 10);
    *value = static_cast<int>(std::clamp<long long>(parsed, INT_MIN, INT_MAX));
    return 1;
}

int counter_next(int value) {
    return value < INT_MAX ? value + 1 : INT_MAX;
}

int counter_file_write(const char* path, int value) {
    // Not truncated first: the new text covers the old one, so a crash leaves a number.
    int fd = open(sys_path(path).c_str(), O_RDWR | O_CREAT, 0644);
    if (fd < 0) {
        perror(path);
        return 0;
    }
    char text[16];
    int len = snprintf(text, sizeof text, "%d", value);
    ssize_t n = pwrite(fd, text, len, 0);
    int saved = errno;
    if (n == len) drop_leftover(fd, len);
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
    if (st.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) chmod(real.c_str(), 0600);
    return 1;
}

bool certificates_missing() {
    bool have_key_and_cert =
        key_file_secure("/etc/certs/cert_pkey.pem") && key_file_secure("/etc/certs/cert_srv.pem");
    return !have_key_and_cert && !key_file_secure("/etc/certs/cert_req.pem");
}
