// The device layer: every path of the device's own file system and every device node
// goes through here, so that a simulated board can stand in for the real one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <sys/uio.h>

// Resolves a logical device path ("/dev/gpio", "/etc/params.dat") under DEVICE_ROOT.
// Paths that are never mapped (/proc/self, /sys, ...) come back unchanged.
std::string sys_path(const char* logical);

// Sets the system's wall clock; 0, or -1 with errno (EPERM without CAP_SYS_TIME).
int sys_set_wall_clock(int64_t unix_seconds);

// Device node I/O. Real system calls for character devices; a simulated device is a
// UNIX socket served by tools/devsim. All return what the system call would (-1 and errno).
// A simulated node gives a SOCK_SEQPACKET data connection as the descriptor (select on it);
// its ioctls travel on a second, hidden control connection (see devio_wire.h).
int devio_open(const char* logical, int flags);
int devio_open(const char* logical, int flags, mode_t mode); // mode used with O_CREAT
ssize_t devio_read(int fd, void* buf, size_t n);
ssize_t devio_write(int fd, const void* buf, size_t n);
// Pointer-argument ioctl: the bytes at arg are sent and/or filled as _IOC_DIR/_IOC_SIZE say.
int devio_ioctl(int fd, unsigned long request, void* arg);
// Value-argument ioctl (the argument itself is the value; nothing is copied).
int devio_ioctl_value(int fd, unsigned long request, unsigned long value);
// Write-only ioctl whose result the caller does not use: on a simulated node the request is
// sent without waiting for the device's answer (0 once sent); otherwise as devio_ioctl.
int devio_ioctl_posted(int fd, unsigned long request, const void* arg);
int devio_fsync(int fd);
int devio_close(int fd);
// True when fd was opened by devio_open on a simulated node.
bool devio_is_simulated(int fd);
// A number naming this open of a simulated node, never reused in the process; 0 when fd is
// not one.
uint64_t devio_sim_open_id(int fd);
// Simulated nodes only: one request whose argument the caller has marshalled (usbfs requests
// carry pointers; see usbfs_wire.h). Returns the device's result (-1 with errno); at most
// out_cap reply bytes go to out and out_len (may be null) gets their number.
int devio_sim_call(int fd, unsigned long request, const void* in, size_t in_len, void* out,
                   size_t out_cap, size_t* out_len);
// Simulated nodes only: marshalled requests sent without waiting for the device's answer (the
// device reports a failure some other way; usbfs: the transfer's reap), each gathered from
// `each` (at most 3) pieces of `parts` (n * each in order: a record and the caller's buffer,
// sent as one message without copying them together). Returns how many were sent, the first
// ones of the n; -1 when none was.
int devio_sim_post_batch(int fd, unsigned long request, const iovec* parts, int each, int n);
// Simulated nodes only: the node's file contents from the start (at most cap bytes).
int devio_sim_read_all(int fd, void* out, size_t cap, size_t* out_len);
