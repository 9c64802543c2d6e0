// MIME readers of received mail: header fields, boundaries and the body decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mail/mime.h"

namespace {

void collect(void* context, const uint8_t* data, size_t length) {
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), length);
}

// Decodes the lines of one part (each complete) and returns what was written.
std::string decode(uint8_t encoding, bool crlf, const std::vector<std::string>& lines) {
    std::string out;
    MimeBody body;
    mime_body_begin(&body, encoding, crlf, collect, &out);
    for (const auto& l : lines)
        mime_body_line(&body, reinterpret_cast<const uint8_t*>(l.data()), l.size(), true);
    mime_body_end(&body);
    return out;
}

TEST(MimeBody, DecodesByEncoding) {
    struct Case {
        uint8_t encoding;
        bool crlf;
        std::vector<std::string> lines;
        std::string expected;
    };
    const Case cases[] = {
        // Plain lines: the line end before the part's end is not content.
        {MIME_7BIT, true, {"one", "two"}, "one\r\ntwo"},
        {MIME_8BIT, false, {"one", "", "two"}, "one\n\ntwo"},
        // Quoted-printable: escapes, soft line breaks, broken escapes kept as they came.
        {MIME_QUOTED_PRINTABLE, true, {"caf=C3=A9 =3D x"}, "caf\xc3\xa9 = x"},
        {MIME_QUOTED_PRINTABLE, true, {"long =", "line", "end"}, "long line\r\nend"},
        {MIME_QUOTED_PRINTABLE, true, {"a=ZZ b=4"}, "a=ZZ b=4"},
        {MIME_QUOTED_PRINTABLE, true, {"=e4=f6"}, "\xe4\xf6"},
        {MIME_QUOTED_PRINTABLE, false, {"x=", "=0D=0Ay"}, "x\r\ny"},
        // Base64: line ends and padding skipped; 2 or 3 pending sextets at the end.
        {MIME_BASE64, true, {"aGVsbG8g", "d29ybGQ="}, "hello world"},
        {MIME_BASE64, true, {"YQ=="}, "a"},
        {MIME_BASE64, true, {"YWI="}, "ab"},
        {MIME_BASE64, true, {"AP8A/w=="}, std::string("\x00\xff\x00\xff", 4)},
        {MIME_BASE64, true, {"Y", "W", "J", "j"}, "abc"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode(c.encoding, c.crlf, c.lines), c.expected);
}

TEST(MimeBody, LinePiecesJoinAndEscapesSpanPieces) {
    std::string out;
    MimeBody body;
    mime_body_begin(&body, MIME_QUOTED_PRINTABLE, true, collect, &out);
    mime_body_line(&body, reinterpret_cast<const uint8_t*>("ab="), 3, false);
    mime_body_line(&body, reinterpret_cast<const uint8_t*>("4"), 1, false);
    mime_body_line(&body, reinterpret_cast<const uint8_t*>("1cd"), 3, true);
    mime_body_line(&body, reinterpret_cast<const uint8_t*>("e"), 1, true);
    mime_body_end(&body);
    EXPECT_EQ(out, "abAcd\r\ne");
}

TEST(MimeBoundary, StackMatchesAndCloses) {
    MimeBoundaries stack;
    EXPECT_FALSE(mime_boundary_push(&stack, "a", 1)); // too short
    std::string long_text(128, 'x');
    EXPECT_FALSE(mime_boundary_push(&stack, long_text.c_str(), long_text.size()));
    EXPECT_FALSE(mime_boundary_push(&stack, "a\rb", 3)); // not printable
    ASSERT_TRUE(mime_boundary_push(&stack, "outer", 5));
    ASSERT_TRUE(mime_boundary_push(&stack, "inner", 5));
    ASSERT_TRUE(mime_boundary_push(&stack, "third", 5));
    EXPECT_FALSE(mime_boundary_push(&stack, "fourth", 6)); // three levels at most
    auto line = [&](const char* text) { return mime_boundary_line(&stack, text, strlen(text)); };
    EXPECT_EQ(line("--inne"), MIME_NOT_BOUNDARY);
    EXPECT_EQ(line("--innerx"), MIME_NOT_BOUNDARY);
    EXPECT_EQ(line("-inner"), MIME_NOT_BOUNDARY);
    EXPECT_EQ(line("--third"), MIME_NEXT_PART);
    EXPECT_EQ(stack.innermost, 2);
    EXPECT_EQ(line("--inner--"), MIME_LEVEL_CLOSE); // closes "third" with it
    EXPECT_EQ(stack.innermost, 0);
    EXPECT_EQ(line("--inner"), MIME_NOT_BOUNDARY);
    EXPECT_EQ(line("--outer  "), MIME_NEXT_PART);
    EXPECT_EQ(line("--outer--"), MIME_LEVEL_CLOSE);
    EXPECT_EQ(stack.innermost, -1);
    EXPECT_EQ(line("--outer"), MIME_NOT_BOUNDARY);
}

void header_lines(MimeHeader* h, MimeBoundaries* stack, const std::vector<std::string>& lines,
                  bool top) {
    mime_header_begin(h);
    for (const auto& l : lines)
        mime_header_line(h, stack, l.c_str(), l.size(), top);
}

TEST(MimeHeader, TopLevelFieldsAndMultipart) {
    MimeHeader h;
    MimeBoundaries stack;
    header_lines(&h, &stack,
                 {"Return-Path: <x@y>", "From: Anna Example <anna@example.com>",
                  "Subject:   cmd: print lp2  ", "Date: Mon, 14 Dec 2026 10:00:00 +0000",
                  "Content-Type: multipart/mixed;", "\tboundary=\"==b1==\"",
                  "Content-Transfer-Encoding: 7bit"},
                 true);
    EXPECT_STREQ(h.from, "anna@example.com");
    EXPECT_STREQ(h.subject, "cmd: print lp2");
    EXPECT_STREQ(h.date, "Mon, 14 Dec 2026 10:00:00 +0000");
    EXPECT_EQ(h.type, MIME_MULTIPART);
    ASSERT_EQ(stack.innermost, 0);
    EXPECT_STREQ(stack.text[0], "==b1==");
}

TEST(MimeHeader, PartTypeEncodingAndName) {
    struct Case {
        std::vector<std::string> lines;
        uint8_t type;
        uint8_t encoding;
        const char* name;
    };
    const Case cases[] = {
        {{}, MIME_TEXT, MIME_7BIT, ""},
        {{"Content-Type: TEXT/plain; charset=utf-8", "Content-Transfer-Encoding: Quoted-Printable"},
         MIME_TEXT,
         MIME_QUOTED_PRINTABLE,
         ""},
        {{"Content-Type: application/octet-stream; name=\"report v2.pdf\"",
          "Content-Transfer-Encoding: base64"},
         MIME_APPLICATION,
         MIME_BASE64,
         "report v2.pdf"},
        {{"Content-Type: image/png;", " name=logo.png"}, MIME_IMAGE, MIME_7BIT, "logo.png"},
        {{"Content-Type: texts/plain"}, MIME_UNKNOWN, MIME_7BIT, ""},
        {{"Content-Type: audio/basic; name=x.au"}, MIME_UNKNOWN, MIME_7BIT, ""},
        // Top-level fields are not taken from a part.
        {{"Subject: inner", "Content-Transfer-Encoding: 8bit"}, MIME_TEXT, MIME_8BIT, ""},
    };
    for (const Case& c : cases) {
        MimeHeader h;
        MimeBoundaries stack;
        header_lines(&h, &stack, c.lines, false);
        EXPECT_EQ(h.type, c.type);
        EXPECT_EQ(h.encoding, c.encoding);
        EXPECT_STREQ(h.name, c.name);
        EXPECT_STREQ(h.subject, "");
    }
}

TEST(MimeHeader, ValuesLoseControlCharactersAndAreCut) {
    MimeHeader h;
    MimeBoundaries stack;
    std::string subject = "Subject: a\rBcc: x\x01y " + std::string(300, 's');
    header_lines(&h, &stack, {subject, "From: <evil@x\r\nBcc: y>"}, true);
    EXPECT_EQ(strchr(h.subject, '\r'), nullptr);
    EXPECT_EQ(strchr(h.subject, '\x01'), nullptr);
    EXPECT_EQ(strlen(h.subject), MIME_FIELD_SIZE - 1);
    EXPECT_STREQ(h.from, "evil@xBcc: y");
}

} // namespace
