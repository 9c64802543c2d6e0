// HttpMessage over scripted input: request lines, the kept headers, Content-Length checks and
// the Content-Length and chunked body readers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include <string>
#include <vector>

#include "codecs/http_message.h"
#include "io/fake_source.h"

namespace {

// A message reading from scripted chunks that records the calls of on_request_uri.
struct ScriptedMessage : HttpMessage {
    FakeSource source;
    std::vector<std::string> paths;
    // Returned by on_request_uri; 0 makes the parser stop before it reads the headers.
    int answer = 1;

    // The stream is pointed at the session inside this same object, so a message must stay where
    // it was built: a copied stream would still read from the first object's source.
    explicit ScriptedMessage(std::vector<std::string> chunks) : source(std::move(chunks)) {
        stream.tls = &source.session;
    }
    int on_request_uri(int, const char* path) override {
        paths.emplace_back(path);
        return answer;
    }
};

class HttpMessageTest : public ::testing::Test {
  protected:
    // The parser finds methods and headers through the name tables, so they are filled before a
    // test parses anything.
    void SetUp() override { http_names_init(); }
};

// One request line and what must come of it. The text holds just that line, since the test adds
// the marker header and the empty line itself.
struct RequestCase {
    const char* name;
    std::string request;
    // Null when there is no default. Otherwise it stands in for the target "/" and for "*", so
    // "POST /" with "ipp/lp1" reports "ipp/lp1".
    const char* default_path;
    // The id from the name table shared by methods and header names: GET is 0, POST 1, OPTIONS 2.
    int method;
    std::vector<std::string> paths; // paths handed to on_request_uri
    bool headers_read;              // whether the header block was parsed
};

class ParseRequest : public HttpMessageTest, public ::testing::WithParamInterface<RequestCase> {};

// The marker header shows whether the header loop ran.
TEST_P(ParseRequest, MethodTargetAndHeaders) {
    const RequestCase& c = GetParam();
    ScriptedMessage m({c.request + "QEV-Pages: 7\r\n\r\n"});
    m.parse_request(c.default_path);
    EXPECT_EQ(c.method, m.method);
    EXPECT_EQ(c.paths, m.paths);
    // QEV-Pages sets job_pages to 7 if the header loop ran. If the parser stopped at the request
    // line, the field keeps its initial 0.
    EXPECT_EQ(c.headers_read ? 7 : 0, m.job_pages);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseRequest,
    ::testing::Values(
        RequestCase{"GetPath", "GET /index.html HTTP/1.1\r\n", nullptr, 0, {"index.html"}, true},
        RequestCase{"GetRootGivesEmptyPath", "GET / HTTP/1.1\r\n", nullptr, 0, {""}, true},
        RequestCase{"QueryNotInPath", "GET /a/b?x=1 HTTP/1.1\r\n", nullptr, 0, {"a/b"}, true},
        RequestCase{
            "AbsoluteTarget", "POST http://h:631/ipp HTTP/1.1\r\n", nullptr, 1, {"ipp"}, true},
        RequestCase{"GetWithoutSlashStops", "GET index HTTP/1.1\r\n", nullptr, 0, {}, false},
        RequestCase{"OptionsStarWeb", "OPTIONS * HTTP/1.1\r\n", nullptr, 2, {}, true},
        RequestCase{"OptionsStarIpp", "OPTIONS * HTTP/1.1\r\n", "ipp/lp1", 2, {"ipp/lp1"}, true},
        RequestCase{"OptionsOtherStops", "OPTIONS x HTTP/1.1\r\n", nullptr, 2, {}, false},
        RequestCase{"RootTakesDefault", "POST / HTTP/1.1\r\n", "ipp/lp1", 1, {"ipp/lp1"}, true},
        RequestCase{"HeadUnknown", "HEAD / HTTP/1.1\r\n", nullptr, 59, {}, false},
        RequestCase{"HeaderNameAsMethod", "Host / HTTP/1.1\r\n", nullptr, 19, {}, false},
        RequestCase{"EmptyFirstLine", "\r\n", nullptr, 58, {}, false},
        RequestCase{"MethodCaseBlind", "get /x HTTP/1.1\r\n", nullptr, 0, {"x"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The path is handed over before the header block is touched, so a handler that returns 0 ends the
// parse with the marker header unread and job_pages still 0.
TEST_F(HttpMessageTest, HandlerDecliningStopsBeforeHeaders) {
    ScriptedMessage m({"GET /x HTTP/1.1\r\nQEV-Pages: 7\r\n\r\n"});
    m.answer = 0;
    EXPECT_EQ(HTTP_PARSE_STOPPED, m.parse_request());
    EXPECT_EQ(0, m.job_pages);
}

TEST_F(HttpMessageTest, KeptHeaders) {
    // Longer than the user field can hold, to show that the value is cut and not refused.
    std::string longname(100, 'n');
    ScriptedMessage m({"POST /upload HTTP/1.1\r\n"
                       "Host: printer:8080\r\n"
                       "User-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\n"
                       "sec-fetch-site: cross-site\r\n"
                       "Content-Type: multipart/form-data; boundary=abc\r\n"
                       "Referer: http://host/page\r\n"
                       "Origin: http://host\r\n"
                       "QEV-Jobname: report\r\n"
                       "QEV-User: " +
                       longname +
                       "\r\n"
                       "QEV-Machine:pc1\r\n"
                       "QEV-Pages: 12\r\n"
                       "Upgrade: TLS/1.0\r\n"
                       "Content-Length: 42\r\n"
                       "\r\nBODY"});
    EXPECT_EQ(HTTP_PARSE_DONE, m.parse_request());
    // Token 3 is "multipart", although the header says "multipart/form-data", which has an id of
    // its own, 4. The folded-header test gets the same 3 from a bare "multipart".
    EXPECT_EQ(3, m.content_type);
    // Kept with two dashes in front, the way a part delimiter stands in a multipart body, so a
    // form reader can compare it directly.
    EXPECT_STREQ("--abc", m.boundary);
    // Referer, Origin, job name and job user keep the blank that follows the colon, while Host and
    // Sec-Fetch-Site drop it. Code that uses the first four has to allow for that blank.
    EXPECT_STREQ(" http://host/page", m.referer);
    EXPECT_STREQ(" http://host", m.origin);
    EXPECT_STREQ("printer:8080", m.host);
    EXPECT_STREQ("cross-site", m.fetch_site);
    EXPECT_EQ(1, m.from_browser);
    EXPECT_STREQ(" report", m.job_name);
    // The field keeps 63 characters: the leading blank and 62 of the 100 letters.
    EXPECT_EQ(" " + longname.substr(0, 62), std::string(m.job_user));
    EXPECT_STREQ("pc1", m.job_machine);
    EXPECT_EQ(12, m.job_pages);
    // An offer of TLS/1.0 is recorded as the TLS 1.2 token, the version the server names in its
    // answer.
    EXPECT_EQ(HTTP_T_TLS_1_2, m.upgrade);
    EXPECT_EQ(42, m.content_length);
    // The position right behind the empty line, taken before any body byte is consumed.
    EXPECT_EQ(m.stream.consumed, m.body_start);
    char body[8] = {};
    // Four bytes are what the input holds, although 42 were announced and the buffer takes 8, so a
    // short count is a normal result and callers must loop.
    EXPECT_EQ(4, m.read_body(body, sizeof body));
    EXPECT_STREQ("BODY", body);
}

// The last case folds Content-Type over two lines. The line starting with a blank belongs to the
// header before it, and QEV-Pages behind it must still be found. A type without a token gives -1.
TEST_F(HttpMessageTest, ContentTypesAndFoldedHeader) {
    struct Case {
        const char* header;
        int content_type;
    };
    const Case cases[] = {
        {"Content-Type: application/ipp\r\n", 6},
        {"Content-Type: image/png\r\n", -1},
        {"Content-Type: multipart; boundary=x\r\n", 3},
        {"Content-Type: text/html;\r\n charset=utf-8\r\n", 5},
    };
    for (const Case& c : cases) {
        ScriptedMessage m(
            {std::string("POST /x HTTP/1.1\r\n") + c.header + "QEV-Pages: 3\r\n\r\n"});
        m.parse_request();
        EXPECT_EQ(c.content_type, m.content_type) << c.header;
        EXPECT_EQ(3, m.job_pages) << c.header;
    }
}

// The largest accepted value is 2147483647, the top of int32_t; one more is already bad. Signs,
// inner blanks, trailing letters and an empty value are refused as well, so "12abc" is not read as
// 12.
TEST_F(HttpMessageTest, ContentLengthIsRangeChecked) {
    struct Case {
        const char* value;
        int32_t length; // -1: a bad request
    };
    const Case cases[] = {
        {"0", 0},           {"2147483647", 2147483647},
        {"2147483648", -1}, {"99999999999999999999", -1},
        {"-1", -1},         {"12abc", -1},
        {"12 34", -1},      {"+5", -1},
        {"", -1},
    };
    for (const Case& c : cases) {
        ScriptedMessage m({std::string("POST /x HTTP/1.1\r\nContent-Length: ") + c.value +
                           "\r\nQEV-Pages: 3\r\n\r\n"});
        int r = m.parse_request();
        EXPECT_EQ(c.length < 0 ? HTTP_PARSE_BAD : HTTP_PARSE_DONE, r) << c.value;
        EXPECT_EQ(c.length, m.content_length) << c.value;
        // A bad length does not end the header loop: later headers are still parsed, and the error
        // shows in the return value and in content_length being -1.
        EXPECT_EQ(3, m.job_pages) << c.value;
    }
}

// With two different lengths the end of the body is ambiguous, and taking either one could make
// body bytes pass for the next request.
TEST_F(HttpMessageTest, ConflictingContentLengthsAreBad) {
    ScriptedMessage m({"POST /x HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n"});
    EXPECT_EQ(HTTP_PARSE_BAD, m.parse_request());
}

TEST_F(HttpMessageTest, ContentLengthBodyStopsAtItsEnd) {
    // The body and the next request arrive in one block and across blocks.
    ScriptedMessage m({"POST /x HTTP/1.1\r\nContent-Length: 6\r\n\r\nabc", "defGET /y"});
    m.parse_request();
    EXPECT_EQ(6, m.body_length());
    std::string got;
    // Smaller than the body of 6, so reading takes several calls and the count of bytes left has
    // to carry over between them.
    char piece[4];
    for (int n; (n = m.read_body(piece, sizeof piece)) > 0;)
        got.append(piece, static_cast<size_t>(n));
    EXPECT_EQ("abcdef", got);
    EXPECT_EQ(6, m.body_read);
    char rest[16] = {};
    // Zero comes from the length being used up, not from the input running dry: "GET /y" is still
    // waiting behind the body.
    EXPECT_EQ(0, m.read_body(rest, sizeof rest));            // the body is done
    EXPECT_EQ(6, stream_read(&m.stream, rest, sizeof rest)); // the next request is untouched
    EXPECT_STREQ("GET /y", rest);
}

// Both requests arrive in one block, so the second is parsed from bytes already buffered. The
// first body must be read to its end, or the next parse would begin at "abcd".
TEST_F(HttpMessageTest, TheNextRequestOfAConnectionForgetsTheBoundary) {
    ScriptedMessage m({"POST /x HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=AbC\r\n"
                       "Content-Length: 4\r\n\r\nabcd"
                       "POST /y HTTP/1.1\r\nContent-Length: 3\r\n\r\nxyz"});
    ASSERT_EQ(HTTP_PARSE_DONE, m.parse_request());
    EXPECT_STREQ("--AbC", m.boundary);
    char body[8];
    EXPECT_EQ(4, m.read_body(body, sizeof body));
    // Clears what the first request left in the message but keeps the stream, which still holds
    // the second request.
    m.reset();
    ASSERT_EQ(HTTP_PARSE_DONE, m.parse_request());
    EXPECT_STREQ("", m.boundary); // a form reader finds no part in a plain body
    EXPECT_EQ(3, m.body_length());
}

// Without a length or chunked coding the body counts as empty; "data" is not handed out even
// though it has arrived.
TEST_F(HttpMessageTest, NoContentLengthMeansNoBody) {
    ScriptedMessage m({"POST /x HTTP/1.1\r\n\r\ndata"});
    m.parse_request();
    char buf[8];
    EXPECT_EQ(0, m.read_body(buf, sizeof buf));
}

struct ChunkCase {
    const char* name;
    std::vector<std::string> chunks; // after the header block
    std::string body;
    // Whether stream.ended must be set afterwards. It is also true when the input runs out inside
    // a chunk; a false is not checked, so the malformed cases say nothing about the flag.
    bool ended; // the last chunk was met
};

class ChunkedBody : public HttpMessageTest, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(ChunkedBody, ReadInAnyPieceSize) {
    const ChunkCase& c = GetParam();
    // Pieces of 3 cut through chunks and make the reader remember its place between calls; 64 is
    // more than any body here, so one call may cross chunk borders.
    for (size_t size : {3, 64}) {
        std::vector<std::string> input{"POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"};
        input.insert(input.end(), c.chunks.begin(), c.chunks.end());
        ScriptedMessage m(input);
        m.parse_request();
        // A chunked body has no length known in advance, so body_length gives this fixed figure
        // and not the real size.
        EXPECT_EQ(1000000, m.body_length());
        std::string got;
        std::vector<char> buf(size);
        for (int n; (n = m.read_body(buf.data(), size)) > 0;)
            got.append(buf.data(), static_cast<size_t>(n));
        EXPECT_EQ(c.body, got) << "pieces of " << size;
        // Counts data bytes alone; size lines, CRLFs and trailers are left out.
        EXPECT_EQ(static_cast<int32_t>(c.body.size()), m.body_read);
        if (c.ended) {
            EXPECT_TRUE(m.stream.ended);
        }
    }
}

// The broken inputs end the body instead of guessing. "XX" where the CRLF belongs stops after
// "abc". The size 80000000 is one above the int32_t maximum. The 19-digit size would shrink to 3
// if its upper bits were dropped, and "abc" would then pass as a good chunk. In SplitAcrossBlocks
// "A;ext=1" means 10 bytes, with the extension skipped.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkedBody,
    ::testing::Values(
        ChunkCase{"OneChunk", {"5\r\nhello\r\n0\r\n\r\n"}, "hello", true},
        ChunkCase{"SplitAcrossBlocks",
                  {"5\r\nhe", "llo\r", "\nA;ext=1\r\n0123456789\r\n0\r\n\r\n"},
                  "hello0123456789",
                  true},
        ChunkCase{"TrailersSkipped", {"3\r\nabc\r\n0\r\nX-T: 1\r\n\r\n"}, "abc", true},
        ChunkCase{"UpperAndLowerHex",
                  {"a\r\n0123456789\r\nB\r\nabcdefghijk\r\n0\r\n\r\n"},
                  "0123456789abcdefghijk",
                  true},
        ChunkCase{"MissingCrlfEndsBody", {"3\r\nabcXX4\r\nwxyz\r\n0\r\n\r\n"}, "abc", false},
        ChunkCase{"SizeTooBigEndsBody", {"80000000\r\nabc"}, "", false},
        ChunkCase{"SizeOverflowEndsBody", {"1000000000000000003\r\nabc"}, "", false},
        ChunkCase{"NoDigitsEndsBody", {"zz\r\nabc\r\n0\r\n\r\n"}, "", false},
        ChunkCase{"InputEndsMidChunk", {"8\r\nabc"}, "abc", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The chunk holds 16 bytes and the caller asks for 4. The two marks behind them must survive, so
// the copy is bounded by the caller's size and not by the chunk's.
TEST_F(HttpMessageTest, ChunkedReadNeverPassesTheCallersBuffer) {
    ScriptedMessage m({"POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
                       "10\r\n0123456789abcdef\r\n0\r\n\r\n"});
    m.parse_request();
    char buf[6] = {'#', '#', '#', '#', '#', '#'};
    EXPECT_EQ(4, m.read_body(buf, 4));
    EXPECT_EQ(std::string("0123##"), std::string(buf, 6));
}

} // namespace

namespace {

// The response collected so far: in memory while it is small, else in the temporary file.
std::string collected_response(Stream* st) {
    std::string out;
    // A negative descriptor means no temporary file was opened and the whole response still lies
    // in memory.
    if (st->tmp_fd < 0)
        return std::string(reinterpret_cast<const char*>(st->tmp_memory.data),
                           static_cast<size_t>(st->tmp_memory.length));
    // Writing left the file position at the end, so without going back to the start the loop would
    // read nothing.
    lseek(st->tmp_fd, 0, SEEK_SET);
    char piece[256];
    ssize_t n;
    while ((n = read(st->tmp_fd, piece, sizeof piece)) > 0)
        out.append(piece, static_cast<size_t>(n));
    return out;
}

// For Content-Length the second argument is written as a number, for the other headers it is a
// token id. Ids without a text leave their place empty but keep the line's shape: 99 gives
// "Content-Type: ", and the unnamed header with token 0 gives ": keep-alive". Status 12 is one
// past the last status line.
TEST_F(HttpMessageTest, WritersFillTheResponse) {
    ScriptedMessage m({});
    m.write_status_line(HTTP_S_SWITCHING_PROTOCOLS);
    m.write_header(HTTP_H_CONNECTION, HTTP_T_UPGRADE);
    m.write_header(HTTP_H_UPGRADE, HTTP_T_TLS_1_2);
    m.write_header(HTTP_H_CONTENT_LENGTH, 1234);
    m.write_header(HTTP_H_CONTENT_TYPE, 99); // a token id without a text
    m.write_header(HTTP_END_OF_HEADERS, 0);  // a name id without a text
    m.write_status_line(12);
    m.end_headers();
    EXPECT_EQ("HTTP/1.1 101 Switching Protocols\r\n"
              "Connection: upgrade\r\n"
              "Upgrade: TLS/1.2\r\n"
              "Content-Length: 1234\r\n"
              "Content-Type: \r\n"
              ": keep-alive\r\n"
              "HTTP/1.1 \r\n"
              "\r\n",
              collected_response(&m.stream));
}

} // namespace

namespace {

// A global because the write callback below captures nothing and has no other place to collect the
// bytes.
std::string g_interim; // what a message wrote back before its answer

// "Expect: 100-continue" is answered once, and only when the body is wanted: a request refused
// from its headers alone gets no interim answer, so the client never sends the body.
TEST_F(HttpMessageTest, ContinueIsAnsweredWhenTheBodyIsFirstRead) {
    // The expected value is matched without regard to case; other expectations and a missing
    // header get no interim answer.
    struct Case {
        const char* expect;
        bool read_body;
        const char* written;
    } cases[] = {
        {"Expect: 100-continue\r\n", true, "HTTP/1.1 100 Continue\r\n\r\n"},
        {"Expect: 100-Continue\r\n", true, "HTTP/1.1 100 Continue\r\n\r\n"},
        {"Expect: 100-continue\r\n", false, ""},
        {"Expect: something-else\r\n", true, ""},
        {"", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.expect) + (c.read_body ? " read" : " unread"));
        // Head and body come as separate chunks, as with a client that waits for the interim
        // answer before it sends the body.
        ScriptedMessage m(
            {std::string("POST /ipp/lp1 HTTP/1.1\r\n") + c.expect + "Content-Length: 4\r\n\r\n",
             "body"});
        Socket socket; // the fake session carries the bytes; the Stream needs a socket
        socket.fd = 1000;
        m.stream.socket = &socket;
        g_interim.clear();
        m.source.session.write = [](TlsSession*, const void* data, size_t n, int) {
            g_interim.append(static_cast<const char*>(data), n);
            return static_cast<int>(n);
        };
        ASSERT_EQ(HTTP_PARSE_DONE, m.parse_request());
        char body[8] = {};
        if (c.read_body) {
            EXPECT_EQ(4, m.read_body(body, sizeof body));
            EXPECT_EQ(0, m.read_body(body, sizeof body)); // answered once only
        }
        EXPECT_EQ(c.written, g_interim);
        // The message was declared before the socket and so is destroyed after it; the pointer is
        // taken back here so that the stream is not left aiming at a dead object.
        m.stream.socket = nullptr;
        socket.fd = -1;
    }
}

// A request head may come in pieces cut anywhere, and its body may begin with any byte: a
// blank after the empty line is body, not a folded header line. Every cut gives the same
// request, and the body is left whole for the body reader.
TEST_F(HttpMessageTest, HeadCutAnywhereEndsAtTheEmptyLine) {
    const std::string head = "POST /printer/lp1 HTTP/1.1\r\nHost: 192.0.2.1\r\n"
                             "User-Agent: curl/7.88.1\r\nAccept: */*\r\n"
                             "Content-Type: application/octet-stream\r\nContent-Length: 10\r\n\r\n";
    // Every body is 10 bytes long, to match Content-Length. The one starting with CRLF shows that
    // a second empty line is not swallowed as part of the head.
    for (const std::string body : {"0123456789", " 123456789", "\t123456789", "\r\n23456789"}) {
        const std::string request = head + body;
        // Runs from 1 to one short of the whole, so both pieces have at least one byte. The cuts
        // fall in the request line, in header names, between CR and LF, and inside the body.
        for (size_t cut = 1; cut < request.size(); ++cut) {
            SCOPED_TRACE(testing::Message()
                         << "body " << testing::PrintToString(body) << " cut " << cut);
            ScriptedMessage m({request.substr(0, cut), request.substr(cut)});
            ASSERT_EQ(HTTP_PARSE_DONE, m.parse_request());
            EXPECT_EQ(std::vector<std::string>{"printer/lp1"}, m.paths);
            EXPECT_EQ(10, m.content_length);
            // Exactly the head has been consumed, even when body bytes came in the same piece; one
            // byte more would be missing from the body read below.
            EXPECT_EQ(static_cast<int64_t>(head.size()), m.stream.consumed);
            std::string got;
            char piece[16];
            for (int n; (n = m.read_body(piece, sizeof piece)) > 0;)
                got.append(piece, static_cast<size_t>(n));
            EXPECT_EQ(body, got);
        }
    }
}

} // namespace
