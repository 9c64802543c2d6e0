// Layout of an outgoing mail. The text is produced twice by one writer: once to count its
// bytes, once into a block of exactly that size.
#include "mail/mail_message.h"

#include <cstdio>
#include <cstring>

#include "mail/mail_text.h"

const char MAIL_BOUNDARY[] = "------------000706060801030302000901";

namespace {

constexpr size_t BASE64_LINE = 60;

// Counts bytes, or writes them when it has a block.
class Writer {
  public:
    explicit Writer(uint8_t* block) : block_(block) {}
    size_t size() const { return n_; }

    void bytes(const void* data, size_t length) {
        if (block_) memcpy(block_ + n_, data, length);
        n_ += length;
    }
    void text(const char* s) { bytes(s, strlen(s)); }
    void byte(char c) { bytes(&c, 1); }
    // A header line "name: value" with the value made safe.
    void header(const char* name, const char* value) {
        text(name);
        clean(value);
        text("\r\n");
    }
    void clean(const char* value) {
        for (const char* p = value ? value : ""; *p; ++p) {
            unsigned char c = static_cast<unsigned char>(*p);
            if (c >= 0x20 && c != 0x7F) byte(*p);
        }
    }
    // Text lines: every line end becomes CR LF, a line beginning with "." gets a second one.
    // Ends with a line end when the text does not.
    void lines(const uint8_t* data, size_t length) {
        bool line_start = true;
        for (size_t i = 0; i < length; ++i) {
            char c = static_cast<char>(data[i]);
            if (c == '\r' && i + 1 < length && data[i + 1] == '\n') continue;
            if (c == '\n') {
                text("\r\n");
                line_start = true;
                continue;
            }
            if (line_start && c == '.') byte('.');
            byte(c);
            line_start = false;
        }
        if (!line_start) text("\r\n");
    }
    void base64(const uint8_t* data, size_t length) {
        if (block_) {
            n_ += mail_base64(data, length, reinterpret_cast<char*>(block_ + n_), BASE64_LINE);
        } else {
            n_ += mail_base64_size(length, BASE64_LINE) - 1;
        }
    }

  private:
    uint8_t* block_;
    size_t n_ = 0;
};

bool has_signature(const char* signature) {
    return signature && signature[0] && strcmp(signature, " ") != 0;
}

// A file name that cannot leave its quotes.
void attachment_name(Writer& w, const char* name) {
    for (const char* p = name; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != 0x7F && c != '"' && c != '\\') w.byte(*p);
    }
}

void write_message(Writer& w, const MailMessageParts& m) {
    w.header("To: ", m.recipient);
    w.text("From: ");
    w.clean(m.local_part);
    w.text(" <");
    w.clean(m.local_part);
    w.text("@");
    w.clean(m.domain);
    w.text(">\r\n");
    w.header("Subject: ", m.subject);
    if (m.date && m.date[0]) w.header("Date: ", m.date);
    w.text("MIME-Version: 1.0\r\n");
    if (m.attachment) {
        w.text("Content-Type: multipart/mixed;\r\n boundary=\"");
        w.text(MAIL_BOUNDARY);
        w.text("\"\r\n\r\nThis is a multi-part message in MIME format.\r\n\r\n--");
        w.text(MAIL_BOUNDARY);
        w.text("\r\n");
    }
    w.text("Content-Type: text/plain;\r\n charset=utf-8\r\n\r\n");
    if (!m.attachment && m.body) w.lines(m.body, m.body_length);
    if (has_signature(m.signature)) {
        w.text("--\r\n");
        size_t length = strlen(m.signature);
        w.lines(reinterpret_cast<const uint8_t*>(m.signature), length);
        if (m.signature[length - 1] == '\n') w.text("\r\n"); // the signature's own line end
    }
    if (m.attachment) {
        w.text("--");
        w.text(MAIL_BOUNDARY);
        w.text("\r\nContent-Type: text/plain;\r\n name=\"");
        attachment_name(w, m.attachment);
        w.text("\"\r\n charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n"
               "Content-Disposition: inline;\r\n filename=\"");
        attachment_name(w, m.attachment);
        w.text("\"\r\n\r\n");
        size_t length = 0; // the attachment ends at its first NUL
        while (m.body && length < m.body_length && m.body[length])
            ++length;
        w.base64(m.body, length);
        w.text("\r\n--");
        w.text(MAIL_BOUNDARY);
        w.text("--\r\n");
    }
    w.text("\r\n\r\n.\r\n");
}

} // namespace

bool mail_message_build(const MailMessageParts& parts, Buffer* out) {
    *out = Buffer{};
    Writer count(nullptr);
    write_message(count, parts);
    if (!buffer_alloc(out, static_cast<intptr_t>(count.size() + 1))) return false;
    Writer fill(out->data);
    write_message(fill, parts);
    out->length = static_cast<intptr_t>(fill.size());
    out->data[fill.size()] = '\0';
    return true;
}
