// IPv6 address and route of the active interface, and the interface's address list.
#include "net/ipconfig/ipconfig.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <net/route.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "base/text_out.h"
#include "params/params.h"
#include "ui/ui.h"
#include "net/interface/interface.h"

namespace {

// What was applied, so that the shutdown removes exactly that.
char g_addr_copy[40] = "";
// Shared by the address and the route, so both use the same prefix length.
uint16_t g_plen_copy = 0;
// 40 bytes hold the longest all-hexadecimal form: 32 digits, 7 colons and the terminator.
char g_gate_copy[40] = "";

// The kernel's in6_ifreq (linux/ipv6.h clashes with netinet/in.h).
struct In6Ifreq {
    // Handed to the ioctl as it is, so the order and types of the fields must stay the kernel's.
    in6_addr addr;
    uint32_t prefixlen;
    int ifindex;
};

// "::" is the all-zero address and counts as not configured, like null or empty text.
bool unset(const char* text) {
    return !text || !*text || strcmp(text, "::") == 0;
}

void write_proc(const char* path, const char* value) {
    FILE* f = fopen(path, "w");
    if (!f) return;
    fputs(value, f);
    fclose(f);
}

// Turns the 32 digits without colons that /proc prints into the usual text, two digits per byte:
// "fe80" followed by 28 zeros becomes "fe80::".
void colon_form(const char* hex32, char* out, size_t n) {
    in6_addr a{};
    for (int i = 0; i < 16; ++i) {
        unsigned byte = 0;
        sscanf(hex32 + 2 * i, "%2x", &byte);
        a.s6_addr[i] = static_cast<uint8_t>(byte);
    }
    inet_ntop(AF_INET6, &a, out, static_cast<socklen_t>(n));
}

} // namespace

// Both switches change together: address autoconfiguration takes its prefixes from router
// advertisements, so it needs them accepted.
void ipv6_autoconf(int on) {
    const char* value = on ? "1" : "0";
    write_proc("/proc/sys/net/ipv6/conf/eth0/autoconf", value);
    write_proc("/proc/sys/net/ipv6/conf/eth0/accept_ra", value);
}

// Adds or removes the copied address, not the live parameter. Returns 0 also when none is
// configured, -1 on failure.
int ipv6_addr_set(int add) {
    if (unset(g_addr_copy)) return 0;
    in6_addr address{};
    if (inet_pton(AF_INET6, g_addr_copy, &address) != 1) {
        fprintf(stderr, "ipv6: bad address %s\n", g_addr_copy);
        return -1;
    }
    int fd = socket(AF_INET6, SOCK_DGRAM, 0);
    if (fd < 0) {
        perror("socket(AF_INET6)");
        return -1;
    }
    In6Ifreq req{};
    req.addr = address;
    req.prefixlen = g_plen_copy;
    req.ifindex = static_cast<int>(if_nametoindex(g_active_ifname));
    int rc = ioctl(fd, add ? SIOCSIFADDR : SIOCDIFADDR, &req);
    if (rc < 0) perror(add ? "ioctl(SIOCSIFADDR) ipv6" : "ioctl(SIOCDIFADDR) ipv6");
    close(fd);
    return rc;
}

int ipv6_route_set(int add) {
    if (unset(g_gate_copy)) return 0;
    in6_addr gate{};
    if (inet_pton(AF_INET6, g_gate_copy, &gate) != 1) {
        fprintf(stderr, "ipv6: bad gateway %s\n", g_gate_copy);
        return -1;
    }
    int fd = socket(AF_INET6, SOCK_DGRAM, 0);
    if (fd < 0) return -1;
    in6_rtmsg rt{};
    rt.rtmsg_dst = gate;
    rt.rtmsg_dst_len = static_cast<uint16_t>(g_plen_copy);
    rt.rtmsg_metric = 1;
    // RTF_GATEWAY is not set, so the route leads straight out of the interface; a prefix length of
    // 128 covers a single address and makes it a host route.
    rt.rtmsg_flags = RTF_UP | (g_plen_copy == 128 ? RTF_HOST : 0);
    rt.rtmsg_ifindex = static_cast<int>(if_nametoindex(g_active_ifname));
    int rc = ioctl(fd, add ? SIOCADDRT : SIOCDELRT, &rt);
    if (rc < 0) perror(add ? "ioctl(SIOCADDRT) ipv6" : "ioctl(SIOCDELRT) ipv6");
    close(fd);
    return rc;
}

void ipv6_setup() {
    ipv6_autoconf(g_params.ipv6_auto);
    snprintf(g_addr_copy, sizeof g_addr_copy, "%s", g_params.ipv6_addr ? g_params.ipv6_addr : "");
    // The copies must be filled before the calls that read them; this length serves the route
    // below as well.
    g_plen_copy = g_params.ipv6_plen;
    ipv6_addr_set(1);
    snprintf(g_gate_copy, sizeof g_gate_copy, "%s", g_params.ipv6_gate ? g_params.ipv6_gate : "");
    ipv6_route_set(1);
}

void ipv6_stop() {
    ipv6_addr_set(0);
    ipv6_route_set(0);
}

// Only mode 2 produces rows; any other gives an empty buffer and 0. The running length n is passed
// to each text_append as the place to go on from.
int ipv6_route_rows(char* buffer, size_t capacity, int mode) {
    if (capacity) buffer[0] = '\0';
    if (mode != 2) return 0;
    FILE* f = fopen("/proc/net/ipv6_route", "r");
    if (!f) return 0;
    int n = text_append(buffer, capacity, 0, "\n<TR><TD>%s<TD>",
                        ui_text(TXT_IPV6_ROUTING_TABLE, UI_TEXT_UTF8, 0));
    char dst[33], hop[33], dev[32], line[256];
    unsigned dst_len, metric, refs, use, flags;
    while (fgets(line, sizeof line, f)) {
        char src[33];
        unsigned src_len;
        // The widths keep each text within its buffer, 32 digits plus terminator. A line that does
        // not yield all ten fields is skipped.
        if (sscanf(line, "%32s %x %32s %x %32s %x %x %x %x %31s", dst, &dst_len, src, &src_len, hop,
                   &metric, &refs, &use, &flags, dev) != 10)
            continue;
        if (!(flags & RTF_UP) || strcmp(dev, "lo") == 0) continue;
        char d[INET6_ADDRSTRLEN], h[INET6_ADDRSTRLEN], both[64];
        colon_form(dst, d, sizeof d);
        colon_form(hop, h, sizeof h);
        snprintf(both, sizeof both, "%s/%d", d, dst_len);
        // 43 columns fit the longest destination in hexadecimal form, 39 characters plus "/128";
        // 39 fit such a next hop.
        n = text_append(buffer, capacity, n, "%-43s %-39s<br>\n", both, h);
    }
    // fgets returns null at the end of the file and on a read error alike; after an error the
    // result is 0, even though rows are already in the buffer.
    bool complete = feof(f);
    fclose(f);
    return complete ? n : 0;
}

// The two halves are independent: without an IPv4 address the IPv6 ones are still appended, after
// it when there is one.
void if_addr_list(Node* list, const char* ifname) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd >= 0) {
        sockaddr address{};
        if (get_if_addr(fd, ifname, &address) == 0) {
            auto* entry = new IfAddrEntry;
            memcpy(&entry->address, &address, sizeof address);
            Node::append(list, entry);
        }
        close(fd);
    }
    FILE* f = fopen("/proc/net/if_inet6", "r");
    if (!f) return;
    char hex[33], dev[32];
    unsigned index, plen, scope, flags;
    // Reading ends at the first line that does not give all six fields, which includes the end of
    // the file.
    while (fscanf(f, "%32s %x %x %x %x %31s", hex, &index, &plen, &scope, &flags, dev) == 6) {
        if (strcmp(dev, ifname) != 0) continue;
        auto* entry = new IfAddrEntry;
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&entry->address);
        in6->sin6_family = AF_INET6;
        for (int i = 0; i < 16; ++i) {
            unsigned byte = 0;
            // Byte i comes from digits 2i and 2i+1, so the last one, i = 15, reads digits 30 and
            // 31.
            sscanf(hex + 2 * i, "%2x", &byte);
            in6->sin6_addr.s6_addr[i] = static_cast<uint8_t>(byte);
        }
        Node::append(list, entry);
    }
    fclose(f);
}
