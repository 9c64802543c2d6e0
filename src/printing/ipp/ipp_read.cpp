// Reading an IPP request: the header, the attribute groups and one attribute at a time. Every
// length is checked against what the body still holds and against the field it goes to.
#include <cstring>

#include "printing/ipp/ipp.h"

namespace {

constexpr int OPERATIONS_ID_LIMIT = 147; // known attributes recorded as unsupported (ids up to)

uint32_t be(const uint8_t* p, size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

bool read_u16(IppConnection& c, uint32_t* v) {
    uint8_t b[2];
    if (!ipp_read_bytes(c, b, 2)) return false;
    *v = be(b, 2);
    return true;
}

// Drops n body bytes; false when the body ends first.
bool skip_bytes(IppConnection& c, size_t n) {
    uint8_t scratch[256];
    while (n > 0) {
        size_t k = n < sizeof scratch ? n : sizeof scratch;
        if (!ipp_read_bytes(c, scratch, k)) return false;
        n -= k;
    }
    return true;
}

// Reads `length` bytes: at most IPP_TEXT_MAX of them into the current text, the rest dropped.
bool read_text(IppConnection& c, size_t length) {
    size_t keep = length < IPP_TEXT_MAX ? length : IPP_TEXT_MAX;
    if (!ipp_read_bytes(c, c.text, keep)) return false;
    c.text[keep] = '\0';
    return skip_bytes(c, length - keep);
}

// textWithLanguage / nameWithLanguage: both inner lengths must add up to the value length.
bool read_with_language(IppConnection& c, size_t length) {
    uint32_t language_length = 0;
    if (length < 4 || !read_u16(c, &language_length)) return false;
    if (language_length > length - 4) return false;
    if (!skip_bytes(c, language_length)) return false;
    uint32_t text_length = 0;
    if (!read_u16(c, &text_length)) return false;
    if (text_length != length - 4 - language_length) return false;
    return read_text(c, text_length);
}

bool read_number(IppConnection& c, size_t length) {
    if (length != 1 && length != 2 && length != 4) return skip_bytes(c, length);
    uint8_t b[4];
    if (!ipp_read_bytes(c, b, length)) return false;
    c.value = static_cast<int32_t>(be(b, length));
    return true;
}

bool read_range(IppConnection& c, size_t length) {
    if (length != 8) return skip_bytes(c, length);
    uint8_t b[8];
    if (!ipp_read_bytes(c, b, 8)) return false;
    c.value = static_cast<int32_t>(be(b, 4));
    c.value2 = static_cast<int32_t>(be(b + 4, 4));
    return true;
}

bool read_value(IppConnection& c, size_t length) {
    switch (c.tag) {
    case TAG_INTEGER:
    case TAG_BOOLEAN:
    case TAG_ENUM:
        return read_number(c, length);
    case TAG_RANGE:
        return read_range(c, length);
    case TAG_TEXT_LANG:
    case TAG_NAME_LANG:
        return read_with_language(c, length);
    case TAG_KEYWORD:
    case TAG_CHARSET:
    case TAG_LANGUAGE:
    case TAG_MIME:
        if (!read_text(c, length)) return false;
        c.value = length > IPP_TEXT_MAX ? KW_UNKNOWN : ipp_keyword_lookup(c.text, length);
        return true;
    case TAG_OCTET_STRING:
    case TAG_DATE_TIME:
    case TAG_RESOLUTION:
    case TAG_TEXT:
    case TAG_NAME:
    case TAG_URI:
    case TAG_URI_SCHEME:
        return read_text(c, length);
    default:
        // Out-of-band and other values carry nothing this server uses.
        return skip_bytes(c, length);
    }
}

// Reads the attributes of a group and ignores them.
void skip_group(IppConnection& c) {
    while (ipp_read_attribute(c) != KW_END) {
    }
}

bool takes_subscriptions(int operation) {
    return operation == OP_PRINT_JOB || operation == OP_VALIDATE_JOB ||
           operation == OP_CREATE_PRINTER_SUBSCRIPTIONS ||
           operation == OP_CREATE_JOB_SUBSCRIPTIONS || operation == OP_RENEW_SUBSCRIPTION;
}

} // namespace

bool ipp_read_bytes(IppConnection& c, void* to, size_t n) {
    auto* p = static_cast<uint8_t*>(to);
    size_t got = 0;
    while (got < n) {
        int k = c.msg->read_body(p + got, n - got);
        if (k <= 0) {
            c.malformed = 1;
            return false;
        }
        got += static_cast<size_t>(k);
    }
    return true;
}

void ipp_note_unknown(IppConnection& c, const char* name) {
    size_t n = strlen(name);
    // A name that no longer fits is dropped; one byte stays for the list's end.
    if (c.unknown_used + n + 2 > sizeof c.unknown) return;
    memcpy(c.unknown + c.unknown_used, name, n + 1);
    c.unknown_used += static_cast<int32_t>(n + 1);
    c.unknown[c.unknown_used] = '\0';
}

void ipp_note_unsupported(IppConnection& c, int id) {
    if (id > OPERATIONS_ID_LIMIT || c.unsupported_count >= IPP_ID_LIST_MAX) return;
    for (int i = 0; i < c.unsupported_count; ++i)
        if (c.unsupported[i] == id) return;
    c.unsupported[c.unsupported_count++] = static_cast<int16_t>(id);
    c.unsupported[c.unsupported_count] = KW_END;
}

int ipp_read_attribute(IppConnection& c) {
    c.value = 0;
    c.value2 = 0;
    c.text[0] = '\0';
    uint8_t tag = 0;
    if (!ipp_read_bytes(c, &tag, 1)) {
        c.next_tag = -1; // the attributes ended without the end tag
        return KW_END;
    }
    if (tag < 0x10) {
        c.next_tag = tag;
        return KW_END;
    }
    c.tag = tag;
    c.additional = 0;
    uint32_t name_length = 0;
    if (!read_u16(c, &name_length)) return KW_END;
    char name[IPP_TEXT_MAX + 1];
    name[0] = '\0';
    if (name_length > IPP_TEXT_MAX) {
        c.malformed = 1; // no attribute name is that long
        skip_bytes(c, name_length);
        return KW_END;
    }
    c.additional = name_length == 0;
    if (name_length > 0) {
        if (!ipp_read_bytes(c, name, name_length)) return KW_END;
        name[name_length] = '\0';
        c.name = ipp_keyword_lookup(name, name_length);
    }
    uint32_t value_length = 0;
    if (!read_u16(c, &value_length)) return KW_END;
    if (!read_value(c, value_length)) {
        c.malformed = 1;
        return KW_END;
    }
    // An unknown name travels in the text; its value is of no use then.
    if (name_length > 0 && c.name == KW_UNKNOWN) memcpy(c.text, name, name_length + 1);
    return c.name;
}

int ipp_read_request(IppConnection& c) {
    uint8_t header[8];
    if (!ipp_read_bytes(c, header, sizeof header)) {
        c.status = IPP_BAD_REQUEST;
        return 0;
    }
    c.version = static_cast<uint16_t>(be(header, 2));
    c.operation = static_cast<int32_t>(be(header + 2, 2));
    c.request_id = be(header + 4, 4);
    if (c.version < IPP_VERSION_FIRST || c.version > IPP_VERSION_LAST) {
        c.status = IPP_VERSION_NOT_SUPPORTED;
        return 0;
    }
    // Request ids run from 1; 0 marks a broken client.
    if (c.request_id == 0 || c.request_id > 0x7FFFFFFF) {
        c.status = IPP_BAD_REQUEST;
        return 0;
    }
    if (!ipp_operation_supported(c.operation)) {
        c.status = IPP_OPERATION_NOT_SUPPORTED;
        return 0;
    }
    uint8_t first = 0;
    if (!ipp_read_bytes(c, &first, 1)) {
        c.status = IPP_BAD_REQUEST;
        return 0;
    }
    if (!ipp_operation_attrs(c, first)) return 0;
    // Subscription groups of the operations that make or renew subscriptions; job attributes
    // of Print-Job and Validate-Job and any further groups are read and ignored.
    while (c.next_tag != TAG_END) {
        if (c.next_tag < 0 || c.next_tag > 0x0F) {
            c.status = IPP_BAD_REQUEST;
            return 0;
        }
        if (c.next_tag == TAG_SUBSCRIPTION && takes_subscriptions(c.operation))
            ipp_subscription_groups(c);
        else
            skip_group(c);
        if (c.malformed) {
            c.status = IPP_BAD_REQUEST;
            return 0;
        }
    }
    if (c.status > IPP_OK_TOO_MANY_EVENTS) return 0;
    if ((c.unknown_used > 0 || c.unsupported_count > 0) && c.status == IPP_OK) {
        if (c.operation == OP_PRINT_JOB && c.fidelity) {
            c.status = IPP_ATTRIBUTES_NOT_SUPPORTED;
            return 0;
        }
        c.status = IPP_OK_IGNORED;
    }
    return 1;
}
