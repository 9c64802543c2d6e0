// What a client of port 631 that finds no task is answered: server-error-busy with its own
// request id and version once they have come, "503 Service Unavailable" to what is not an IPP
// request or never becomes whole, nothing over TLS.
#include <gtest/gtest.h>

#include <string>

#include "codecs/http_names.h"
#include "printing/ipp/ipp.h"

namespace {

std::string post(const std::string& body, bool chunked = false) {
    std::string head = "POST /ipp/lp1 HTTP/1.1\r\nHost: d\r\nContent-Type: application/ipp\r\n";
    if (chunked) return head + "Transfer-Encoding: chunked\r\n\r\n40\r\n" + body;
    return head + "Content-Length: 99\r\n\r\n" + body;
}

// An IPP request header: version, Print-Job, request id 0x01020304.
std::string ipp_header(char major, char minor) {
    return std::string{major, minor, 0, 2, 1, 2, 3, 4};
}

// The IPP busy response of that version and id (the header's, or 0), in its HTTP framing.
std::string ipp_busy(char major, char minor, bool with_id = true) {
    std::string id = with_id ? std::string{1, 2, 3, 4} : std::string(4, '\0');
    std::string body = std::string{major, minor, 5, 7} + id + "\x01\x47" + std::string{0, 18} +
                       "attributes-charset" + std::string{0, 5} + "utf-8" + "\x48" +
                       std::string{0, 27} + "attributes-natural-language" + std::string{0, 5} +
                       "en-us" + "\x03";
    return "HTTP/1.1 200 OK\r\nPragma: no-cache\r\nConnection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nContent-Type: application/ipp\r\n\r\n" + body;
}

constexpr int NEED_MORE = BUSY_NEED_MORE;
const char* const HTTP_BUSY = "HTTP/1.0 503 Service Unavailable\r\n";

TEST(IppBusyAnswer, ByWhatTheClientSentAndWhetherMoreIsWaitedFor) {
    http_names_init();
    struct Case {
        const char* name;
        std::string input;
        bool final;
        std::string expected; // an answer's start; "" for none (closed)
        int result = 1;       // NEED_MORE, 0 (closed) or 1 (an answer)
    } cases[] = {
        {"nothing yet", "", false, "", NEED_MORE},
        {"nothing ever", "", true, HTTP_BUSY},
        {"a request line begun", "PO", false, "", NEED_MORE},
        {"the head unfinished", "POST /ipp/lp1 HTTP/1.1\r\n", false, "", NEED_MORE},
        {"the head never whole", "POST /ipp/lp1 HTTP/1.1\r\n", true, HTTP_BUSY},
        {"the id not yet there", post(ipp_header(1, 1).substr(0, 7)), false, "", NEED_MORE},
        {"the id never there", post(ipp_header(1, 1).substr(0, 7)), true, HTTP_BUSY},
        {"IPP 1.1", post(ipp_header(1, 1)), false, ipp_busy(1, 1)},
        {"IPP 2.0 with more", post(ipp_header(2, 0) + "\x01\x47"), false, ipp_busy(2, 0)},
        {"chunked", post(ipp_header(1, 0), true), false, ipp_busy(1, 0)},
        {"an unknown version", post(ipp_header(9, 9)), false, ipp_busy(1, 1)},
        {"a GET", "GET / HTTP/1.1\r\n", false, HTTP_BUSY},
        {"TLS", "\x16\x03\x01", false, "", 0},
    };
    for (const Case& c : cases) {
        char out[1024];
        int n = ipp_busy_answer(reinterpret_cast<const uint8_t*>(c.input.data()), c.input.size(),
                                c.final, out, sizeof out);
        if (c.result != 1) {
            EXPECT_EQ(n, c.result) << c.name;
            continue;
        }
        ASSERT_GT(n, 0) << c.name;
        EXPECT_EQ(std::string(out, static_cast<size_t>(n)).substr(0, c.expected.size()), c.expected)
            << c.name;
        if (c.expected != HTTP_BUSY) {
            EXPECT_EQ(static_cast<size_t>(n), c.expected.size()) << c.name;
        }
    }
}

// What a head on 631 ended for a newcomer is told, from its first bytes: server-error-busy
// (IPP 1.1, id 0) once they show a POST, else what a refused client would get.
TEST(IppYieldedAnswer, AHeadThatShowsAPostIsAnsweredAsIpp) {
    http_names_init();
    struct Case {
        const char* name;
        std::string input;
        std::string expected; // an answer's start; "" for none (closed)
    } cases[] = {
        {"a POST cut short", "POST /ipp/lp1 HT", ipp_busy(1, 1, false)},
        {"the POST not yet shown", "POST", HTTP_BUSY},
        {"nothing", "", HTTP_BUSY},
        {"a GET", "GET / HTTP/1.1\r\n", HTTP_BUSY},
        {"a whole request", post(ipp_header(2, 0)), ipp_busy(2, 0)},
        {"TLS", "\x16\x03\x01", ""},
    };
    for (const Case& c : cases) {
        char out[1024];
        int n = ipp_yielded_answer(reinterpret_cast<const uint8_t*>(c.input.data()), c.input.size(),
                                   true, out, sizeof out);
        ASSERT_GE(n, 0) << c.name;
        EXPECT_EQ(std::string(out, static_cast<size_t>(n)).substr(0, c.expected.size()), c.expected)
            << c.name;
        if (c.expected != HTTP_BUSY) {
            EXPECT_EQ(static_cast<size_t>(n), c.expected.size()) << c.name;
        }
    }
}

} // namespace
