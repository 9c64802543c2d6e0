// Writing an IPP response: attributes into a growing body, the operation and
// unsupported-attributes groups, and the HTTP framing around the body.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/dispatcher.h"
#include "printing/ipp/ipp.h"

namespace {

constexpr int HEADER_PRAGMA = 6;
// The body starts at this size and doubles from there, so its capacities run 2048, 4096, 8192 and
// so on.
constexpr size_t OUT_FIRST = 2048;
const char* const FORBIDDEN_MESSAGE =
    "The ipp client is not part of the ip-sender table and therefor not permitted to print "
    "jobs !";

// Makes room for more bytes after out_length. The first failed allocation sets out_failed, and
// from then on each write is dropped here at once. The writers above it therefore report nothing,
// and ipp_send_response tests the flag once after the whole body is built.
bool grow(IppConnection& c, size_t more) {
    if (c.out_failed) return false;
    size_t need = c.out_length + more;
    if (need <= c.out_capacity) return true;
    size_t capacity = c.out_capacity ? c.out_capacity : OUT_FIRST;
    // With capacity 2048, 2000 bytes used and 3000 more wanted, need is 5000 and the loop stops at
    // 8192.
    while (capacity < need)
        capacity *= 2;
    // The result goes into its own pointer because a failed realloc leaves the old block
    // allocated. c.out must go on naming that block so that it can still be freed.
    auto* bigger = static_cast<uint8_t*>(realloc(c.out, capacity));
    if (!bigger) {
        c.out_failed = 1;
        return false;
    }
    c.out = bigger;
    c.out_capacity = capacity;
    return true;
}

// Tag, name (empty for an additional value) and the value's length.
void attr_head(IppConnection& c, int tag, int name, size_t value_length) {
    const char* text = name < KW_END ? ipp_keyword_text(name) : "";
    size_t n = strlen(text);
    ipp_write_u8(c, static_cast<uint32_t>(tag));
    ipp_write_u16(c, static_cast<uint32_t>(n));
    ipp_write_bytes(c, text, n);
    // The caller must follow with exactly this many value bytes, because a reader finds the next
    // attribute by adding this length.
    ipp_write_u16(c, static_cast<uint32_t>(value_length));
}

// Known keywords come first, each with an out-of-band tag and no value, then the names for which
// there is no keyword.
void unsupported_group(IppConnection& c) {
    ipp_write_u8(c, TAG_UNSUPPORTED_GROUP);
    for (int i = 0; i < c.unsupported_count; ++i)
        ipp_write_int_attr(c, TAG_UNSUPPORTED_VALUE, c.unsupported[i], 0);
    // The names lie packed one after another, each with its own terminator, and an empty name ends
    // the list: "foo\0bar\0\0" gives two attributes. A zero first byte means that there are none.
    for (const char* name = c.unknown; *name; name += strlen(name) + 1)
        ipp_write_unknown_attr(c, name);
}

bool has_unsupported_group(int status) {
    return status == IPP_OK_IGNORED || status == 0x0002 || status == IPP_ATTRIBUTES_NOT_SUPPORTED ||
           status == 0x040E;
}

void send_html_page(IppConnection& c) {
    HttpMessage& m = *c.msg;
    // The address the device answers on now (a stored new one takes effect at the next start).
    uint32_t own = net_local_ipv4();
    const auto* a = reinterpret_cast<const uint8_t*>(&own);
    char address[16];
    snprintf(address, sizeof address, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
    m.write_status_line(HTTP_S_OK);
    m.write_header(HEADER_PRAGMA, HTTP_T_NO_CACHE);
    // Unlike the other two answers, this one states no length, so the end of the connection marks
    // the end of the page.
    m.write_header(HTTP_H_CONNECTION, HTTP_T_CLOSE);
    m.write_header(HTTP_H_CONTENT_TYPE, HTTP_T_TEXT_HTML);
    m.end_headers();
    stream_tmp_printf(&m.stream,
                      "<HTML><HEAD><META HTTP-EQUIV=\"REFRESH\" CONTENT=\"0; URL=http://%s/\">"
                      "</HEAD><BODY><P>For more printserver info please open the <A "
                      "HREF=\"http://%s/\">%s</A> home page</BODY></HTML>",
                      address, address, address);
}

} // namespace

void ipp_write_bytes(IppConnection& c, const void* data, size_t n) {
    // An empty write returns before grow, so it allocates nothing and memcpy never sees a null
    // buffer.
    if (n == 0 || !grow(c, n)) return;
    memcpy(c.out + c.out_length, data, n);
    c.out_length += n;
}

void ipp_write_u8(IppConnection& c, uint32_t v) {
    uint8_t b = static_cast<uint8_t>(v);
    ipp_write_bytes(c, &b, 1);
}

// High byte first, as IPP wants it: 0x0102 goes out as 01 02. Bits above the low 16 are dropped,
// so a length passed in must not exceed 65535.
void ipp_write_u16(IppConnection& c, uint32_t v) {
    uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    ipp_write_bytes(c, b, 2);
}

void ipp_write_u32(IppConnection& c, uint32_t v) {
    uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                    static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    ipp_write_bytes(c, b, 4);
}

void ipp_write_text_attr(IppConnection& c, int tag, int name, const char* text,
                         const char* language) {
    // Longer text is cut to its first 1023 bytes.
    size_t n = strnlen(text, 1023);
    bool with_language = (tag == TAG_TEXT_LANG || tag == TAG_NAME_LANG) && language;
    if (!with_language) {
        attr_head(c, tag, name, n);
        ipp_write_bytes(c, text, n);
        return;
    }
    size_t l = strlen(language);
    // The value nests two strings, each behind its own two-byte length, hence the 4. For "en-us"
    // and a text of 10 bytes the value length is 5 + 10 + 4 = 19.
    attr_head(c, tag, name, n + l + 4);
    ipp_write_u16(c, static_cast<uint32_t>(l));
    ipp_write_bytes(c, language, l);
    ipp_write_u16(c, static_cast<uint32_t>(n));
    ipp_write_bytes(c, text, n);
}

// The tag alone decides how many value bytes follow, and value2 counts only for a range.
void ipp_write_int_attr(IppConnection& c, int tag, int name, int32_t value, int32_t value2) {
    auto v = static_cast<uint32_t>(value);
    switch (tag) {
    case TAG_BOOLEAN:
        attr_head(c, tag, name, 1);
        ipp_write_u8(c, v ? 1 : 0);
        break;
    case TAG_RANGE:
        attr_head(c, tag, name, 8);
        ipp_write_u32(c, v);
        ipp_write_u32(c, static_cast<uint32_t>(value2));
        break;
    case TAG_INTEGER:
    case TAG_ENUM:
        attr_head(c, tag, name, 4);
        ipp_write_u32(c, v);
        break;
    default: // out-of-band values have no bytes
        attr_head(c, tag, name, 0);
        break;
    }
}

void ipp_write_keyword_attr(IppConnection& c, int tag, int name, int keyword) {
    ipp_write_text_attr(c, tag, name, ipp_keyword_text(keyword));
}

// The name is the client's own and has no keyword number, so attr_head cannot write it and the
// same layout is built by hand.
void ipp_write_unknown_attr(IppConnection& c, const char* name) {
    size_t n = strlen(name);
    ipp_write_u8(c, TAG_UNSUPPORTED_VALUE);
    ipp_write_u16(c, static_cast<uint32_t>(n));
    ipp_write_bytes(c, name, n);
    ipp_write_u16(c, 0);
}

void ipp_response(IppConnection& c) {
    // Only the length goes back to zero. The buffer and its capacity stay, so a second call on the
    // same connection reuses the memory.
    c.out_length = 0;
    c.out_failed = 0;
    ipp_write_u16(c, c.version);
    ipp_write_u16(c, static_cast<uint32_t>(c.status));
    ipp_write_u32(c, c.request_id);
    ipp_write_u8(c, TAG_OPERATION);
    // IPP fixes the start of this group: the charset comes first and the natural language second,
    // ahead of any other attribute.
    ipp_write_keyword_attr(c, TAG_CHARSET, KW_ATTRIBUTES_CHARSET, c.charset);
    ipp_write_keyword_attr(c, TAG_LANGUAGE, KW_ATTRIBUTES_NATURAL_LANGUAGE, KW_EN_US);
    if (c.status == IPP_FORBIDDEN)
        ipp_write_text_attr(c, TAG_TEXT, KW_STATUS_MESSAGE, FORBIDDEN_MESSAGE);
    if (has_unsupported_group(c.status)) unsupported_group(c);
    // Success codes are the lowest status values, so an error answer carries no groups from the
    // operation.
    if (c.status <= IPP_OK_TOO_MANY_EVENTS) ipp_operation_groups(c);
    ipp_write_u8(c, TAG_END);
}

// Sends one answer per connection, and a repeated call does nothing. The HTTP status picks its
// form: a page for a wrong method, bare headers for any other HTTP error, and an IPP body for OK,
// even when the IPP status inside reports an error.
void ipp_send_response(IppConnection& c) {
    if (c.sent) return;
    c.sent = 1;
    HttpMessage& m = *c.msg;
    if (m.response_status == HTTP_S_METHOD_NOT_ALLOWED) {
        send_html_page(c);
    } else if (m.response_status != HTTP_S_OK) {
        m.write_status_line(m.response_status);
        m.write_header(HEADER_PRAGMA, HTTP_T_NO_CACHE);
        m.write_header(HTTP_H_CONNECTION, HTTP_T_CLOSE);
        m.write_header(HTTP_H_CONTENT_LENGTH, 0);
        m.end_headers();
    } else {
        // The body is built before any header is written, because Content-Length needs its final
        // size and a failed build can still be replaced.
        ipp_response(c);
        if (c.out_failed) {
            // No memory for the whole answer: a short one that says so.
            c.status = IPP_TEMPORARY_ERROR;
            c.out_length = 0;
            c.out_failed = 0;
            // The lists are emptied so that the second build does not repeat what made the first
            // one large. The error status also skips ipp_operation_groups.
            c.requested_count = 0;
            c.unsupported_count = 0;
            c.unknown_used = 0;
            c.unknown[0] = '\0';
            ipp_response(c);
        }
        m.write_status_line(HTTP_S_OK);
        m.write_header(HEADER_PRAGMA, HTTP_T_NO_CACHE);
        m.write_header(HTTP_H_CONNECTION, HTTP_T_CLOSE);
        m.write_header(HTTP_H_CONTENT_LENGTH, static_cast<int>(c.out_length));
        m.write_header(HTTP_H_CONTENT_TYPE, HTTP_T_APPLICATION_IPP);
        m.end_headers();
        if (c.out_length) stream_tmp_write(&m.stream, c.out, c.out_length);
    }
    stream_send_tmpfile(&m.stream, 0);
}
