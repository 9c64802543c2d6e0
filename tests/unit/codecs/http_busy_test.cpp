// The busy server's answer and where a request's body begins in the little read of it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codecs/http_message.h"
#include "codecs/http_names.h"

namespace {

// The pointer aims into the string itself, so the string must outlive it and stay unchanged while
// the pointer is in use.
const uint8_t* bytes(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

TEST(HttpBusyAnswer, IsA503WithRetryAfterAndItsLengthWhateverWasAsked) {
    http_names_init();
    char out[512];
    int n = http_busy_answer(bytes("GET / HTTP/1.1\r\n"), 16, false, out, sizeof out);
    ASSERT_GT(n, 0);
    std::string answer(out, static_cast<size_t>(n));
    std::string body = "<HTML><HEAD><TITLE>503 Service Unavailable</TITLE></HEAD><BODY><H1>503 "
                       "Service Unavailable</H1></BODY></HTML>\r\n";
    EXPECT_EQ(answer, "HTTP/1.0 503 Service Unavailable\r\nRetry-After: 1\r\n"
                      "Content-Type: text/html\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    // No request at all and the flag turned over still give n bytes, so the length does not depend
    // on what was asked.
    EXPECT_EQ(http_busy_answer(nullptr, 0, true, out, sizeof out), n);
    // A buffer of exactly n bytes is refused with 0, so the call needs more room than the answer's
    // own length.
    EXPECT_EQ(http_busy_answer(nullptr, 0, true, out, static_cast<size_t>(n)), 0); // no room
}

TEST(HttpBodyStart, FoundBehindAWholeHeadAndAChunkedBodysFirstSizeLine) {
    struct Case {
        std::string input;
        long body; // offset of the body, -1 while incomplete
    } cases[] = {
        {"", -1},
        {"POST /ipp HTTP/1.1\r\nContent-Length: 9\r\n", -1},
        {"POST /ipp HTTP/1.1\r\nContent-Length: 9\r\n\r\n", 41},
        {"POST /ipp HTTP/1.1\r\nContent-Length: 9\r\n\r\nabcdefghi", 41},
        {"POST /ipp HTTP/1.1\r\ntransfer-encoding: Chunked\r\n\r\n1f", -1},
        {"POST /ipp HTTP/1.1\r\ntransfer-encoding: Chunked\r\n\r\n1f\r\nabc", 54},
        {"POST /ipp HTTP/1.1\r\nX-Note: chunked\r\n\r\n1f\r\nabc", 39}, // not the coding
    };
    for (const Case& c : cases) {
        const uint8_t* start = http_body_start(bytes(c.input), c.input.size());
        // A null result means the body's start has not arrived yet and is mapped to the table's
        // -1.
        long at = start ? start - bytes(c.input) : -1;
        EXPECT_EQ(at, c.body) << c.input;
    }
}

} // namespace
