// Socket address texts and copies.
#include "io/socket.h"
#include "io/resolver.h"

#include "base/bounded_format.h"
#include "base/ipv4_text.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

namespace {
bool is_v4_mapped(const in6_addr& a) {
    return IN6_IS_ADDR_V4MAPPED(&a);
}
} // namespace

// The text lives in one static buffer that the next call overwrites, so copy it before formatting
// a second address. An unknown family is logged and gives an empty text, not null.
const char* sock_ntop(const sockaddr* address, int with_port) {
    static char text[128];
    text[0] = '\0';
    if (address->sa_family == AF_INET) {
        auto* a4 = reinterpret_cast<const sockaddr_in*>(address);
        ipv4_format(reinterpret_cast<const uint8_t*>(&a4->sin_addr), text, 0);
        if (with_port) {
            size_t len = strlen(text);
            bounded_format(text + len, sizeof text - len, ":%d", ntohs(a4->sin_port));
        }
        return text;
    }
    if (address->sa_family == AF_INET6) {
        auto* a6 = reinterpret_cast<const sockaddr_in6*>(address);
        char sep = '.';
        if (is_v4_mapped(a6->sin6_addr)) {
            ipv4_format(&a6->sin6_addr.s6_addr[12], text, 0);
            sep = ':';
        } else {
            inet_ntop(AF_INET6, &a6->sin6_addr, text, sizeof text);
        }
        if (with_port) {
            size_t len = strlen(text);
            bounded_format(text + len, sizeof text - len, "%c%d", sep, ntohs(a6->sin6_port));
        }
        return text;
    }
    fprintf(stderr, "%s error: no family:%d (known:%d,%d)\n", "sock_ntop", address->sa_family,
            AF_INET, AF_INET6);
    return text;
}

// The port comes back in network order, unlike the one sock_ntop prints; -1, which no port can
// equal, marks another family.
int sockaddr_port(const sockaddr* address) {
    if (address->sa_family == AF_INET)
        return reinterpret_cast<const sockaddr_in*>(address)->sin_port;
    if (address->sa_family == AF_INET6)
        return reinterpret_cast<const sockaddr_in6*>(address)->sin6_port;
    return -1;
}

void sock_set_peer_host(Socket* s, const HostAddr* host, uint16_t port) {
    if (!host->ipv6) {
        uint32_t address;
        memcpy(&address, host->ipv4, 4);
        sock_set_peer_ipv4(s, address, port);
        return;
    }
    // Changing a copy leaves the caller's host reusable with another port, while its scope id
    // still goes along.
    sockaddr_in6 a6 = host->addr6;
    a6.sin6_port = htons(port);
    sock_set_peer_addr(s, reinterpret_cast<const sockaddr*>(&a6), sizeof a6);
}
