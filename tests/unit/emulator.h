// Whether the test runs under a user-mode emulator (the cross build runs the unit tests for
// the board's processor under qemu-user, which names itself in $PS_EMULATOR). The emulator
// runs system calls natively, but refuses the ioctls and socket options it does not know.
#pragma once
#include <cerrno>
#include <cstdlib>

inline bool under_emulator() {
    return getenv("PS_EMULATOR") != nullptr;
}

// The error of an ioctl request the device does not know: ENOTTY from the kernel, ENOSYS
// from qemu-user, which passes only the requests it knows to the kernel.
inline int unknown_ioctl_errno() {
    return under_emulator() ? ENOSYS : ENOTTY;
}
