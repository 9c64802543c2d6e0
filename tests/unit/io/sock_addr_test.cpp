// Address texts: IPv4, IPv6, IPv4-mapped and unknown families.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>

#include "io/socket.h"

namespace {

// Zeroes the whole storage first, so bytes the IPv4 form does not use are defined. The port comes
// in host order and is stored in network order. The result of inet_pton is not checked, so the
// text must be a valid address: a bad one would leave 0.0.0.0.
sockaddr_storage v4(const char* text, uint16_t port) {
    sockaddr_storage ss{};
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    inet_pton(AF_INET, text, &a->sin_addr);
    return ss;
}

sockaddr_storage v6(const char* text, uint16_t port) {
    sockaddr_storage ss{};
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    inet_pton(AF_INET6, text, &a->sin6_addr);
    return ss;
}

struct NtopCase {
    const char* name;
    sockaddr_storage address;
    // 0 asks for the address alone, 1 for the port after it: behind a colon for IPv4, behind a dot
    // for IPv6, whose text already has colons.
    int with_port;
    const char* text;
};

class SockNtop : public ::testing::TestWithParam<NtopCase> {};

TEST_P(SockNtop, Forms) {
    const NtopCase& c = GetParam();
    EXPECT_STREQ(sock_ntop(reinterpret_cast<const sockaddr*>(&c.address), c.with_port), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SockNtop,
    ::testing::Values(NtopCase{"Ipv4", v4("192.0.2.7", 515), 0, "192.0.2.7"},
                      NtopCase{"Ipv4Port", v4("192.0.2.7", 515), 1, "192.0.2.7:515"},
                      NtopCase{"Ipv6Port", v6("2001:db8::1", 80), 1, "2001:db8::1.80"},
                      NtopCase{"Ipv6", v6("fe80::1", 80), 0, "fe80::1"},
                      NtopCase{"MappedPort", v6("::ffff:192.0.2.9", 80), 1, "192.0.2.9:80"},
                      NtopCase{"Mapped", v6("::ffff:192.0.2.9", 80), 0, "192.0.2.9"},
                      NtopCase{"Loopback6", v6("::1", 631), 1, "::1.631"},
                      NtopCase{"Compatible", v6("::192.0.2.9", 21), 1, "::192.0.2.9.21"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SockNtopErrors, UnknownFamilyGivesEmptyTextAndMessage) {
    sockaddr_storage ss{};
    ss.ss_family = AF_UNIX;
    testing::internal::CaptureStderr();
    EXPECT_STREQ(sock_ntop(reinterpret_cast<sockaddr*>(&ss), 1), "");
    // The numbers are Linux's values: AF_UNIX is 1, AF_INET 2 and AF_INET6 10.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "sock_ntop error: no family:1 (known:2,10)\n");
}

// The port comes back in network order, as it lies in the address, hence htons on the expected
// side. An unknown family gives -1, which no 16-bit port can equal.
TEST(SockAddr, PortByFamily) {
    auto a = v4("198.51.100.1", 161);
    EXPECT_EQ(sockaddr_port(reinterpret_cast<sockaddr*>(&a)), htons(161));
    auto b = v6("2001:db8::2", 443);
    EXPECT_EQ(sockaddr_port(reinterpret_cast<sockaddr*>(&b)), htons(443));
    sockaddr_storage u{};
    u.ss_family = AF_UNIX;
    EXPECT_EQ(sockaddr_port(reinterpret_cast<sockaddr*>(&u)), -1);
}

} // namespace
