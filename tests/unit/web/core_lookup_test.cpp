// Page lookup of the web server core: the request path to page id, name and language.
#include <gtest/gtest.h>

#include <cstring>

#include "codecs/http_names.h"
#include "ui/ui.h"
#include "web/http_connection.h"
#include "web/http_server.h"
#include "web/page_table.h"

namespace {

// These tests follow a request path to its page. on_request_uri() leaves the page id, the name,
// the language and the suffix flag in the connection, while strip_language_suffix() and
// page_lookup() are also tried on their own. The name, page and language tables have to be set up
// before a lookup, so the fixture does this ahead of every test.
class CoreLookup : public ::testing::Test {
  protected:
    void SetUp() override {
        http_names_init();
        page_table_init();
        language_init(); // English: the current language without a suffix
        connection.reset();
    }
    HttpConnection connection;
};

TEST_F(CoreLookup, PathsGivePageIdNameAndSuffix) {
    struct Case {
        const char* path;
        int id;
        const char* name;
        const char* language;
        int suffix;
    };
    // Lookup ignores case but the name keeps the spelling of the request. With a suffix the name
    // is rewritten: "status/general_fr.htm" loses "_fr" and ends in ".html", which is why it is
    // found.
    const Case cases[] = {
        {"", PAGE_INDEX, "", "en", 0},
        {"index.html", PAGE_INDEX, "index.html", "en", 0},
        {"STATUS/General.HTML", PAGE_STATUS_GENERAL, "STATUS/General.HTML", "en", 0},
        {"status/general_de.html", PAGE_STATUS_GENERAL, "status/general.html", "de", 1},
        {"status/general_fr.htm", PAGE_STATUS_GENERAL, "status/general.html", "fr", 1},
        {"printer/lp3", PAGE_PRINTER_FIRST + 2, "printer/lp3", "en", 0},
        {"cgibin/restart", PAGE_CGI_RESTART, "cgibin/restart", "en", 0},
        {"info/file", PAGE_INFO_FILE, "info/file", "en", 0},
        {"ipp/print", PAGE_IPP_LAST, "ipp/print", "en", 0},
        // Only the suffix: the empty name that is found is the later one, id 4.
        {"_de", PAGE_EMPTY_NAME, "", "de", 1},
        {"no/such_de.html", PAGE_NOT_FOUND, "no/such.html", "de", 1},
        {"no/such/page", PAGE_NOT_FOUND, "no/such/page", "en", 0},
        {"x/hp/jetdirect/y", PAGE_INDEX, "", "en", 0},
        {"peripheral2/x", PAGE_NOT_FOUND, "peripheral2/x", "en", 0},
    };
    for (const Case& c : cases) {
        // Language and suffix flag of the previous row would otherwise still stand in the
        // connection.
        connection.reset();
        // The call returns 1 for unknown paths too; a miss shows only in page_id.
        EXPECT_EQ(1, connection.on_request_uri(HTTP_GET, c.path)) << c.path;
        EXPECT_EQ(c.id, connection.page_id) << c.path;
        EXPECT_STREQ(c.name, connection.page_name) << c.path;
        EXPECT_STREQ(c.language, connection.language) << c.path;
        EXPECT_EQ(c.suffix, connection.has_suffix) << c.path;
    }
}

TEST_F(CoreLookup, LongPathIsCutToSixtyThreeCharacters) {
    std::string path(200, 'a');
    connection.on_request_uri(HTTP_GET, path.c_str());
    EXPECT_EQ(PAGE_NOT_FOUND, connection.page_id);
    EXPECT_EQ(63u, strlen(connection.page_name));
}

TEST_F(CoreLookup, LanguageSuffixCases) {
    struct Case {
        const char* path;
        int found;
        const char* after;
        const char* language;
    };
    // What follows the two letters is replaced by ".html", so "general_jp.txt" becomes
    // "general.html", while "links_es" has nothing after them and gets no ending. "_deu" is no
    // suffix because a third letter follows.
    const Case cases[] = {
        {"config/general_de.html", 1, "config/general.html", "de"},
        {"config/general_jp.txt", 1, "config/general.html", "jp"},
        {"links_es", 1, "links", "es"},
        {"a_b/c_de.html", 1, "a_b/c.html", "de"}, // '_b/' is no suffix
        {"a_xy.z_de.html", 1, "a.html", "xy"},    // the first match wins, code unchecked
        {"config/lprinter1.html", 0, "config/lprinter1.html", nullptr},
        {"logo_de", 1, "logo", "de"},
        {"logo_deu", 0, "logo_deu", nullptr},
        {"_", 0, "_", nullptr},
    };
    for (const Case& c : cases) {
        char path[64];
        strcpy(path, c.path);
        EXPECT_EQ(c.found, strip_language_suffix(connection, path)) << c.path;
        EXPECT_STREQ(c.after, path) << c.path;
        // Without a suffix the connection gets the current language, which is the one
        // language_init() set.
        EXPECT_STREQ(c.language ? c.language : language_code(), connection.language) << c.path;
    }
}

TEST_F(CoreLookup, AnyIdOutsideTheTableIsNotFound) {
    // The plain lookup wants the full name apart from case; it does not turn ".htm" into ".html".
    EXPECT_EQ(PAGE_NOT_FOUND, page_lookup("index.htm"));
    EXPECT_EQ(PAGE_NOT_FOUND, page_lookup("index.html/"));
    EXPECT_EQ(PAGE_INDEX, page_lookup("INDEX.HTML"));
}

} // namespace
