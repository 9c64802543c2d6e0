// Provisional pass-through device I/O (replaced by the full device layer).
#include "platform/platform.h"
#include "platform/board_io.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

int g_board_fd = -1;

std::string sys_path(const char* logical) {
    const char* root = getenv("DEVICE_ROOT");
    if (!root || !*root) return logical;
    return std::string(root) + logical;
}
int devio_open(const char* logical, int flags) { return open(sys_path(logical).c_str(), flags); }
ssize_t devio_read(int fd, void* buf, size_t n) { return read(fd, buf, n); }
ssize_t devio_write(int fd, const void* buf, size_t n) { return write(fd, buf, n); }
int devio_ioctl(int fd, unsigned long request, void* arg) { return ioctl(fd, request, arg); }
int devio_ioctl_value(int fd, unsigned long request, unsigned long value) {
    return ioctl(fd, request, value);
}
int devio_fsync(int fd) { return fsync(fd); }
int devio_close(int fd) { return close(fd); }
