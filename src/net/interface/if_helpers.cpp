// Interface and route ioctl helpers; failures are reported as "<unit>(<line>) <message>".
#include "net/interface/interface.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <unistd.h>

// The do/while wrapper makes both prints one statement, so the macro can follow an unbraced if;
// __LINE__ gives the line of the place that uses it.
#define IF_FAIL(...)                                                                               \
    do {                                                                                           \
        printf("%10s(%4d) ", "if", __LINE__);                                                      \
        printf(__VA_ARGS__);                                                                       \
    } while (0)

namespace {

// Zeroes the whole request so that no stack bytes reach the kernel; a name too long for ifr_name
// is cut and still terminated.
void fill_ifreq(ifreq* ifr, const char* name) {
    memset(ifr, 0, sizeof *ifr);
    snprintf(ifr->ifr_name, sizeof ifr->ifr_name, "%s", name);
}

// The route request takes generic socket addresses; copying the bytes avoids accessing one type
// through a pointer to the other.
sockaddr ipv4_sockaddr(uint32_t address_net) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = address_net;
    sockaddr out;
    memcpy(&out, &in, sizeof out);
    return out;
}

// One SIOCADDRT or SIOCDELRT on a fresh UDP socket.
int route_request(unsigned long request, const char* device, uint32_t destination, uint32_t gateway,
                  uint32_t mask, bool report_ioctl) {
    // The socket is only a handle for the ioctl; no data passes through it.
    int fd = socket(PF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        IF_FAIL("socket(PF_INET, SOCK_DGRAM, 0): %m\n");
        return -1;
    }
    rtentry rt{};
    rt.rt_dst = ipv4_sockaddr(destination);
    rt.rt_gateway = ipv4_sockaddr(gateway);
    rt.rt_genmask = ipv4_sockaddr(mask);
    // A gateway of 0 means the destination is reached directly on the device, so RTF_GATEWAY is
    // left out.
    rt.rt_flags = RTF_UP | (gateway ? RTF_GATEWAY : 0);
    char name[IFNAMSIZ];
    // rt_dev is a non-const pointer, so the name goes into a local buffer, which has to live until
    // the ioctl returns.
    snprintf(name, sizeof name, "%s", device);
    rt.rt_dev = name;
    int rc = ioctl(fd, request, &rt);
    // Only add_gateway_route asks for this message; the callers that pass false get just the
    // return code.
    if (rc < 0 && report_ioctl) IF_FAIL("ioctl(%d,SIOCADDRT): %m\n", fd);
    close(fd);
    return rc;
}

} // namespace

bool ip_is_linklocal(uint32_t address_net) {
    return (ntohl(address_net) & 0xFFFF0000u) == 0xA9FE0000u;
}

int if_index_by_name(int fd, const char* name) {
    ifreq ifr;
    fill_ifreq(&ifr, name);
    if (ioctl(fd, SIOCGIFINDEX, &ifr) < 0) {
        fprintf(stderr, "ioctl(SIOCGIFINDEX): %m\n");
        return -1;
    }
    return ifr.ifr_ifindex;
}

// Writes flags_out only on success; on -1 the caller's value is unchanged.
int get_if_flags(int fd, const char* name, short* flags_out) {
    ifreq ifr;
    fill_ifreq(&ifr, name);
    if (ioctl(fd, SIOCGIFFLAGS, &ifr) < 0) {
        IF_FAIL("ioctl(%dSIOCGIFFLAGS): %m\n", fd);
        return -1;
    }
    *flags_out = ifr.ifr_flags;
    return 0;
}

// Replaces the whole flag word, so a caller that wants to change single bits reads the flags first
// and merges them.
int set_if_flags(int fd, const char* name, short flags) {
    ifreq ifr;
    fill_ifreq(&ifr, name);
    ifr.ifr_flags = flags;
    if (ioctl(fd, SIOCSIFFLAGS, &ifr) < 0) {
        IF_FAIL("ioctl(%d,SIOCSIFFLAGS): %m\n", fd);
        return -1;
    }
    return 0;
}

int get_if_addr(int fd, const char* name, sockaddr* address_out) {
    ifreq ifr;
    fill_ifreq(&ifr, name);
    if (ioctl(fd, SIOCGIFADDR, &ifr) < 0) {
        IF_FAIL("ioctl(%d,SIOCGIFADDR): %m\n", fd);
        return -1;
    }
    memcpy(address_out, &ifr.ifr_addr, sizeof(sockaddr));
    return 0;
}

int add_gateway_route(const char* device, uint32_t destination, uint32_t gateway, uint32_t mask) {
    return route_request(SIOCADDRT, device, destination, gateway, mask, true);
}

// Destination 0 with mask 0 is the default route; with gateway 0 as well it sends everything
// straight out of the device.
int add_if_route(const char* device, uint32_t gateway) {
    return route_request(SIOCADDRT, device, 0, gateway, 0, false);
}

// Has to be given the same gateway as add_if_route so that the request describes the same route.
int del_if_route(const char* device, uint32_t gateway) {
    return route_request(SIOCDELRT, device, 0, gateway, 0, false);
}

// Adds a default route on the device if its address is link-local. Returns 1 for another address
// or family, -1 when the address cannot be read, and otherwise the result of the route request.
int SetLinkLocal(int fd, const char* device) {
    sockaddr address{};
    if (get_if_addr(fd, device, &address) < 0) return -1;
    auto* in = reinterpret_cast<sockaddr_in*>(&address);
    if (address.sa_family == AF_INET && ip_is_linklocal(in->sin_addr.s_addr))
        return add_if_route(device, 0);
    IF_FAIL("SetLinkLocal stopped with non valid link local address/family:%08x/%x.\n",
            ntohl(in->sin_addr.s_addr), address.sa_family);
    return 1;
}
