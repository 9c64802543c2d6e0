// Multipart bodies: what the readers hand out stays inside the announced body.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/http_message.h"
#include "io/fake_source.h"

namespace {

struct ScriptedMessage : HttpMessage {
    FakeSource source;
    explicit ScriptedMessage(std::vector<std::string> chunks) : source(std::move(chunks)) {
        stream.tls = &source.session;
    }
};

// Cuts a request into pieces of `size` bytes (0: one piece).
std::vector<std::string> pieces(const std::string& text, size_t size) {
    if (size == 0) return {text};
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size(); at += size)
        out.push_back(text.substr(at, size));
    return out;
}

std::string upload_request(const std::string& body, int content_length) {
    std::string head = "POST /upload HTTP/1.1\r\n"
                       "Content-Type: multipart/form-data; boundary=abc\r\n";
    if (content_length >= 0) head += "Content-Length: " + std::to_string(content_length) + "\r\n";
    return head + "\r\n" + body;
}

const std::string PART_BODY =
    "--abc\r\n"
    "Content-Disposition: form-data; name=\"file\"; filename=\"f.bin\"\r\n"
    "Content-Type: application/octet-stream\r\n"
    "\r\n"
    "PART-DATA\r\n"
    "--abc--\r\n";
const std::string PART_REST = "PART-DATA\r\n--abc--\r\n";

class HttpBodyTest : public ::testing::Test {
  protected:
    void SetUp() override { http_names_init(); }
};

// Reads the body after the first peek with read_body in pieces of 4 bytes.
std::string read_rest(HttpMessage& m) {
    std::string got;
    char buf[4];
    int n;
    while ((n = m.read_body(buf, sizeof buf)) > 0)
        got.append(buf, static_cast<size_t>(n));
    return got;
}

struct MultipartCase {
    const char* name;
    std::string request;
    size_t piece;          // input block size (0: all at once)
    int32_t length_before; // body_length before the first peek
    bool peeks;            // whether the part data is found
    int32_t length_after;  // body_length once the part headers are skipped
    std::string rest;      // the body bytes that read_body hands out after the peek
};

class Multipart : public HttpBodyTest, public ::testing::WithParamInterface<MultipartCase> {};

TEST_P(Multipart, PeekFindsThePartAndReadsStopAtTheAnnouncedEnd) {
    const MultipartCase& c = GetParam();
    ScriptedMessage m(pieces(c.request, c.piece));
    ASSERT_EQ(HTTP_PARSE_DONE, m.parse_request());
    ASSERT_EQ(HTTP_T_MULTIPART, m.content_type);
    EXPECT_EQ(c.length_before, m.body_length());
    Buffer piece;
    ASSERT_EQ(c.peeks ? 1 : 0, m.peek_body(&piece, 0));
    if (!c.peeks) return;
    EXPECT_EQ(c.length_after, m.body_length());
    EXPECT_EQ(0, c.rest.compare(0, static_cast<size_t>(piece.length),
                                reinterpret_cast<const char*>(piece.data),
                                static_cast<size_t>(piece.length)));
    // A second peek hands out the same data: the part headers are not searched again.
    Buffer again;
    ASSERT_EQ(1, m.peek_body(&again, 0));
    EXPECT_EQ(piece.data, again.data);
    EXPECT_EQ(c.rest, read_rest(m));
}

const int FULL = static_cast<int>(PART_BODY.size());

INSTANTIATE_TEST_SUITE_P(
    Cases, Multipart,
    ::testing::Values(
        MultipartCase{"OneBlock", upload_request(PART_BODY, FULL), 0, FULL - 11, true, 9,
                      PART_REST},
        MultipartCase{"ByteByByte", upload_request(PART_BODY, FULL), 1, FULL - 11, true, 9,
                      PART_REST},
        MultipartCase{"OddBlocks", upload_request(PART_BODY, FULL), 7, FULL - 11, true, 9,
                      PART_REST},
        // The next request behind a shorter announced body is not handed out.
        MultipartCase{"ShortLengthStopsEarly",
                      upload_request(PART_BODY + "GET /x HTTP/1.1\r\n\r\n", FULL - 9), 0, FULL - 20,
                      true, 0, "PART-DATA\r\n"},
        MultipartCase{"BodyPastTheAnnouncedEnd", upload_request(PART_BODY + "TRAILING", FULL), 0,
                      FULL - 11, true, 9, PART_REST},
        MultipartCase{"PreambleIsNoPart", upload_request("junk\r\n" + PART_BODY, FULL + 6), 0,
                      FULL - 5, false, 0, ""},
        MultipartCase{"HeadersCutOff", upload_request(PART_BODY.substr(0, 40), 40), 0, 29, false, 0,
                      ""},
        MultipartCase{"NoContentLength", upload_request(PART_BODY, -1), 0, -1, false, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpBodyTest, MultipartPieceCanBeTaken) {
    ScriptedMessage m({upload_request(PART_BODY, FULL)});
    ASSERT_EQ(HTTP_PARSE_DONE, m.parse_request());
    Buffer piece;
    ASSERT_EQ(1, m.peek_body(&piece, 1));
    EXPECT_EQ(PART_REST, std::string(reinterpret_cast<const char*>(piece.data),
                                     static_cast<size_t>(piece.length)));
    buffer_release(&piece);
}

} // namespace
