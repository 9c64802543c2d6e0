// usbfs: the Linux USB device files, through the device layer. A real device node gets the
// kernel's usbfs ioctls; a simulated node (devsim) gets the same requests marshalled over
// devio, with the kernel's semantics kept (a discarded transfer is still reaped, with
// -ENOENT; a device that is gone fails with ENODEV). Every call returns what the ioctl
// would: a result of 0 or more, or -1 with errno.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <sys/types.h>

// Opens a device file (logical path, e.g. "/dev/bus/usb/001/002") read-write.
int usbfs_open(const char* logical);
int usbfs_close(int fd);
// The file's descriptor bytes from the start: the device descriptor and every configuration
// descriptor with its interfaces and endpoints. Returns the bytes read (at most cap).
ssize_t usbfs_read_descriptors(int fd, uint8_t* buf, size_t cap);
int usbfs_connect_info(int fd, unsigned* devnum, bool* slow);
// USB_SPEED_* of the device.
int usbfs_speed(int fd);
// A control transfer; returns the bytes transferred. An IN transfer fills data.
int usbfs_control(int fd, uint8_t request_type, uint8_t request, uint16_t value, uint16_t index,
                  void* data, uint16_t length, uint32_t timeout_ms);
int usbfs_claim_interface(int fd, unsigned ifno);
int usbfs_release_interface(int fd, unsigned ifno);
int usbfs_set_configuration(int fd, unsigned value);
int usbfs_set_interface(int fd, unsigned ifno, unsigned alt);
int usbfs_reset(int fd);
int usbfs_clear_halt(int fd, unsigned endpoint);
// Asynchronous transfers: the URB stays the caller's until a reap hands it back.
int usbfs_submit(int fd, usbdevfs_urb* urb);
// The same without waiting for a simulated device's answer (the kernel's submit never waits
// for the device either): a transfer the device refuses is reaped with the error as its
// status (-EINVAL, -ENOENT, -ENODEV) instead of failing here. A real node: usbfs_submit.
int usbfs_submit_posted(int fd, usbdevfs_urb* urb);
// Posted submits of urbs[0..n) in order, as many in one call as a simulated node takes (a real
// node: one ioctl each). Returns how many were submitted, the first ones; -1 when none was.
int usbfs_submit_batch(int fd, usbdevfs_urb** urbs, int n);
// One finished URB without waiting: *urb is set; EAGAIN when none is finished, ENODEV when the
// device is gone and nothing is left to reap.
int usbfs_reap_nowait(int fd, usbdevfs_urb** urb);
// Every finished URB there is, up to max, without waiting: urbs[0..n) are set and n returned,
// 0 when none is finished. Fewer than max: none was left when it looked (a simulated node
// learns that from the same call). -1 with ENODEV: the device is gone, nothing left to reap.
int usbfs_reap_batch(int fd, usbdevfs_urb** urbs, int max);
// Cancels a submitted URB; it is still reaped afterwards (status -ENOENT). EINVAL when the
// URB has already finished (it waits to be reaped).
int usbfs_discard(int fd, usbdevfs_urb* urb);
// The device numbers on the ports of a hub (its file opened by the caller).
int usbfs_hub_portinfo(int fd, usbdevfs_hub_portinfo* info);
// Which dispatcher sets report finished transfers on this descriptor. The kernel reports
// them as writable (and a gone device as readable/error); a simulated node announces them
// with a message, which makes it readable.
void usbfs_select_sets(int fd, bool* read_set, bool* write_set);

// "/dev" on the board: mounts the first of usbfs, usbdevfs or devtmpfs that the kernel has
// when no devtmpfs is mounted yet. Only when DEVICE_ROOT is unset; 1 mounted, 0 nothing to
// do, -1 failure. usbfs_unmount_dev unmounts only what usbfs_mount_dev mounted.
int usbfs_mount_dev();
void usbfs_unmount_dev();
