// The request reader and the dispatcher over a socket pair, with no USB devices: framing,
// split headers, unknown commands, payload checks, and the session's claim bookkeeping.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/byte_order.h"
#include "usbsrv/usbsrv.h"
#include "usbsrv/usbsrv_internal.h"

namespace {

// `length` is only the header field: a payload is appended by the caller, and most commands here
// leave the field 0 even when bytes follow.
std::string header(uint32_t tag, uint32_t command, uint32_t word2 = 0, uint32_t length = 0) {
    uint8_t b[SRV_REQUEST_SIZE];
    srv_put_request(b, SrvRequest{tag, command, word2, length});
    return std::string(reinterpret_cast<char*>(b), sizeof b);
}

// Most significant byte first: 3000 becomes 00 00 0B B8. The length is given explicitly because
// the bytes may contain NULs.
std::string be32(uint32_t v) {
    uint8_t b[4];
    store_be32(b, v);
    return std::string(reinterpret_cast<char*>(b), 4);
}

struct Reply {
    SrvReply head{};
    std::string payload;
};

class Dispatch : public ::testing::Test {
  protected:
    // The test writes requests into one end and calls srvDispatch on the other in the same thread,
    // so what it sends must fit the socket buffer.
    void SetUp() override {
        int sv[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
        client = sv[0];
        conn = host_conn_open(sv[1]);
        ASSERT_NE(conn, nullptr);
        // The session is given its connection first, and then the connection its session: each
        // refers to the other.
        srv_session_init(&session, conn);
        host_set_session(conn, &session);
    }
    void TearDown() override {
        // The session goes first because its claims still refer to the connection.
        sessionClose(&session);
        host_conn_free(conn);
        if (client >= 0) close(client);
    }
    void put(const std::string& bytes) {
        ASSERT_EQ(ssize_t(bytes.size()), write(client, bytes.data(), bytes.size()));
    }
    // Bytes the server has sent, waiting up to wait_ms for the first.
    std::string take(int wait_ms = 1000) {
        std::string out;
        pollfd p{client, POLLIN, 0};
        // After the first bytes a silence of 50 ms counts as the end, so several replies are
        // gathered in one call. Tests that expect silence pass a short wait to stay quick.
        while (poll(&p, 1, out.empty() ? wait_ms : 50) == 1) {
            char buf[4096];
            ssize_t n = recv(client, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) break;
            out.append(buf, size_t(n));
        }
        return out;
    }
    // Cuts the stream into replies: a head of six big-endian words, then as many payload bytes as
    // its length word says.
    static std::vector<Reply> replies(const std::string& bytes) {
        std::vector<Reply> out;
        size_t at = 0;
        while (bytes.size() - at >= SRV_REPLY_SIZE) {
            auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + at);
            Reply r;
            r.head = SrvReply{load_be32(p),      load_be32(p + 4),  load_be32(p + 8),
                              load_be32(p + 12), load_be32(p + 16), load_be32(p + 20)};
            at += SRV_REPLY_SIZE;
            // substr stops at the end of the bytes, so `at` never passes the size and the
            // subtraction in the loop condition cannot wrap.
            r.payload = bytes.substr(at, r.head.length);
            at += r.payload.size();
            out.push_back(r);
        }
        EXPECT_EQ(at, bytes.size()) << "trailing bytes";
        return out;
    }
    int client = -1;
    HostConn* conn = nullptr;
    SrvSession session{};
};

TEST_F(Dispatch, KeepAliveIsAnsweredWithItsWordAndRefreshesActivity) {
    srv_clock_set(1234);
    // The four bytes "ping" are the payload of command 16, sent although the length word is 0.
    put(header(5, 16, 9) + "ping");
    EXPECT_EQ(0, srvDispatch(conn));
    auto r = replies(take());
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].head.tag, 5u);
    // A reply carries the command of its request with 0x1000 added: 16 is 0x10, which gives
    // 0x1010.
    EXPECT_EQ(r[0].head.command, 0x1010u);
    EXPECT_EQ(r[0].head.word2, 9u);
    EXPECT_EQ(r[0].head.status_class, 0u);
    EXPECT_EQ(r[0].payload, "ping");
    EXPECT_EQ(session.last_activity, 1234u);
}

TEST_F(Dispatch, ServerInformationAndClientVersion) {
    put(header(1, 1, 0x0300));
    EXPECT_EQ(0, srvDispatch(conn));
    auto r = replies(take());
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].head.command, 0x1001u);
    EXPECT_EQ(r[0].head.word2, 0x0300u);
    // The explicit length of 6 is needed, since the literal begins with a NUL.
    EXPECT_EQ(r[0].payload, std::string("\0\3\0\0\0\xAF", 6));
    EXPECT_EQ(session.client_version, 0x0300u);

    // A reply that cannot be sent leaves the version at 0.
    put(header(2, 1, 0x0400));
    // With the reading side shut, the server can still read the request already sent, but its
    // reply fails.
    shutdown(client, SHUT_RD);
    EXPECT_EQ(-1, srvDispatch(conn));
    // The version is neither the new 0x0400 nor the 0x0300 of the first request.
    EXPECT_EQ(session.client_version, 0u);
}

TEST_F(Dispatch, HeaderPollResults) {
    // 0 means that the connection lives on, even when no request was there; -1 tells the caller to
    // end it.
    EXPECT_EQ(0, srvDispatch(conn)); // nothing to read: nothing done
    EXPECT_EQ("", take(50));
    shutdown(client, SHUT_WR);
    EXPECT_EQ(-1, srvDispatch(conn)); // the peer closed
}

TEST_F(Dispatch, CommandsWithoutHandlerEndTheConnectionWithoutReply) {
    // 0x1001 is the reply form of command 1 and is no request either. The result only tells the
    // caller to close, so the loop can go on using the same connection.
    for (uint32_t command : {0u, 10u, 14u, 15u, 17u, 19u, 27u, 0x1001u}) {
        put(header(1, command));
        EXPECT_EQ(-1, srvDispatch(conn)) << command;
        EXPECT_EQ("", take(20)) << command;
    }
}

TEST_F(Dispatch, HeaderInPiecesIsJoined) {
    std::string h = header(77, 16, 1) + "abcd";
    put(h.substr(0, 10));
    // srvDispatch is already waiting with 10 bytes when the rest arrives, so it has to keep them
    // and go on reading.
    std::thread rest([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        (void)!write(client, h.data() + 10, h.size() - 10);
    });
    EXPECT_EQ(0, srvDispatch(conn));
    rest.join();
    auto r = replies(take());
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].head.tag, 77u);
    EXPECT_EQ(r[0].payload, "abcd");
}

TEST_F(Dispatch, HeaderPieceWithoutItsRestEndsTheConnectionInTime) {
    put(header(77, 16, 1).substr(0, 10));
    auto start = std::chrono::steady_clock::now();
    // Unlike an empty socket, which gives 0, a header begun and not finished is an error after a
    // bounded wait.
    EXPECT_EQ(-1, srvDispatch(conn));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ("", take(20));
}

TEST_F(Dispatch, TransferToAnAbsentDeviceDropsItsBytesAndStaysInStep) {
    std::string out(3000, 'x');
    // Behind the four leading bytes come the IN length, here 0, and the OUT length, here 3000,
    // followed by the OUT data.
    put(header(1, 8, 44) + std::string("\x05\x00\x01\x03", 4) + be32(0) + be32(3000) + out);
    put(header(2, 16) + "next");
    EXPECT_EQ(0, srvDispatch(conn));
    EXPECT_EQ(0, srvDispatch(conn));
    auto r = replies(take());
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].head.word2, 44u);
    EXPECT_EQ(r[0].head.status_class, uint32_t(SRV_FAILED));
    EXPECT_EQ(r[0].head.status_code, 19u);
    // The second request is understood only if all 3000 bytes were read and dropped; otherwise the
    // x's would be taken for a header.
    EXPECT_EQ(r[1].payload, "next");
}

TEST_F(Dispatch, TransferLengthsAreCapped) {
    // IN too long: refused, the stream stays in step.
    put(header(1, 8) + std::string("\x05\x00\x82\x03", 4) + be32(SRV_MAX_TRANSFER + 1) + be32(0));
    put(header(2, 16) + "next");
    // An IN request brings no data with it, so refusing it leaves nothing to skip.
    EXPECT_EQ(0, srvDispatch(conn));
    EXPECT_EQ(0, srvDispatch(conn));
    auto r = replies(take());
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].head.status_class, uint32_t(SRV_FAILED));
    EXPECT_EQ(r[0].head.status_code, 12u);
    EXPECT_EQ(r[1].payload, "next");
    // OUT too long: its bytes cannot be followed, so the answer is the last word.
    put(header(3, 8) + std::string("\x05\x00\x01\x03", 4) + be32(0) + be32(0xFFFFFFFF));
    // The refusal is still sent, but the result is -1: up to 4 GB would have to be skipped to find
    // the next header.
    EXPECT_EQ(-1, srvDispatch(conn));
    r = replies(take());
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].head.status_code, 12u);
}

TEST_F(Dispatch, ShortPayloadAnswers) {
    struct Case {
        uint32_t command;
        int result;
        uint32_t cls, code; // of the reply when result is 0
    } cases[] = {
        {4, 0, SRV_FAILED, 71}, {6, 0, SRV_FAILED, 71},  {8, 0, SRV_FAILED, 71},
        {9, 0, SRV_FAILED, 71}, {20, 0, SRV_FAILED, 19}, {25, 0, SRV_FAILED, 19},
        {5, -1, 0, 0},          {7, -1, 0, 0},           {11, -1, 0, 0},
        {12, -1, 0, 0},         {13, -1, 0, 0},          {16, -1, 0, 0},
        {18, -1, 0, 0},         {21, -1, 0, 0},          {26, -1, 0, 0},
        {3, -1, 0, 0},
    };
    for (const Case& c : cases) {
        // A fresh connection for each case, since the last one had its sending side shut and may
        // have ended in an error.
        TearDown();
        SetUp();
        put(header(1, c.command) + "\x01");
        // The end of the stream makes a handler that wants more than the one byte fail at once
        // instead of waiting.
        shutdown(client, SHUT_WR);
        EXPECT_EQ(c.result, srvDispatch(conn)) << c.command;
        auto r = replies(take(c.result == 0 ? 1000 : 20));
        if (c.result != 0) {
            EXPECT_TRUE(r.empty()) << c.command;
            continue;
        }
        ASSERT_EQ(r.size(), 1u) << c.command;
        EXPECT_EQ(r[0].head.status_class, c.cls) << c.command;
        EXPECT_EQ(r[0].head.status_code, c.code) << c.command;
    }
}

TEST_F(Dispatch, DeviceListWithoutDevicesAndKeyLists) {
    struct Case {
        std::string keys;
        int result;
    } cases[] = {
        {"", 0},
        {std::string("QEV") + char(0), 0},
        {std::string("QEV") + char(1) + char(1) + std::string(11, 'k'), 0},
        {std::string("QEV") + char(1) + char(1), -1}, // shorter than announced
        {std::string(181, 'Q'), -1},                  // longer than any key list
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        // For this command the length word counts, as it tells how many key bytes follow. The
        // fourth list breaks off after its two count bytes, and the fifth is refused for its 181
        // bytes.
        put(header(3, 2, 0, uint32_t(c.keys.size())) + c.keys);
        EXPECT_EQ(c.result, srvDispatch(conn)) << c.keys.size();
        auto r = replies(take(c.result == 0 ? 1000 : 20));
        if (c.result != 0) {
            EXPECT_TRUE(r.empty());
            continue;
        }
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].head.command, 0x1002u);
        // With no devices the answer is three zero bytes, whichever valid key list was sent.
        EXPECT_EQ(r[0].payload, std::string(3, '\0'));
    }
}

TEST_F(Dispatch, ClaimBitmapAndPortNumberWithoutDevices) {
    // Both requests are written at once; each call of srvDispatch takes exactly one and leaves the
    // other in the socket.
    put(header(1, 23) + header(2, 18) + std::string("\x02\x00", 2));
    EXPECT_EQ(0, srvDispatch(conn));
    EXPECT_EQ(0, srvDispatch(conn));
    auto r = replies(take());
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].payload, std::string(4, '\0'));
    EXPECT_EQ(r[1].head.status_class, uint32_t(SRV_FAILED));
    EXPECT_EQ(r[1].head.status_code, 19u);
}

// Claim bookkeeping: queued transfers of a claim are answered as cancelled, in order, with
// their tags and ids, and every record is freed (the sanitizer build checks for leaks).
TEST_F(Dispatch, CancelledClaimAnswersEveryQueuedTransfer) {
    // The claim is put together by hand with no device behind it, so only the bookkeeping is
    // tested.
    SrvClaim* c = claim_new();
    ASSERT_NE(c, nullptr);
    c->devnum = 4;
    c->bus = 0;
    c->conn = conn;
    claim_link(&session, c);
    EXPECT_EQ(claim_find(&session, 4, 0), c);
    // Number and bus must both match: the same number on bus 1 is another device.
    EXPECT_EQ(claim_find(&session, 4, 1), nullptr);
    for (uint32_t i = 0; i < 3; ++i) {
        // Taken from usbAlloc, because the code under test frees the record and its buffer.
        auto* u = static_cast<SrvUrb*>(usbAlloc("test", __LINE__, sizeof(SrvUrb)));
        u->data = static_cast<uint8_t*>(usbAlloc("test", __LINE__, 16));
        u->tag = 10 + i;
        u->transfer_id = 100 + i;
        u->endpoint = 0x82;
        u->kernel.type = USBDEVFS_URB_TYPE_BULK;
        u->state = URB_QUEUED;
        // Appends at the tail of a ring whose head is c->transfers. The old tail is read from the
        // head's prev before that is overwritten; in the first round the head is its own tail.
        u->next = &c->transfers;
        u->prev = c->transfers.prev;
        c->transfers.prev->next = u;
        c->transfers.prev = u;
    }
    EXPECT_EQ(0, cancelClaimUrbs(c));
    EXPECT_EQ(urb_first(c), nullptr);
    auto r = replies(take());
    ASSERT_EQ(r.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(r[i].head.tag, 10 + i);
        // Cancelled transfers are answered as replies to command 8, with 0x1000 added, so the
        // client can match them by tag and by the id in word2.
        EXPECT_EQ(r[i].head.command, 0x1008u);
        EXPECT_EQ(r[i].head.word2, 100 + i);
        EXPECT_EQ(r[i].head.status_class, uint32_t(SRV_CANCELLED));
        EXPECT_EQ(r[i].head.status_code, 32u);
    }
    // Release of the (deviceless) claim by command 6 answers done and unlinks it.
    put(header(9, 6) + std::string("\x04\x00", 2));
    EXPECT_EQ(0, srvDispatch(conn));
    r = replies(take());
    ASSERT_EQ(r.size(), 1u);
    // Status class 0 although no device stands behind the claim.
    EXPECT_EQ(r[0].head.status_class, 0u);
    EXPECT_EQ(claim_find(&session, 4, 0), nullptr);
    // A second release finds no claim.
    put(header(10, 6) + std::string("\x04\x00", 2));
    EXPECT_EQ(0, srvDispatch(conn));
    r = replies(take());
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].head.status_code, 19u);
}

TEST_F(Dispatch, SessionCloseFreesEveryClaim) {
    // These claims are never released by a request, so closing the session is what has to free
    // them.
    for (int i = 0; i < 3; ++i) {
        SrvClaim* c = claim_new();
        c->devnum = i;
        c->bus = 0;
        c->conn = conn;
        claim_link(&session, c);
    }
    sessionClose(&session);
    // An empty ring points to itself. TearDown closes the session once more, so closing must also
    // work when no claims are left.
    EXPECT_EQ(session.claims.next, &session.claims);
}

// In the last case b is below a, so 0x10 - 0xFFFFFF00 - 1 is taken modulo 2^32, which gives 0x10F.
// In the third 100 - 350 - 1 is -251, whose sign is dropped.
TEST(SrvClock, TickDifference) {
    struct Case {
        uint32_t a, b;
        int32_t want;
    } cases[] = {
        {0, 0, 0},
        {100, 350, 250},
        {350, 100, 251},             // taken as a wrap: b - a - 1, made positive
        {0xFFFFFF00u, 0x10u, 0x10F}, // across the wrap of the counter
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(tickDiff(cases[i].a, cases[i].b), cases[i].want) << i;
}

} // namespace
