// Multipart uploads: the Content-Disposition parser as browsers and curl send it, and the
// bounded body reader over a Stream that hands the body out in small pieces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/http_message.h"
#include "io/fake_source.h"
#include "web/upload_multipart.h"

namespace {

// The results are checked for refused values too: the parser must leave both strings terminated
// and may keep what it found, as with the filename "f" that has no name beside it.
TEST(UploadMultipart, Disposition) {
    struct Case {
        const char* value;
        bool ok;
        const char* name;
        const char* filename;
        bool has_filename;
    };
    const Case cases[] = {
        {" form-data; name=\"lprt\"", true, "lprt", "", false},
        {" form-data; name=\"print_data\"; filename=\"report 1.txt\"", true, "print_data",
         "report 1.txt", true},
        {"form-data;name=\"x\";filename=\"C:\\\\dir\\\\old.txt\"", true, "x", "old.txt", true},
        {"form-data; name=\"x\"; filename=\"/home/u/a.ps\"", true, "x", "a.ps", true},
        {"FORM-DATA; NAME=\"parameters\"; FileName=\"p.txt\"", true, "parameters", "p.txt", true},
        {"form-data; name=plain; filename=f.txt", true, "plain", "f.txt", true},
        {"form-data; name=\"q\"; filename=\"a;b \\\"c\\\".txt\"", true, "q", "a;b \"c\".txt", true},
        {"form-data; name=\"e\"; filename=\"\"", true, "e", "", true},
        {"form-data; filename*=UTF-8''x.txt; name=\"star\"", true, "star", "", false},
        {"form-data; filename=\"f\"", false, "", "f", true},
        {"attachment; name=\"x\"", false, "", "", false},
        {"form-data; name=\"\"", false, "", "", false},
        {"form-data; name", false, "", "", false},
        {"", false, "", "", false},
    };
    for (const Case& c : cases) {
        MultipartPart part;
        EXPECT_EQ(c.ok, multipart_disposition(c.value, &part)) << c.value;
        EXPECT_STREQ(c.name, part.name) << c.value;
        EXPECT_STREQ(c.filename, part.filename) << c.value;
        EXPECT_EQ(c.has_filename, part.has_filename != 0) << c.value;
    }
}

// A request's body as the message layer leaves it after the headers.
struct Body {
    // Declared before the message so that it is built first; the constructor body then points the
    // stream at its session.
    FakeSource source;
    HttpMessage m;

    // `piece` is the most bytes handed out at a time. A negative `announced` means the
    // Content-Length is the true body size; other values let a test announce more or less than is
    // sent.
    Body(const std::string& body, size_t piece, int64_t announced = -1)
        : source(split(body, piece)) {
        m.stream.tls = &source.session;
        m.content_type = HTTP_T_MULTIPART;
        m.content_length = static_cast<int32_t>(announced >= 0 ? announced : body.size());
        m.body_start = 0;
        // Kept with its two leading dashes, as the delimiter appears in the body.
        strcpy(m.boundary, "--XyZ");
    }
    // The session belongs to `source`, so the message lets go of it before the members are
    // destroyed.
    ~Body() { m.stream.tls = nullptr; }

    // Cuts the body into chunks, the last one possibly shorter; an empty body gives none. `piece`
    // must be above 0 or the loop would not advance.
    static std::vector<std::string> split(const std::string& body, size_t piece) {
        std::vector<std::string> out;
        for (size_t i = 0; i < body.size(); i += piece)
            out.push_back(body.substr(i, piece));
        return out;
    }
};

// The file data holds near misses of the delimiter, "\r\n--XyQ" and "--Xy\r\n", so a reader that
// stops at a partial match would cut the file short.
const std::string FORM = "--XyZ\r\n"
                         "Content-Disposition: form-data; name=\"lprt\"\r\n\r\n"
                         "2\r\n"
                         "--XyZ\r\n"
                         "Content-Disposition: form-data; name=\"print_data\"; "
                         "filename=\"job.txt\"\r\n"
                         "Content-Type: text/plain\r\n\r\n"
                         "line\r\n--XyQ\r\n-\r\n--Xy\r\n"
                         "\r\n--XyZ--\r\n";

TEST(UploadMultipart, FieldThenFileInAnyPieceSize) {
    // Small pieces split delimiters and headers across reads, while 4096 delivers the whole form
    // at once.
    for (size_t piece : {1, 3, 7, 64, 4096}) {
        Body b(FORM, piece);
        MultipartReader r(b.m);
        MultipartPart part;
        ASSERT_TRUE(r.first_part(&part)) << piece;
        EXPECT_STREQ("lprt", part.name);
        char value[8];
        ASSERT_TRUE(r.field_value(value, sizeof value));
        EXPECT_STREQ("2", value);
        ASSERT_TRUE(r.next_part(&part)) << piece;
        EXPECT_STREQ("print_data", part.name);
        EXPECT_STREQ("job.txt", part.filename);
        const std::string data = "line\r\n--XyQ\r\n-\r\n--Xy\r\n";
        // The length is known before the data is read. After the file's headers 33 bytes are left;
        // the closing "\r\n--XyZ--\r\n" takes 11 of them, which leaves 22.
        ASSERT_EQ(static_cast<int64_t>(data.size()), b.m.body_length()) << piece;
        std::string got(data.size(), '\0');
        size_t n = 0;
        // One read may return less than was asked for, so the loop gathers the data; the assertion
        // on k keeps a stalled reader from looping forever.
        while (n < got.size()) {
            int k = r.read_data(&got[n], got.size() - n);
            ASSERT_GT(k, 0);
            n += static_cast<size_t>(k);
        }
        EXPECT_EQ(data, got);
        EXPECT_TRUE(r.closing_delimiter(false));
        // The line end after the closing delimiter is used up as well, so nothing announced
        // remains.
        EXPECT_EQ(0, r.left());
    }
}

TEST(UploadMultipart, SkipsPartsAndStopsAtTheClosingDelimiter) {
    Body b(FORM, 5);
    MultipartReader r(b.m);
    MultipartPart part;
    ASSERT_TRUE(r.first_part(&part));
    ASSERT_TRUE(r.next_part(&part)); // the field's value skipped
    EXPECT_STREQ("print_data", part.name);
    // The unread file data is skipped on the way, and its near misses must not be taken for a new
    // part.
    EXPECT_FALSE(r.next_part(&part)); // the closing delimiter
}

TEST(UploadMultipart, ReaderNeverPassesTheAnnouncedLength) {
    // The client announced less than it sent: what follows is not read as body.
    Body b(FORM + "GET / HTTP/1.0\r\n\r\n", 4, static_cast<int64_t>(FORM.size()));
    MultipartReader r(b.m);
    MultipartPart part;
    ASSERT_TRUE(r.first_part(&part));
    ASSERT_TRUE(r.next_part(&part));
    EXPECT_FALSE(r.next_part(&part));
    EXPECT_EQ(2, r.left()); // the line end after the closing delimiter
    char rest[64];
    // 64 bytes are asked for but the announced length allows 2; the next read gives 0, as at the
    // end of a body.
    EXPECT_EQ(2, r.read_data(rest, sizeof rest));
    EXPECT_EQ(0, r.read_data(rest, sizeof rest));
    // The request that follows must stay unread, so the stream's count stops exactly at the
    // announced length.
    EXPECT_EQ(static_cast<int64_t>(FORM.size()), b.m.stream.consumed);
}

TEST(UploadMultipart, BrokenBodies) {
    // Each body is announced at its true size, so the reader has to fail by itself when the bytes
    // run out or do not match.
    const std::vector<std::string> bodies = {
        "",
        "no boundary here\r\n",
        "--XyZ\r\nContent-Type: text/plain\r\n\r\ndata\r\n--XyZ--\r\n", // no disposition
        "--XyZ\r\nContent-Disposition: form-data; name=\"x\"\r\n",      // headers never end
        "--XyZZ\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\n", // other boundary
    };
    for (const std::string& body : bodies) {
        Body b(body, 3);
        MultipartReader r(b.m);
        MultipartPart part;
        EXPECT_FALSE(r.first_part(&part)) << body;
    }
}

TEST(UploadMultipart, TruncatedFileIsNotClosed) {
    std::string body = "--XyZ\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n0123456789"
                       "\r\n--XyZ--\r\n";
    // Drops the final "--\r\n" but announces the full size. What is left ends in "\r\n--XyZ",
    // which looks like an ordinary delimiter.
    Body b(body.substr(0, body.size() - 4), 3, static_cast<int64_t>(body.size()));
    MultipartReader r(b.m);
    MultipartPart part;
    ASSERT_TRUE(r.first_part(&part));
    // Worked out from the announced size, so the cut does not change it: all 10 data bytes can be
    // read, and the loss shows first at the closing delimiter.
    ASSERT_EQ(10, b.m.body_length());
    char data[10];
    size_t n = 0;
    while (n < sizeof data) {
        int k = r.read_data(data + n, sizeof data - n);
        ASSERT_GT(k, 0);
        n += static_cast<size_t>(k);
    }
    EXPECT_FALSE(r.closing_delimiter(false));
}

} // namespace
