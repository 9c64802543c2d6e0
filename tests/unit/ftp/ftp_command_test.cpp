// The FTP command parser, the PORT and EPRT arguments and the small value checks.
#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "ftp/ftp_command.h"

namespace {

// Feeds literal text to the command parser and the small checks and compares what comes back with
// known answers. LINES, PORTS and EPRTS keep inputs beside expected outputs, and one test walks
// each table. Outputs are declared afresh for each row, so no row depends on the one before it.
struct LineCase {
    const char* line;
    const char* verb;
    const char* arg1;
    const char* arg2;
    // Stops at 2 however many words follow: "SITE HELP IDLE extra words" gives 2, and the surplus
    // shows up only in rest.
    int count;
    const char* rest;
};

// Verbs keep their case and a tab separates words as a blank does. The control character row is
// split into two literals because "\x01b" would be read as the single escape 0x1B.
const LineCase LINES[] = {
    {"USER anonymous", "USER", "anonymous", "", 1, "anonymous"},
    {"  NOOP  ", "NOOP", "", "", 0, ""},
    {"SITE IDLE 600", "SITE", "IDLE", "600", 2, "IDLE 600"},
    {"SITE HELP IDLE extra words", "SITE", "HELP", "IDLE", 2, "HELP IDLE extra words"},
    {"PASS secret with blanks", "PASS", "secret", "with", 2, "secret with blanks"},
    {"PORT 192 0 2 2 4 1", "PORT", "192", "0", 2, "192 0 2 2 4 1"},
    {"stor\tlp1", "stor", "lp1", "", 1, "lp1"},
    {"", "", "", "", 0, ""},
    {"RETR a\x01"
     "b",
     "RETR", "ab", "", 1, "ab"}, // control characters dropped
};

TEST(FtpCommand, SplitsVerbAndArguments) {
    for (const LineCase& c : LINES) {
        FtpCommand cmd;
        ftp_parse_command(c.line, strlen(c.line), &cmd);
        EXPECT_STREQ(cmd.verb, c.verb) << c.line;
        EXPECT_STREQ(cmd.arg1, c.arg1) << c.line;
        EXPECT_STREQ(cmd.arg2, c.arg2) << c.line;
        EXPECT_EQ(cmd.count, c.count) << c.line;
        EXPECT_STREQ(cmd.rest, c.rest) << c.line;
    }
}

TEST(FtpCommand, LongWordsAreCut) {
    // Both words must be longer than the limit for the cut to show, so this holds only while
    // FTP_WORD_MAX is at most 300.
    std::string line = "STOR " + std::string(600, 'x') + " " + std::string(300, 'y');
    FtpCommand cmd;
    ftp_parse_command(line.data(), line.size(), &cmd);
    EXPECT_EQ(strlen(cmd.arg1), FTP_WORD_MAX);
    EXPECT_EQ(strlen(cmd.arg2), FTP_WORD_MAX);
    EXPECT_EQ(cmd.count, 2);
}

struct PortCase {
    const char* text;
    bool ok;
    const char* host;
    uint16_t port;
};

// The last two numbers are the high and low byte of the port: 4,1 is 4 * 256 + 1 = 1025.
const PortCase PORTS[] = {
    {"192,0,2,2,4,1", true, "192.0.2.2", 1025},
    {"192 0 2 2 255 255", true, "192.0.2.2", 65535},
    {"10,0,0,1,0,21", true, "10.0.0.1", 21},
    {"192,0,2,2,4", false, "", 0},
    {"192,0,2,256,4,1", false, "", 0},
    {"192,0,2,2,4,1,7", false, "", 0},
    {"a,b,c,d,e,f", false, "", 0},
    {"", false, "", 0},
};

TEST(FtpCommand, PortArgument) {
    for (const PortCase& c : PORTS) {
        uint32_t addr = 0;
        uint16_t port = 0;
        EXPECT_EQ(ftp_parse_port(c.text, &addr, &port), c.ok) << c.text;
        if (!c.ok) continue;
        char text[INET_ADDRSTRLEN];
        // The address comes back in network byte order, which inet_ntop expects, but the port is
        // in host order and is compared without ntohs.
        inet_ntop(AF_INET, &addr, text, sizeof text);
        EXPECT_STREQ(text, c.host);
        EXPECT_EQ(port, c.port);
    }
}

struct EprtCase {
    const char* text;
    int result;
    int family;
    uint16_t port;
};

// The first character sets the delimiter, so "!" serves as well as "|", and the closing one is
// required. An unknown protocol number has its own result, while an address that doesn't fit its
// protocol is malformed.
const EprtCase EPRTS[] = {
    {"|1|192.0.2.2|6446|", EPRT_OK, AF_INET, 6446},
    {"|2|2001:db8::1|5282|", EPRT_OK, AF_INET6, 5282},
    {"!1!192.0.2.2!21!", EPRT_OK, AF_INET, 21},
    {"|3|192.0.2.2|6446|", EPRT_PROTOCOL, 0, 0},
    {"|1|192.0.2.2|6446", EPRT_MALFORMED, 0, 0},
    {"|1|192.0.2|6446|", EPRT_MALFORMED, 0, 0},
    {"|1|192.0.2.2|70000|", EPRT_MALFORMED, 0, 0},
    {"|1|2001:db8::1|1|", EPRT_MALFORMED, 0, 0},
    {"", EPRT_MALFORMED, 0, 0},
};

TEST(FtpCommand, EprtArgument) {
    for (const EprtCase& c : EPRTS) {
        sockaddr_storage a{};
        EXPECT_EQ(ftp_parse_eprt(c.text, &a), c.result) << c.text;
        if (c.result != EPRT_OK) continue;
        EXPECT_EQ(a.ss_family, c.family) << c.text;
        // The port sits in a family-specific structure, so the expected family picks the cast.
        uint16_t port = c.family == AF_INET ? reinterpret_cast<sockaddr_in&>(a).sin_port
                                            : reinterpret_cast<sockaddr_in6&>(a).sin6_port;
        EXPECT_EQ(ntohs(port), c.port) << c.text;
    }
}

TEST(FtpCommand, IdleLimits) {
    EXPECT_EQ(ftp_idle_seconds("30"), 30);
    EXPECT_EQ(ftp_idle_seconds("5400"), 5400);
    EXPECT_EQ(ftp_idle_seconds("600"), 600);
    EXPECT_EQ(ftp_idle_seconds("20"), -1);
    EXPECT_EQ(ftp_idle_seconds("5401"), -1);
    EXPECT_EQ(ftp_idle_seconds("60x"), -1);
    // Twenty digits exceed even 64 bits; the value must be refused, not wrapped into the range 30
    // to 5400.
    EXPECT_EQ(ftp_idle_seconds("99999999999999999999"), -1);
}

TEST(FtpCommand, StatusPagePort) {
    // A digit from 1 to 8 maps to a port counted from 0, so STP8 gives 7. STP9, STPx and a bare
    // STP give 0, but STP0 gives -1.
    const std::pair<const char*, int> cases[] = {{"STP1", 0},  {"STP8", 7}, {"STP9", 0},
                                                 {"STP0", -1}, {"STP", 0},  {"STPx", 0}};
    for (auto [word, port] : cases)
        EXPECT_EQ(ftp_stp_port(word), port) << word;
}

TEST(FtpCommand, PasswordComparison) {
    EXPECT_TRUE(ftp_password_matches("secret", "secret"));
    EXPECT_FALSE(ftp_password_matches("secreT", "secret"));
    EXPECT_FALSE(ftp_password_matches("secret1", "secret"));
    EXPECT_FALSE(ftp_password_matches("secre", "secret"));
    EXPECT_FALSE(ftp_password_matches("", "secret"));
    // Equality alone is not enough: two empty strings must not match.
    EXPECT_FALSE(ftp_password_matches("", ""));
}

} // namespace
