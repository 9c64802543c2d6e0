// The device layer: every path of the device's own file system and every device node
// goes through here, so that a simulated board can stand in for the real one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Resolves a logical device path ("/dev/gpio", "/etc/params.dat") under DEVICE_ROOT.
// Paths that are never mapped (/proc/self, /sys, ...) come back unchanged.
std::string sys_path(const char* logical);

// Device node I/O. Real system calls for character devices; a simulated device is a
// UNIX socket served by tools/devsim. All return what the system call would (-1 and errno).
int devio_open(const char* logical, int flags);
ssize_t devio_read(int fd, void* buf, size_t n);
ssize_t devio_write(int fd, const void* buf, size_t n);
int devio_ioctl(int fd, unsigned long request, void* arg);
int devio_ioctl_value(int fd, unsigned long request, unsigned long value);
int devio_fsync(int fd);
int devio_close(int fd);
