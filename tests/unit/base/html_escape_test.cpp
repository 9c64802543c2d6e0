// The one HTML escaper for outside text: every special character, cuts at the end of the room.
#include "base/html_escape.h"
#include "base/text_out.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One call of html_escape: size is the room it is told of, including the terminating NUL.
struct EscapeCase {
    const char* what;
    const char* text;
    size_t size;
    const char* expected;
};

TEST(HtmlEscape, TableOfTexts) {
    // An entity is written whole or not at all. "ab<c" needs 6 characters for "ab&lt;" plus the
    // NUL, so with room for 6 it ends at "ab", while "ab<" with room for 7 fits exactly.
    const EscapeCase cases[] = {
        {"plain text stays", "MFG:Acme;MDL:X1;", 64, "MFG:Acme;MDL:X1;"},
        {"empty", "", 8, ""},
        {"every special character", "<script>&\"'", 64, "&lt;script&gt;&amp;&quot;&#39;"},
        {"entity-like text is escaped again", "&amp;", 64, "&amp;amp;"},
        {"non-ASCII and control bytes pass", "\xc3\xa9\x1b[1m", 64, "\xc3\xa9\x1b[1m"},
        {"cut before an entity that does not fit", "ab<c", 6, "ab"},
        {"an entity that fits exactly", "ab<", 7, "ab&lt;"},
        {"cut plain text", "abcdef", 4, "abc"},
        {"plain runs between entities", "ab<cd>&ef", 64, "ab&lt;cd&gt;&amp;ef"},
        {"a run cut after an entity", "a<bcdef", 8, "a&lt;bc"},
        {"room for the NUL only", "abc", 1, ""},
    };
    for (const EscapeCase& c : cases) {
        // Eight guard bytes follow the stated room; the loop below finds any write that runs past
        // it.
        std::vector<char> out(c.size + 8, '\x5a');
        EXPECT_EQ(html_escape(c.text, out.data(), c.size), out.data()) << c.what;
        EXPECT_STREQ(out.data(), c.expected) << c.what;
        for (size_t k = c.size; k < out.size(); ++k)
            ASSERT_EQ(out[k], '\x5a') << c.what << ": wrote at " << k;
    }
    // With no room at all not even the NUL may be written.
    char untouched = '\x5a';
    html_escape("<", &untouched, 0);
    EXPECT_EQ(untouched, '\x5a');
    char empty[4];
    EXPECT_STREQ(html_escape(nullptr, empty, sizeof empty), "");
}

TEST(HtmlEscape, EntityOfEachCharacter) {
    EXPECT_STREQ(html_entity('&'), "&amp;");
    EXPECT_STREQ(html_entity('<'), "&lt;");
    EXPECT_STREQ(html_entity('>'), "&gt;");
    EXPECT_STREQ(html_entity('"'), "&quot;");
    EXPECT_STREQ(html_entity('\''), "&#39;");
    // Starts at 1 to leave out the NUL. Values from 128 up turn negative where char is signed and
    // must still give no entity.
    for (int c = 1; c < 256; ++c) {
        char ch = static_cast<char>(c);
        if (ch == '&' || ch == '<' || ch == '>' || ch == '"' || ch == '\'') continue;
        EXPECT_EQ(html_entity(ch), nullptr) << c;
    }
}

// Appending to a page: a length-bounded piece, and a full page cut like TextOut::put cuts.
TEST(HtmlEscape, AppendsToATextOut) {
    char buffer[64];
    TextOut out{buffer, sizeof buffer};
    out.put("<TD>");
    // The length of 3 takes in "a<b" only, so ";rest" stays out although the text goes on.
    html_escape_put(out, "a<b;rest", 3);
    out.put("|");
    html_escape_put(out, "x\"y", 99); // stops at the NUL
    EXPECT_STREQ(buffer, "<TD>a&lt;b|x&quot;y");
    EXPECT_EQ(out.length, strlen(buffer));

    // Unlike html_escape, appending may cut inside an entity: the whole text has 11 characters,
    // and a size of 5 keeps the first 4, "a&lt". The length is therefore always the smaller of
    // size - 1 and 11.
    for (size_t size : {1u, 2u, 5u, 6u, 7u, 9u}) {
        std::vector<char> small(size + 4, '\x5a');
        TextOut cut{small.data(), size};
        cut.put("a");
        html_escape_put(cut, "<&", 2);
        cut.put("z");
        std::string whole = "a&lt;&amp;z";
        ASSERT_LT(cut.length, size);
        EXPECT_EQ(std::string(small.data(), cut.length), whole.substr(0, cut.length)) << size;
        EXPECT_EQ(cut.length, std::min(size - 1, whole.size())) << size;
        for (size_t k = size; k < small.size(); ++k)
            ASSERT_EQ(small[k], '\x5a') << size;
    }
}

} // namespace
