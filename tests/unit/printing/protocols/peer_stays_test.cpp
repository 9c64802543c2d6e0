// Whether a waiting job's client is still there, for a client that waits for an answer and for
// a raw sender, over a loopback TCP connection.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "printing/protocols/job_intake.h"

namespace {

// What the client does before the check. act() carries out the sending, the half-close and the
// reset option; the close that the last three need is made by the test itself.
enum ClientDoes {
    NOTHING,
    SENDS,
    SENDS_AND_HALF_CLOSES,
    SENDS_AND_CLOSES,
    CLOSES,
    SENDS_AND_RESETS
};

// One client behaviour with the two expected answers: for close_leaves true, then false.
struct Case {
    const char* name;
    ClientDoes does;
    bool answer_waiter_stays; // close_leaves
    bool sender_stays;
};

// A connected pair on the loopback: the client's and the accepted (server's) descriptor.
bool loopback_pair(int* client, int* server) {
    // The port in the address is 0, so bind picks a free one and getsockname writes it back for
    // connect. One thread is enough, as the kernel completes the connection from the listen queue
    // before accept is called.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bool ok = listener >= 0 && bind(listener, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
              listen(listener, 1) == 0 &&
              getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    *client = ok ? socket(AF_INET, SOCK_STREAM, 0) : -1;
    ok = ok && *client >= 0 && connect(*client, reinterpret_cast<sockaddr*>(&a), len) == 0;
    *server = ok ? accept(listener, nullptr, nullptr) : -1;
    if (listener >= 0) close(listener);
    return ok && *server >= 0;
}

void act(int client, ClientDoes does) {
    if (does != NOTHING && does != CLOSES) {
        ASSERT_EQ(send(client, "job", 3, 0), 3);
    }
    if (does == SENDS_AND_HALF_CLOSES) shutdown(client, SHUT_WR);
    if (does == SENDS_AND_RESETS) {
        // Lingering for zero seconds makes the later close send a reset instead of an orderly end.
        linger reset{1, 0};
        setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
}

TEST(JobPeerStays, TheClientsCloseMeansLeavingOnlyForOneThatWaitsForAnAnswer) {
    // To the server a half-close and a full close after data look alike, so those two rows expect
    // the same answers.
    const Case cases[] = {
        {"connected", NOTHING, true, true},
        {"data sent", SENDS, true, true},
        {"data, then half-closed", SENDS_AND_HALF_CLOSES, false, true},
        {"data, then closed", SENDS_AND_CLOSES, false, true},
        {"closed without data", CLOSES, false, false},
        {"data, then reset", SENDS_AND_RESETS, false, false},
    };
    for (const Case& c : cases) {
        int client = -1;
        int server = -1;
        ASSERT_TRUE(loopback_pair(&client, &server)) << c.name;
        act(client, c.does);
        bool ends = c.does == SENDS_AND_CLOSES || c.does == CLOSES || c.does == SENDS_AND_RESETS;
        if (ends) close(client);
        // What the client did has reached the server's side: its data, and its close.
        short wanted = c.does == NOTHING ? 0 : (c.does == SENDS ? POLLIN : POLLRDHUP);
        pollfd p{server, short(POLLIN | POLLRDHUP), 0};
        // Waits at most about 400 * 5 ms = 2 s. With nothing wanted the loop is not entered.
        for (int i = 0; i < 400 && (p.revents & wanted) != wanted; ++i)
            ASSERT_GE(poll(&p, 1, 5), 0);
        ASSERT_EQ(p.revents & wanted, wanted) << c.name;
        Socket s;
        s.fd = server;
        EXPECT_EQ(job_peer_stays(&s, true), c.answer_waiter_stays) << c.name;
        // Asked on the same connection as the line before, so the first check must leave the
        // client's data unread for this one.
        EXPECT_EQ(job_peer_stays(&s, false), c.sender_stays) << c.name;
        // The test closes the descriptor itself, so the Socket lets go of it first.
        s.fd = -1;
        close(server);
        if (!ends) close(client);
    }
    EXPECT_FALSE(job_peer_stays(nullptr, false)) << "no connection";
}

} // namespace
