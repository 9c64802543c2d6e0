// The outgoing message layout: headers made safe, dot-stuffing, signature, attachment.
#include <gtest/gtest.h>

#include <string>

#include "mail/mail_message.h"

namespace {

// Builds outgoing mail texts from a set of message parts and compares them with the expected
// bytes, from the first header to the closing dot line. plain() supplies a complete set of parts,
// a test changes the fields it is about, and build() turns them into a string. build() also checks
// the buffer's length, size and terminator, and copies the bytes before it releases the buffer.
// The body bytes live in a static string inside plain(), so parts must be built before plain() is
// called again.
std::string build(MailMessageParts parts) {
    Buffer out;
    EXPECT_TRUE(mail_message_build(parts, &out));
    std::string text(reinterpret_cast<char*>(out.data), static_cast<size_t>(out.length));
    // The terminator lies just past length and is counted in size: a message of 100 bytes has
    // length 100 and size 101.
    EXPECT_EQ(out.data[out.length], '\0');
    EXPECT_EQ(static_cast<intptr_t>(text.size()) + 1, out.size); // sized for what it holds
    buffer_release(&out);
    return text;
}

MailMessageParts plain(const std::string& body) {
    // The parts hold a bare pointer to the body, so the text has to outlive this function. The
    // next call overwrites it.
    static std::string keep;
    keep = body;
    MailMessageParts p;
    p.recipient = "ops@example.com";
    p.local_part = "printer";
    p.domain = "mail.example.com";
    p.subject = "Status";
    p.date = "Mon, 14 Dec 2026 10:00:00 +0000 (UTC)";
    p.body = reinterpret_cast<const uint8_t*>(keep.data());
    p.body_length = keep.size();
    p.signature = "Name  : PS\r\n";
    return p;
}

TEST(MailMessage, PlainLayout) {
    EXPECT_EQ(build(plain("line one\r\nline two\r\n")),
              "To: ops@example.com\r\n"
              "From: printer <printer@mail.example.com>\r\n"
              "Subject: Status\r\n"
              "Date: Mon, 14 Dec 2026 10:00:00 +0000 (UTC)\r\n"
              "MIME-Version: 1.0\r\n"
              "Content-Type: text/plain;\r\n charset=utf-8\r\n\r\n"
              "line one\r\nline two\r\n"
              "--\r\nName  : PS\r\n\r\n"
              "\r\n\r\n.\r\n");
}

TEST(MailMessage, DotsAtLineStartAreDoubled) {
    // Covers a lone dot, a dot after a line end, a bare "\n" and a last line without an end. "."
    // becomes "..", ".hidden\n" becomes "..hidden\r\n", "mid.dot" stays, and "..two" becomes
    // "...two" with a line end added before the signature.
    std::string text = build(plain(".\r\n.hidden\nmid.dot\r\n..two"));
    EXPECT_NE(text.find("\r\n\r\n..\r\n..hidden\r\nmid.dot\r\n...two\r\n--\r\n"), std::string::npos)
        << text;
    // The DATA phase ends only at the very end.
    EXPECT_EQ(text.find("\r\n.\r\n"), text.size() - 5);
}

TEST(MailMessage, HeaderValuesCannotAddHeadersOrRecipients) {
    MailMessageParts p = plain("x");
    // A line end inside a value would start a header of its own. The control characters are
    // dropped and the rest stays on the same line, so "Paper\r\nBcc:" comes out as "PaperBcc:".
    p.recipient = "ops@example.com\r\nBcc: evil@example.com";
    p.subject = "Paper\r\nBcc: evil@example.com\x01\x7f";
    p.local_part = "dev\nX-Injected: 1";
    std::string text = build(p);
    EXPECT_EQ(text.find("\r\nBcc:"), std::string::npos) << text;
    EXPECT_EQ(text.find("\nX-Injected"), std::string::npos) << text;
    EXPECT_NE(text.find("Subject: PaperBcc: evil@example.com\r\n"), std::string::npos);
}

TEST(MailMessage, SignatureNoneEmptyOrBlankAndLongFits) {
    MailMessageParts p = plain("body\r\n");
    // A single blank counts as no signature, just like the empty string: the "--" separator line
    // is left out too.
    p.signature = " ";
    EXPECT_EQ(build(p).find("--\r\n"), std::string::npos);
    p.signature = "";
    EXPECT_EQ(build(p).find("--\r\n"), std::string::npos);
    // A long signature must arrive whole. It gets the same treatment as the body: its bare "\n"
    // becomes "\r\n" and the dot of ".end" is doubled.
    std::string long_signature(5000, 's');
    long_signature += "\n.end";
    p.signature = long_signature.c_str();
    std::string text = build(p);
    EXPECT_NE(text.find(std::string(5000, 's') + "\r\n..end\r\n"), std::string::npos);
}

TEST(MailMessage, AttachmentIsBase64UpToTheFirstNul) {
    // The explicit lengths matter: without the 5, the string built from "\0tail" would be empty
    // and the NUL would not reach the body.
    std::string body("hello attachment", 16);
    body += std::string("\0tail", 5);
    MailMessageParts p = plain(body);
    p.attachment = "jobs \"1\".txt";
    std::string text = build(p);
    EXPECT_NE(text.find("Content-Type: multipart/mixed;\r\n boundary=\"------------"
                        "000706060801030302000901\"\r\n\r\nThis is a multi-part message in "
                        "MIME format.\r\n\r\n--------------000706060801030302000901\r\n"),
              std::string::npos);
    // The name is itself written between quotes, so the quotes inside it are dropped.
    EXPECT_NE(text.find(" name=\"jobs 1.txt\"\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" filename=\"jobs 1.txt\"\r\n\r\naGVsbG8gYXR0YWNobWVudA==\r\n"
                        "--------------000706060801030302000901--\r\n\r\n\r\n.\r\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("hello attachment"), std::string::npos);
}

TEST(MailMessage, Base64LinesOfSixty) {
    // Base64 makes 4 characters of 3 bytes, so 90 bytes give 120 characters, which is two full
    // lines of 60.
    std::string body(90, 'a');
    MailMessageParts p = plain(body);
    p.attachment = "a.txt";
    std::string text = build(p);
    // The searched text is 20 characters long, so this is the position of the first encoded
    // character.
    size_t at = text.find("filename=\"a.txt\"\r\n\r\n") + 20;
    size_t end = text.find("\r\n", at);
    EXPECT_EQ(end - at, 60u);
    size_t second_end = text.find("\r\n", end + 2);
    EXPECT_EQ(second_end - end - 2, 60u);
}

TEST(MailMessage, NoDateLineWithoutTime) {
    MailMessageParts p = plain("x");
    // An empty date leaves out the whole header line, not just its value.
    p.date = "";
    EXPECT_EQ(build(p).find("Date:"), std::string::npos);
}

} // namespace
