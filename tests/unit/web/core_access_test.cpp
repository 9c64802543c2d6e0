// The access decision of the web server core, Basic credentials and the same-site test of
// the pages that change the device's state.
#include <gtest/gtest.h>

#include <cstring>

#include "params/params.h"
#include "web/http_connection.h"
#include "web/http_server.h"
#include "web/page_table.h"
#include "web/request_site.h"
#include "web/web_helpers.h"

namespace {

TEST(CoreAccess, LevelPasswordAccessControlAndCredential) {
    // {level, password set, access control, auth ok} -> allowed
    struct Case {
        int level;
        bool password, control, auth, allowed;
    };
    const Case cases[] = {
        {0, true, true, false, true},   {0, false, false, false, true},
        {1, false, true, false, true},  {1, true, false, false, true},
        {1, true, true, false, false},  {1, true, true, true, true},
        {2, false, true, false, true},  {2, false, false, false, true},
        {2, true, false, false, false}, {2, true, true, false, false},
        {2, true, false, true, true},   {2, true, true, true, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.allowed, http_access_allowed(c.level, c.password, c.control, c.auth))
            << c.level << c.password << c.control << c.auth;
}

TEST(CoreAccess, PageLevels) {
    page_table_init();
    struct Case {
        int id, level;
    };
    const Case cases[] = {{PAGE_INDEX, 0},
                          {PAGE_EMPTY_NAME, 1},
                          {PAGE_FAVICON, 0},
                          {PAGE_MANUALS, 1},
                          {PAGE_COPYRIGHT, 0},
                          {PAGE_CGI_POP3NOW, 1}, // the level of the mail settings it shows
                          {101, 1},
                          {PAGE_CGI_RESTART, 2},
                          {PAGE_CGI_DEFAULT, 2},
                          {PAGE_CGI_CONFIGURE, 2},
                          {PAGE_INFO_FILE, 2},
                          {PAGE_PRINTER_FIRST, 0},
                          {PAGE_IPP_LAST, 0},
                          {PAGE_NOT_FOUND, 0},
                          {34, 2},
                          {91, 2},
                          {107, 2},
                          {PAGE_STATUS_GENERAL, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(c.level, page_access_level(c.id)) << c.id;
}

TEST(CoreAccess, BasicCredentials) {
    struct Case {
        const char* credential; // Base64 of the text in the comment
        const char* password;
        int ok;
    };
    const Case cases[] = {
        {"YWRtaW46c2VjcmV0", "secret", 1},     // admin:secret
        {"b3RoZXI6c2VjcmV0", "secret", 1},     // other:secret (the user is not looked at)
        {"OnNlY3JldA==", "secret", 1},         // :secret (empty user)
        {"c2VjcmV0", "secret", 1},             // secret (no ':': compared whole)
        {"YWRtaW46c2VjcmV0eA==", "secret", 0}, // admin:secretx
        {"YWRtaW46c2VjcmU=", "secret", 0},     // admin:secre
        {"YWRtaW46d3Jvbmc=", "secret", 0},     // admin:wrong
        {"YTpiOmM=", "b:c", 1},                // a:b:c: the text after the FIRST ':'
        {"", "secret", 0},
        {"!!!!", "secret", 0}, // not Base64: decodes to nothing
        {"YWRtaW46", "", 1},   // admin: with an empty password
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.ok, basic_credential_matches(c.credential, c.password)) << c.credential;
}

TEST(CoreAccess, ConnectionChecksAgainstDevicePassword) {
    static char password[] = "secret";
    char* before = g_params.passwd;
    g_params.passwd = password;
    HttpConnection connection;
    EXPECT_EQ(1, connection.check_credential("YWRtaW46c2VjcmV0"));
    EXPECT_EQ(0, connection.check_credential("YWRtaW46d3Jvbmc="));
    g_params.passwd = before;
}

TEST(CoreAccess, OriginOrRefererAgainstTheHostAndPortOfTheRequest) {
    const char* own[] = {"192.0.2.1", "printserver", nullptr};
    struct Case {
        const char* value;
        const char* host; // the Host header; "" none
        int port;         // the port the connection reached
        bool tls;
        bool same;
    };
    const Case cases[] = {
        {"", "", 80, false, true}, // not given
        {"http://192.0.2.1", "192.0.2.1", 80, false, true},
        {"http://192.0.2.1/config/general.html", "192.0.2.1:80", 80, false, true},
        {"http://192.0.2.1:8080/status/general.html", "192.0.2.1:8080", 8080, false, true},
        {"https://PrintServer/config/general.html", "printserver", 443, true, true},
        {"http://printer.example.com/x", "printer.example.com", 80, false, true},
        // Another port of the same host is another site.
        {"http://192.0.2.1:8080/status/general.html", "192.0.2.1", 80, false, false},
        {"http://192.0.2.1/", "192.0.2.1:8080", 8080, false, false},
        {"https://192.0.2.1/", "192.0.2.1", 80, false, false},
        {"http://192.0.2.3:8000/evil.html", "192.0.2.1", 80, false, false},
        {"http://evil.example", "192.0.2.1", 80, false, false},
        {"http://192.0.2.1.evil.example/", "192.0.2.1", 80, false, false},
        {"http://192.0.2.1@evil.example/", "192.0.2.1", 80, false, false},
        {"null", "192.0.2.1", 80, false, false},
        {"192.0.2.1", "192.0.2.1", 80, false, false},
        {"http://[2001:db8::1]/", "192.0.2.1", 80, false, false},
        {"http://[2001:db8::1]:8080/", "[2001:db8::1]:8080", 8080, false, true},
        {"http://192.0.2.1:x/", "192.0.2.1", 80, false, false},
        // Without a Host header: the device's own names and the port reached.
        {"http://printserver/", "", 80, false, true},
        {"http://192.0.2.1:8080/", "", 8080, false, true},
        {"http://192.0.2.1:8080/", "", 80, false, false},
        {"http://evil.example/", "", 80, false, false},
    };
    for (const Case& c : cases) {
        RequestTarget target{c.host, own, c.port, c.tls};
        EXPECT_EQ(c.same, http_same_origin(c.value, target)) << c.value << " to " << c.host;
    }
}

TEST(CoreAccess, BrowserRequestsMustShowWhereTheyCameFrom) {
    struct Case {
        const char* fetch_site;
        const char* origin;
        const char* referer;
        bool browser;
        bool allowed;
    };
    const Case cases[] = {
        {"", "", "", false, true}, // curl, scripts
        {"", "", "", true, false}, // a browser following a link that sends no referrer
        {"", "", "http://192.0.2.1/config/general_en.html", true, true},
        {"", "http://192.0.2.1", "", true, true},
        {"same-origin", "", "", true, true},
        {"none", "", "", true, true}, // typed into the address bar (HTTPS)
        {"cross-site", "", "", true, false},
        {"same-site", "", "", true, false},
        {"cross-site", "", "", false, false},
        {"same-origin", "", "http://192.0.2.3/", true, false},
        {"", "http://192.0.2.1:81", "", false, false},
        {"", "", "http://evil.example/", false, false},
    };
    for (const Case& k : cases) {
        HttpConnection c;
        c.reset();
        strcpy(c.host, "192.0.2.1");
        strcpy(c.fetch_site, k.fetch_site);
        strcpy(c.origin, k.origin);
        strcpy(c.referer, k.referer);
        c.from_browser = k.browser;
        EXPECT_EQ(k.allowed, request_is_same_site(c))
            << k.fetch_site << "|" << k.origin << "|" << k.referer << "|" << k.browser;
        // The pages that only show files refuse what the headers mark as another site's.
        bool silent = !k.fetch_site[0] && !k.origin[0] && !k.referer[0];
        EXPECT_EQ(!k.allowed && !silent, request_marked_cross_site(c))
            << k.fetch_site << "|" << k.origin << "|" << k.referer << "|" << k.browser;
    }
}

TEST(CoreAccess, InfoFileAllowList) {
    EXPECT_TRUE(info_file_allowed("/var/resolv.conf"));
    EXPECT_FALSE(info_file_allowed("/etc/params.dat"));
    EXPECT_FALSE(info_file_allowed("/var/../etc/params.dat"));
    EXPECT_FALSE(info_file_allowed("/etc/certs/server.key"));
    EXPECT_FALSE(info_file_allowed("var/resolv.conf"));
}

} // namespace
