// The interface address list and the IPv6 route rows.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <string>

#include "net/ipconfig/ipconfig.h"

namespace {

TEST(IfAddrList, LoopbackHasItsIpv4AddressFirst) {
    Node list;
    // The head is a node of the ring itself and carries no entry; a walk ends when it comes back
    // to it.
    list.init_head();
    if_addr_list(&list, "lo");
    ASSERT_FALSE(list.empty());
    auto* first = static_cast<IfAddrEntry*>(list.next);
    ASSERT_EQ(first->address.ss_family, AF_INET);
    auto* in = reinterpret_cast<sockaddr_in*>(&first->address);
    EXPECT_EQ(in->sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    for (Node* n = first->next; n != &list; n = n->next) { // then only IPv6 entries of lo
        auto* entry = static_cast<IfAddrEntry*>(n);
        EXPECT_EQ(entry->address.ss_family, AF_INET6);
    }
    while (!list.empty()) {
        auto* entry = static_cast<IfAddrEntry*>(list.next);
        // Entries belong to the caller. Each is unlinked before it is deleted, so that list.next
        // moves on and never points to freed memory.
        entry->unlink();
        delete entry;
    }
}

TEST(IfAddrList, UnknownInterfaceGivesNothing) {
    Node list;
    list.init_head();
    if_addr_list(&list, "nosuch-if9");
    EXPECT_TRUE(list.empty());
}

TEST(Ipv6RouteRows, OnlyInHtmlMode) {
    char buffer[4096];
    EXPECT_EQ(ipv6_route_rows(buffer, sizeof buffer, 0), 0);
    // Even when no rows are written the buffer must hold a terminated, empty string.
    EXPECT_STREQ(buffer, "");
    int n = ipv6_route_rows(buffer, sizeof buffer, 2);
    // Whether there are rows depends on the IPv6 routes of the machine, so none is accepted too.
    if (n > 0) {
        EXPECT_EQ(std::string(buffer, 9), "\n<TR><TD>");
    }
    EXPECT_LT(static_cast<size_t>(n), sizeof buffer);
}

} // namespace
