// The HTTP name tables: hashing, every id and text, case-blind lookup, unknown names.
#include <gtest/gtest.h>

#include <string>

#include "codecs/http_names.h"

namespace {

// Lookups and texts need the filled tables; the plain hash test below needs none and does without
// this fixture.
class HttpNames : public ::testing::Test {
  protected:
    void SetUp() override { http_names_init(); }
};

// The hash is a plain sum, so the order of letters does not matter: "GET" and "TEG" collide, and a
// lookup has to compare the text too.
TEST(StrHashNocase, SumsLowerCasedBytesAndGivesLength) {
    struct Case {
        const char* text;
        int32_t hash;
        int32_t length;
    };
    const Case cases[] = {
        {"", 0, 0},
        {"a", 'a', 1},
        {"A", 'a', 1},
        {"GeT", 'g' + 'e' + 't', 3},
        {"\xff\xff", 2 * 255, 2}, // bytes count unsigned
    };
    for (const Case& c : cases) {
        // Preset to -1 so that the empty text must really store its 0.
        int32_t length = -1;
        EXPECT_EQ(c.hash, str_hash_nocase(c.text, &length)) << c.text;
        EXPECT_EQ(c.length, length) << c.text;
    }
    // The length is optional; null means the caller wants just the hash.
    EXPECT_EQ(str_hash_nocase("x", nullptr), 'x');
}

// Spot checks of fixed ids, because other code and tests use them as plain numbers: Content-Length
// has to stay 36. The loop at the end covers 0 to 57 and would catch two names that share an id or
// a text that was never registered.
TEST_F(HttpNames, EveryNameHasItsIdAndText) {
    struct Row {
        int id;
        const char* name;
    };
    const Row rows[] = {
        {0, "GET"},
        {1, "POST"},
        {2, "OPTIONS"},
        {3, "Cache-Control"},
        {8, "Transfer-Encoding"},
        {9, "Upgrade"},
        {16, "Authorization"},
        {28, "Referer"},
        {29, "TE"},
        {31, "Origin"},
        {33, "Access-Control-Allow-Origin"},
        {36, "Content-Length"},
        {40, "Content-Type"},
        {52, "WWW-Authenticate"},
        {53, "QEV-User"},
        {54, "QEV-Jobname"},
        {55, "QEV-Machine"},
        {56, "QEV-Printer"},
        {57, "QEV-Pages"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.id, http_name_lookup(r.name)) << r.name;
        EXPECT_STREQ(r.name, http_name_text(r.id));
    }
    // Every registered id round-trips through its own text.
    for (int id = 0; id <= 57; id++)
        EXPECT_EQ(id, http_name_lookup(http_name_text(id))) << id;
}

// A name one letter short, "Content-Lengt", must not match, so a common beginning is not enough.
// HEAD and PUT are unknown as well, since GET, POST and OPTIONS are the methods found in the
// table.
TEST_F(HttpNames, LookupIgnoresCaseButNotLength) {
    EXPECT_EQ(36, http_name_lookup("content-length"));
    EXPECT_EQ(36, http_name_lookup("CONTENT-LENGTH"));
    EXPECT_EQ(HTTP_UNKNOWN_NAME, http_name_lookup("Content-Lengt"));
    EXPECT_EQ(HTTP_UNKNOWN_NAME, http_name_lookup("HEAD"));
    EXPECT_EQ(HTTP_UNKNOWN_NAME, http_name_lookup("PUT"));
    EXPECT_EQ(HTTP_UNKNOWN_NAME, http_name_lookup(""));
    // Same letters, same hash, other text: the chain is walked to the end.
    EXPECT_EQ(HTTP_UNKNOWN_NAME, http_name_lookup("TEG"));
    // Ids outside 0 to 57 give an empty text and not null, so a caller can print the result
    // without a check.
    EXPECT_STREQ("", http_name_text(58));
    EXPECT_STREQ("", http_name_text(59));
    EXPECT_STREQ("", http_name_text(-1));
}

TEST_F(HttpNames, TokensAndStatusLines) {
    // The position in the list is the token's id, so inserting or moving an entry here changes the
    // expected ids.
    const char* tokens[] = {
        "keep-alive", "close",           "upgrade",  "multipart", "multipart/form-data",
        "text/html",  "application/ipp", "no-cache", "chunked",   "Basic",
        "Digest",     "TLS/1.0",         "TLS/1.1",  "TLS/1.2",   "SSL/3.0",
        "SSL/2.0"};
    for (int id = 0; id < 16; id++) {
        EXPECT_EQ(id, http_token_lookup(&g_http_tokens, tokens[id])) << tokens[id];
        EXPECT_STREQ(tokens[id], http_token_text(id));
    }
    EXPECT_EQ(8, http_token_lookup(&g_http_tokens, "CHUNKED"));
    // Tokens report a miss as -1, unlike names, which have an id of their own for the unknown.
    EXPECT_EQ(-1, http_token_lookup(&g_http_tokens, "image/png"));
    EXPECT_STREQ("", http_token_text(16));

    // Indexed by the status id, not by the HTTP code: 2 stands for "200 OK", and 100 is simply out
    // of range.
    const char* status[] = {
        "100 Continue",        "101 Switching Protocols", "200 OK",
        "400 Bad Request",     "401 Unauthorized",        "403 Forbidden",
        "404 Not Found",       "405 Method Not Allowed",  "500 Internal Server Error",
        "501 Not Implemented", "503 Service Unavailable", "505 HTTP Version Not Supported"};
    for (int i = 0; i < 12; i++)
        EXPECT_STREQ(status[i], http_status_text(i));
    EXPECT_STREQ("", http_status_text(12));
    EXPECT_STREQ("", http_status_text(100));
}

// Token ids end at 15 and status ids at 11. Registering 16, 40 or status 12 must leave no entry
// behind, or a lookup would return an id that has no text.
TEST_F(HttpNames, IdsWithoutASlotAreIgnored) {
    http_token_register("bogus", 16);
    http_token_register("bogus2", 40);
    http_status_register("999 Nope", 12);
    EXPECT_EQ(-1, http_token_lookup(&g_http_tokens, "bogus"));
    EXPECT_EQ(-1, http_token_lookup(&g_http_tokens, "bogus2"));
    EXPECT_EQ(-1, http_table_lookup(&g_http_status, "999 Nope"));
}

} // namespace
