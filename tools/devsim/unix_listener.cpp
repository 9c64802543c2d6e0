/*
 * Makes a listening UNIX socket, releasing the descriptor again when a step fails.
 */
#include "unix_listener.h"

#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int unix_listen(const std::string& path, int type, int backlog, const char* what) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Equal size is refused too, because the copy below includes the terminating zero.
    if (path.size() >= sizeof addr.sun_path) {
        fprintf(stderr, "devsim: %s path too long: %s\n", what, path.c_str());
        return -1;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // A socket file left from an earlier run would make bind fail.
    unlink(path.c_str());
    int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 ||
        listen(fd, backlog) < 0) {
        perror(path.c_str());
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}
