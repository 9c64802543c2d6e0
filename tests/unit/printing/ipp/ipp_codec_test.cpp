// The IPP request reader over scripted bodies (good and malformed requests, each checked for
// the status it gives and that its lengths never reach past what was received), the keyword
// dictionary and the response encoding.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "io/dispatcher.h"
#include "io/fake_source.h"
#include "params/params.h"
#include "printing/ipp/ipp.h"

namespace {

// Encodes a 16-bit number high byte first, the order IPP uses on the wire: 300 becomes 0x01 0x2C.
// Bits above the low 16 are dropped, so a length must stay below 65536 to be encoded as itself.
std::string u16(size_t v) {
    return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}

// Builds one attribute as tag, name length, name, value length, value. Both lengths are counted
// from the strings, so the outer framing agrees with the bytes; a malformed inner value has to be
// put into the value itself. An empty name makes this a further value of the attribute before it.
std::string attr(int tag, const std::string& name, const std::string& value) {
    return std::string(1, static_cast<char>(tag)) + u16(name.size()) + name + u16(value.size()) +
           value;
}

// The version takes one byte for each half, so 0x0101 is sent as 1, 1. The request id is 7, and
// the responses are checked for it. Its explicit length of 4 is needed because a plain literal
// would end at the first zero byte.
std::string header(int version, int operation) {
    return u16(version) + u16(operation) + std::string("\0\0\0\x07", 4);
}

// Operation group start: charset, language and the printer URI of lp3.
std::string op_start(const std::string& charset = "utf-8") {
    // The order matters: charset comes first, then language, then the target. A request that opens
    // with the language is refused with 0x0400.
    return std::string(1, '\x01') + attr(TAG_CHARSET, "attributes-charset", charset) +
           attr(TAG_LANGUAGE, "attributes-natural-language", "en-us") +
           attr(TAG_URI, "printer-uri", "ipp://10.0.0.1/ipp/lp3");
}

// The extra bytes land inside the still open operation group, just before the end tag, unless they
// begin with a group tag of their own.
std::string validate(const std::string& extra) {
    return header(0x0101, OP_VALIDATE_JOB) + op_start() + extra + "\x03";
}

// Feeds one scripted body to a connection through a fake session. The stream points into this
// object's own source, so a copy would still read from the first object's session.
struct Request {
    IppConnection c;
    FakeSource source;

    explicit Request(const std::string& body, int access = 1) : source({body}) {
        // The session and body length are in place before a test calls ipp_read_request. The
        // length is that of the whole body, even where an attribute in it claims more bytes.
        c.stream.tls = &source.session;
        c.content_length = static_cast<int32_t>(body.size());
        c.access = static_cast<uint8_t>(access);
        c.reset_request();
    }
    ~Request() {
        // The source is declared after the connection and so is destroyed first; clearing the
        // pointer keeps the connection from holding a session that no longer exists.
        c.stream.tls = nullptr;
        buffer_release(&c.stream.chunk);
    }
};

// go is the expected return value of ipp_read_request and status what it leaves in the connection.
// The two are separate: an unknown attribute gives status 0x0001, yet go stays 1.
struct Case {
    const char* name;
    std::string body;
    int go;
    int status;
};

// Builds a value that carries its own language and text, each with an inner length. The delta
// falsifies only the text length: "en", "ann" and 40 announce 43 bytes where 3 follow, while attr
// still gives the true outer length of 9.
std::string with_language(const std::string& lang, const std::string& text, int text_len_delta) {
    return u16(lang.size()) + lang + u16(text.size() + text_len_delta) + text;
}

TEST(IppRequest, StatusOfGoodAndMalformedRequests) {
    // Long enough that its length, 0x012C, needs both bytes of the length field.
    const std::string long_text(300, 'n');
    const Case cases[] = {
        {"validate", validate(""), 1, IPP_OK},
        {"version 1.0", header(0x0100, OP_VALIDATE_JOB) + op_start() + "\x03", 1, IPP_OK},
        {"version 2.0", header(0x0200, OP_VALIDATE_JOB) + op_start() + "\x03", 1, IPP_OK},
        {"version 2.1", header(0x0201, OP_VALIDATE_JOB) + op_start() + "\x03", 0, 0x0503},
        {"request id 0",
         u16(0x0101) + u16(OP_VALIDATE_JOB) + std::string(4, '\0') + op_start() + "\x03", 0,
         0x0400},
        {"unknown operation", header(0x0101, 0x0005) + op_start() + "\x03", 0, 0x0501},
        {"header cut short", std::string("\x01\x01\x00", 3), 0, 0x0400},
        {"charset not first",
         header(0x0101, OP_VALIDATE_JOB) + "\x01" +
             attr(TAG_LANGUAGE, "attributes-natural-language", "en-us") + "\x03",
         0, 0x0400},
        {"charset unsupported", header(0x0101, OP_VALIDATE_JOB) + op_start("koi8-r") + "\x03", 0,
         0x040D},
        {"no target",
         header(0x0101, OP_VALIDATE_JOB) + "\x01" +
             attr(TAG_CHARSET, "attributes-charset", "utf-8") +
             attr(TAG_LANGUAGE, "attributes-natural-language", "en") +
             attr(TAG_NAME, "requesting-user-name", "u") + "\x03",
         0, 0x0400},
        {"unknown attribute", validate(attr(TAG_KEYWORD, "x-foo", "bar")), 1, 0x0001},
        {"upper-case name", validate(attr(TAG_NAME, "REQUESTING-USER-NAME", "ann")), 1, IPP_OK},
        {"compression gzip", validate(attr(TAG_KEYWORD, "compression", "gzip")), 0, 0x040F},
        {"compression none", validate(attr(TAG_KEYWORD, "compression", "none")), 1, IPP_OK},
        {"requested-attributes refused", validate(attr(TAG_KEYWORD, "requested-attributes", "all")),
         0, 0x0400},
        {"name with language",
         validate(attr(TAG_NAME_LANG, "requesting-user-name", with_language("en", "ann", 0))), 1,
         IPP_OK},
        {"inner text length too long",
         validate(attr(TAG_NAME_LANG, "requesting-user-name", with_language("en", "ann", 40))), 0,
         0x0400},
        {"inner lengths short of the value", // the rest would read as an end tag
         validate(attr(TAG_NAME_LANG, "requesting-user-name",
                       with_language("en", "ann", 0) + "\x03\x03")),
         0, 0x0400},
        {"inner language length too long",
         validate(attr(TAG_NAME_LANG, "requesting-user-name", u16(500) + "en" + u16(1) + "a")), 0,
         0x0400},
        {"value longer than the body",
         header(0x0101, OP_VALIDATE_JOB) + op_start() + "\x42" + u16(8) + "job-name" + u16(900) +
             "abc",
         0, 0x0400},
        {"no end tag", header(0x0101, OP_VALIDATE_JOB) + op_start(), 0, 0x0400},
        {"name too long", validate(attr(TAG_NAME, std::string(200, 'x'), "v")), 0, 0x0400},
        {"integer of three bytes", validate(attr(TAG_INTEGER, "x-int", "abc")), 1, 0x0001},
        {"out-of-band value", validate(attr(TAG_NO_VALUE, "document-name", "")), 1, IPP_OK},
        {"long text kept short", validate(attr(TAG_NAME, "document-name", long_text)), 1, IPP_OK},
        {"job group ignored", validate("\x02" + attr(TAG_INTEGER, "copies", "\0\0\0\x02")), 1,
         IPP_OK},
        {"bytes after the end tag", validate("") + attr(TAG_NAME, "x", "y"), 1, IPP_OK},
    };
    for (const Case& k : cases) {
        // A new connection for each case, so no status or unread bytes carry over from the one
        // before.
        Request r(k.body);
        EXPECT_EQ(k.go, ipp_read_request(r.c)) << k.name;
        EXPECT_EQ(k.status, r.c.status) << k.name;
    }
}

TEST(IppRequest, ValuesReachTheConnection) {
    // The nameless keyword directly follows x-foo, which makes "2" its second value; another
    // attribute between them would take that value instead.
    Request r(validate(attr(TAG_NAME_LANG, "requesting-user-name", with_language("de", "Jörg", 0)) +
                       attr(TAG_KEYWORD, "x-foo", "1") + attr(TAG_KEYWORD, "", "2") +
                       attr(TAG_BOOLEAN, "ipp-attribute-fidelity", "\x01")));
    ASSERT_EQ(1, ipp_read_request(r.c));
    // Printer numbers count from 0, so lp3 is 2.
    EXPECT_EQ(2, r.c.printer); // ipp/lp3
    EXPECT_STREQ("Jörg", r.c.user);
    EXPECT_EQ(1, r.c.fidelity);
    EXPECT_STREQ("x-foo", r.c.unknown); // the additional value is no second name
    // The unknown names are stored one after another, each ended by a zero byte, and an empty name
    // ends the list. After "x-foo" that is index 5 + 1 = 6.
    EXPECT_EQ('\0', r.c.unknown[strlen(r.c.unknown) + 1]);
}

// The same body is accepted with status IPP_OK when access is 1, so the refusal here comes from
// the access value alone.
TEST(IppRequest, ForbiddenSenderMayNotValidate) {
    Request r(validate(""), 0);
    EXPECT_EQ(0, ipp_read_request(r.c));
    EXPECT_EQ(IPP_FORBIDDEN, r.c.status);
}

TEST(IppKeywords, LookupIsCaseInsensitiveAndEndsAtNone) {
    ipp_keywords_init();
    EXPECT_EQ(KW_PRINTER_URI, ipp_keyword_lookup("Printer-URI"));
    EXPECT_EQ(KW_APPLICATION_PCL, ipp_keyword_lookup("APPLICATION/VND.HP-PCL"));
    EXPECT_EQ(KW_UNKNOWN, ipp_keyword_lookup("no-such-attribute"));
    // These two texts differ only in case but have separate ids. A lookup that ignored case
    // throughout would return the same id for both.
    EXPECT_EQ(KW_END, ipp_keyword_lookup("None"));
    EXPECT_EQ(KW_NONE, ipp_keyword_lookup("none"));
    for (int id = 0; id < IPP_KEYWORD_COUNT; ++id) {
        // Each text finds its own id (no two records share a text).
        EXPECT_EQ(id, ipp_keyword_lookup(ipp_keyword_text(id))) << id;
    }
    EXPECT_STREQ("", ipp_keyword_text(183));
}

TEST(IppResponse, UnsupportedGroupAndLanguageEncoding) {
    Request r(validate(attr(TAG_KEYWORD, "x-foo", "bar") + attr(TAG_KEYWORD, "job-priority", "")));
    ASSERT_EQ(1, ipp_read_request(r.c));
    ipp_response(r.c);
    std::string got(reinterpret_cast<char*>(r.c.out), r.c.out_length);
    // The response repeats the request's version and id around the status. The unsupported group
    // lists job-priority before x-foo, the reverse of the request, and gives both with empty
    // values, so "bar" is not sent back.
    std::string expected = u16(0x0101) + u16(0x0001) + std::string("\0\0\0\x07", 4) + "\x01" +
                           attr(TAG_CHARSET, "attributes-charset", "utf-8") +
                           attr(TAG_LANGUAGE, "attributes-natural-language", "en-us") + "\x05" +
                           attr(TAG_UNSUPPORTED_VALUE, "job-priority", "") +
                           attr(TAG_UNSUPPORTED_VALUE, "x-foo", "") + "\x03";
    EXPECT_EQ(expected, got);

    // Rewinds the output so that the next attribute is written, and compared, from the first byte.
    r.c.out_length = 0;
    ipp_write_text_attr(r.c, TAG_TEXT_LANG, KW_JOB_NAME, "abc", "en");
    std::string lang(reinterpret_cast<char*>(r.c.out), r.c.out_length);
    // The language precedes the text in the value although the call passes it last. The value is 2
    // + 2 + 2 + 3 = 9 bytes.
    EXPECT_EQ(attr(TAG_TEXT_LANG, "job-name", u16(2) + "en" + u16(3) + "abc"), lang);
}

} // namespace

std::string get_printer(const std::string& extra) {
    return header(0x0101, OP_GET_PRINTER_ATTRIBUTES) + op_start() + extra + "\x03";
}

TEST(IppResponse, PrinterGroupHoldsOnlyTheRequestedAttributes) {
    ipp_keywords_init();
    // Ends with a nameless value, so a case can append another nameless keyword and extend the
    // same requested-attributes list.
    const std::string unknown = attr(TAG_KEYWORD, "requested-attributes", "x-no-such") +
                                attr(TAG_KEYWORD, "", "x-nor-this");
    struct {
        const char* name;
        std::string body;
        bool group;
        bool state;
        bool uri;
    } cases[] = {
        {"nothing requested: all", get_printer(""), true, true, true},
        {"only unknown names: none", get_printer(unknown), false, false, false},
        {"one known name among unknown ones",
         get_printer(unknown + attr(TAG_KEYWORD, "", "printer-state")), true, true, false},
    };
    for (const auto& k : cases) {
        Request r(k.body);
        ASSERT_EQ(1, ipp_read_request(r.c)) << k.name;
        ipp_response(r.c);
        std::string got(reinterpret_cast<char*>(r.c.out), r.c.out_length);
        // The operation group ends where the next group tag or the end tag stands.
        size_t end = got.find(attr(TAG_LANGUAGE, "attributes-natural-language", "en-us")) +
                     attr(TAG_LANGUAGE, "attributes-natural-language", "en-us").size();
        // At this position stands either the printer group's tag or, when nothing requested is
        // known, the end tag.
        EXPECT_EQ(k.group, got[end] == TAG_PRINTER) << k.name;
        EXPECT_EQ(k.state, got.find("printer-state") != std::string::npos) << k.name;
        EXPECT_EQ(k.uri, got.find("printer-uri-supported") != std::string::npos) << k.name;
        EXPECT_EQ('\x03', got.back()) << k.name;
    }
}

// A new address stored for the next start is not in the printer's URIs until it is in force.
TEST(IppPrinterUri, NamesTheAddressTheDeviceAnswersOn) {
    const uint8_t stored[4] = {192, 0, 2, 9};
    uint8_t saved[4];
    // The parameters are global, so the stored address is put back at the end. The checks between
    // are EXPECTs, which do not leave the test early and skip that.
    memcpy(saved, g_params.ip_addr, 4);
    memcpy(g_params.ip_addr, stored, 4);
    const uint8_t live[4] = {192, 0, 2, 1};
    uint32_t address;
    // Copying the bytes keeps them in network order whatever the host's byte order.
    memcpy(&address, live, 4);
    net_set_address(address);
    // Version and security choose the form: 1.0 gets http with the port, 1.1 gets ipp without it,
    // 2.0 gets ipp with it, and a secure 2.0 request gets ipps. Printer 1 is lp2.
    struct {
        int version, secure;
        const char* uri;
    } cases[] = {
        {0x0200, 0, "ipp://192.0.2.1:631/ipp/lp2"},
        {0x0100, 0, "http://192.0.2.1:631/ipp/lp2"},
        {0x0101, 0, "ipp://192.0.2.1/ipp/lp2"},
        {0x0200, 1, "ipps://192.0.2.1:631/ipp/lp2"},
    };
    for (const auto& k : cases)
        EXPECT_STREQ(k.uri, ipp_printer_uri(1, k.version, k.secure)) << k.version;
    // Drops the live address so that tests run later in this process do not see it.
    net_set_address(0);
    memcpy(g_params.ip_addr, saved, 4);
}
