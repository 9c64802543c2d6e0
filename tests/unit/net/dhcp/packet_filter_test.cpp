// The client's kernel filter on a packet socket on the loopback of the test's own namespace:
// hand-built IPv4 frames of each kind go through lo, and only unfragmented UDP to port 68
// reaches the socket. Each frame is followed by a UDP frame to port 68 that must arrive; the
// sending thread keeps to one CPU, so the kernel has filtered the frame before it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "io/net_fixture.h"
#include "net/dhcp/dhcp.h"
#include "net/dhcp/dhcp_filter.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t FOLLOWER_ID = 0xF011;
constexpr uint16_t MORE_FRAGMENTS = 0x2000;
constexpr uint16_t DONT_FRAGMENT = 0x4000;

void put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// An IPv4 frame 127.0.0.1 -> 127.0.0.1 with `options` (a multiple of 4 bytes) and `payload`;
// the kernel fills in the header checksum.
Bytes ipv4(uint8_t protocol, uint16_t id, uint16_t fragment, const Bytes& options,
           const Bytes& payload) {
    size_t header = 20 + options.size();
    Bytes f(header);
    f[0] = static_cast<uint8_t>(0x40 | header / 4);
    put16(f, 2, static_cast<uint16_t>(header + payload.size()));
    put16(f, 4, id);
    put16(f, 6, fragment);
    f[8] = 64;
    f[9] = protocol;
    uint32_t loopback = htonl(INADDR_LOOPBACK);
    memcpy(&f[12], &loopback, 4);
    memcpy(&f[16], &loopback, 4);
    std::copy(options.begin(), options.end(), f.begin() + 20);
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// A UDP header and 8 bytes of data (checksum 0: none).
Bytes udp(uint16_t destination) {
    Bytes u(16, 0xAB);
    put16(u, 0, 40000);
    put16(u, 2, destination);
    put16(u, 4, 16);
    put16(u, 6, 0);
    return u;
}

// A TCP SYN to `destination`: its port stands where a UDP header's would.
Bytes tcp(uint16_t destination) {
    Bytes t(20, 0);
    put16(t, 0, 40000);
    put16(t, 2, destination);
    t[12] = 5 << 4;
    t[13] = 0x02;
    return t;
}

// Whether the filter may let a frame through: unfragmented IPv4 UDP to port 68.
bool acceptable(const uint8_t* f, size_t n) {
    if (n < 20) return false;
    size_t header = size_t(f[0] & 0x0F) * 4;
    return f[9] == IPPROTO_UDP && (get16(f + 6) & 0x3FFF) == 0 && n >= header + 4 &&
           get16(f + header + 2) == DHCP_CLIENT_PORT;
}

class DhcpPacketFilterTest : public NetnsTest {
  protected:
    void SetUp() override {
        NetnsTest::SetUp();
        if (IsSkipped()) return;
        // One CPU: the frames sent queue in one backlog and are filtered in the order sent.
        ASSERT_EQ(sched_getaffinity(0, sizeof saved_cpus_, &saved_cpus_), 0);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &saved_cpus_)) continue;
            CPU_SET(cpu, &one);
            break;
        }
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        pinned_ = true;
        sender_ = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
        ASSERT_GE(sender_, 0) << strerror(errno);
        packet_ = socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_IP));
        ASSERT_GE(packet_, 0) << strerror(errno);
        // The daemon's order: the filter first, so no frame is queued unfiltered.
        ASSERT_TRUE(dhcp_attach_filter(packet_)) << strerror(errno);
        sockaddr_ll ll{};
        ll.sll_family = AF_PACKET;
        ll.sll_protocol = htons(ETH_P_IP);
        ll.sll_ifindex = static_cast<int>(if_nametoindex("lo"));
        ASSERT_EQ(bind(packet_, reinterpret_cast<sockaddr*>(&ll), sizeof ll), 0) << strerror(errno);
    }
    void TearDown() override {
        if (packet_ >= 0) close(packet_);
        if (sender_ >= 0) close(sender_);
        if (pinned_) sched_setaffinity(0, sizeof saved_cpus_, &saved_cpus_);
        NetnsTest::TearDown();
    }

    void send_frame(const Bytes& f) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(
            sendto(sender_, f.data(), f.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(f.size()))
            << strerror(errno);
    }

    // Sends `frame`, then the follower; reads the socket until the follower is in (at most
    // five seconds) and returns how many frames with `id` came before it. Every frame read
    // must be one the filter may let through.
    int arrivals(const Bytes& frame, uint16_t id) {
        send_frame(frame);
        send_frame(ipv4(IPPROTO_UDP, FOLLOWER_ID, 0, {}, udp(DHCP_CLIENT_PORT)));
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int count = 0;
        for (;;) {
            uint8_t f[2048];
            ssize_t n = recv(packet_, f, sizeof f, 0);
            if (n > 0) {
                EXPECT_TRUE(acceptable(f, size_t(n))) << "protocol " << int(f[9]);
                if (n >= 20 && get16(f + 4) == FOLLOWER_ID) return count;
                if (n >= 20 && get16(f + 4) == id) ++count;
                continue;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                ADD_FAILURE() << "the UDP frame to port 68 after it never arrived";
                return -1;
            }
            pollfd p{packet_, POLLIN, 0};
            poll(&p, 1, static_cast<int>(left.count()));
        }
    }

  private:
    cpu_set_t saved_cpus_{};
    bool pinned_ = false;
    int sender_ = -1;
    int packet_ = -1;
};

TEST_F(DhcpPacketFilterTest, OnlyUnfragmentedUdpToPort68Arrives) {
    // A fragment past the first carries data where the UDP port would be: 68 there too.
    Bytes tail(16, 0);
    put16(tail, 2, DHCP_CLIENT_PORT);
    const Bytes nops = {1, 1, 1, 1};
    struct Case {
        const char* name;
        Bytes frame;
        int arrives;
    };
    const Case cases[] = {
        {"UDP to 68", ipv4(IPPROTO_UDP, 1, 0, {}, udp(DHCP_CLIENT_PORT)), 1},
        {"UDP to 68, don't fragment",
         ipv4(IPPROTO_UDP, 2, DONT_FRAGMENT, {}, udp(DHCP_CLIENT_PORT)), 1},
        {"UDP to 68 behind IP options", ipv4(IPPROTO_UDP, 3, 0, nops, udp(DHCP_CLIENT_PORT)), 1},
        {"UDP to 67", ipv4(IPPROTO_UDP, 4, 0, {}, udp(DHCP_SERVER_PORT)), 0},
        {"UDP to 324, 68 in its low byte", ipv4(IPPROTO_UDP, 5, 0, {}, udp(0x0144)), 0},
        {"TCP to 68", ipv4(IPPROTO_TCP, 6, 0, {}, tcp(DHCP_CLIENT_PORT)), 0},
        {"first fragment of UDP to 68",
         ipv4(IPPROTO_UDP, 7, MORE_FRAGMENTS, {}, udp(DHCP_CLIENT_PORT)), 0},
        {"last fragment of UDP", ipv4(IPPROTO_UDP, 8, 185, {}, tail), 0},
        {"middle fragment of UDP", ipv4(IPPROTO_UDP, 9, MORE_FRAGMENTS | 2, {}, tail), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(arrivals(c.frame, get16(&c.frame[4])), c.arrives);
    }
}

} // namespace
