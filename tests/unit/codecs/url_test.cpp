// url_parse over a table of URLs: schemes, default and given ports, path and file, and the
// URLs it refuses.
#include <gtest/gtest.h>

#include <string>

#include "codecs/url.h"

namespace {

// Feeds url_parse a table of texts and then one over-long text, and compares the parsed fields
// with the expected ones. A row with ok 0 has its fields checked too, so a refused text must leave
// the strings null and the port 0.
struct UrlCase {
    const char* text;
    int ok;
    const char* scheme;
    const char* host;
    uint32_t port;
    const char* path; // null: no path
    const char* file;
};

// Gives null a printable form, since a std::string cannot be built from it, and keeps "host",
// whose path is null, apart from "host/", whose path is empty.
std::string text_of(const char* p) {
    return p ? p : "(null)";
}

TEST(UrlParse, Table) {
    const UrlCase cases[] = {
        {"http://fw.example:8080/dir/fw.bin", 1, "http:", "fw.example", 8080, "dir/fw.bin",
         "fw.bin"},
        {"ftp://files/fw.bin", 1, "ftp:", "files", 21, "fw.bin", "fw.bin"},
        {"//host/a/b/c", 1, "http:", "host", 80, "a/b/c", "c"},
        {"host", 1, "http:", "host", 80, nullptr, nullptr},
        {"host/", 1, "http:", "host", 80, "", ""},
        {"http://h:0/", 1, "http:", "h", 0, "", ""},
        {"https://secure/fw.bin", 0, nullptr, nullptr, 0, nullptr, nullptr},
        {"http://h:65536/x", 0, nullptr, nullptr, 0, nullptr, nullptr},
        {"http://h:80x/x", 0, nullptr, nullptr, 0, nullptr, nullptr},
        {"http://h:/x", 0, nullptr, nullptr, 0, nullptr, nullptr},
    };
    for (const UrlCase& c : cases) {
        Url url;
        EXPECT_EQ(c.ok, url_parse(&url, c.text)) << c.text;
        EXPECT_EQ(text_of(c.scheme), text_of(url.scheme)) << c.text;
        EXPECT_EQ(text_of(c.host), text_of(url.host)) << c.text;
        EXPECT_EQ(c.port, url.port) << c.text;
        EXPECT_EQ(text_of(c.path), text_of(url.path)) << c.text;
        EXPECT_EQ(text_of(c.file), text_of(url.file)) << c.text;
        // Compares addresses, not characters: an accepted text is kept as the caller's own
        // pointer.
        EXPECT_EQ(c.ok ? c.text : nullptr, url.text) << c.text;
    }
}

TEST(UrlParse, LongTextIsCutAt255) {
    std::string text = "http://h/" + std::string(300, 'p');
    Url url;
    EXPECT_EQ(1, url_parse(&url, text.c_str()));
    EXPECT_EQ(255u, url.length);
    // The part before the path takes 9 characters, so 255 - 9 leaves 246 of the 300.
    EXPECT_EQ(std::string(246, 'p'), url.path);
}

} // namespace
