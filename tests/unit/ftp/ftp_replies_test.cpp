// The reply table: exact texts, arguments inserted literally, parameter-file lines.
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "ftp/ftp_replies.h"
#include "ftp/ftp_scripts.h"
#include "ftp/ftp_session.h"
#include "ftp/ftp_virtual.h"

namespace {

// Formats replies by id and compares them byte for byte, line ends included, then checks the
// parameter-line splitter, the virtual file names and the stored scripts. The reply tests go
// through this helper, except the one that needs a tiny buffer. The string is built from the
// returned length, so a wrong length fails the comparison even when the text in the buffer is
// right.
std::string reply(int id, std::initializer_list<const char*> args = {}) {
    char out[1024];
    size_t n = ftp_reply_format(out, sizeof out, id, args);
    return std::string(out, n);
}

TEST(FtpReplies, Texts) {
    // Arguments fill the gaps in the order given. FR_LOGIN_FIRST has no blank of its own before
    // the insert, so " and PATH" brings one along and an empty argument leaves "USER." intact.
    const std::pair<std::string, std::string> cases[] = {
        {reply(FR_READY, {"PS-1"}), "220 PS-1 FTP server ready.\r\n"},
        {reply(FR_LOGIN_FIRST, {" and PATH"}), "530 Please login with USER and PATH.\r\n"},
        {reply(FR_LOGIN_FIRST, {""}), "530 Please login with USER.\r\n"},
        {reply(FR_OPENING_DATA, {"Binary", "lp1", "192.0.2.2", "40001"}),
         "150 Binary data connection for lp1 (192.0.2.2,40001).\r\n"},
        {reply(FR_IDLE_RANGE, {"30", "5400"}),
         "501 Maximum idle time must be between 30 and 5400 seconds.\r\n"},
        {reply(FR_PASSIVE, {"192", "0", "2", "1", "156", "64"}),
         "227 Entering passive mode (192,0,2,1,156,64).\r\n"},
        {reply(FR_EXTENDED_PASSIVE, {"40000"}),
         "229 Entering extended passive mode(|||40000|).\r\n"},
        {reply(FR_SYNTAX, {"SITE", "IDLE", "maximum-idle-time"}),
         "214 Syntax: SITE IDLE [<sp> maximum-idle-time].\r\n"},
        {reply(FR_FLASH_ERROR, {"9"}), "451 Flash programming error. Error Code 9.\r\n"},
        {reply(FR_INVALID_DOWNLOAD), "550 Invalid download file.\r\n"},
        {reply(FR_DOWNLOAD_FAILED), "451 Download failed, please quit.\r\n"},
        {reply(FR_PWD), "257 \"/\" is current directory.\r\n"},
        {reply(FR_INSECURE, {"PBSZ"}), "503 PBSZ not allowed on insecure control connection\r\n"},
        {reply(FR_SYSTEM), "215 UNIX Type: L8\r\n"},
    };
    for (const auto& [got, want] : cases)
        EXPECT_EQ(got, want);
}

TEST(FtpReplies, ArgumentsAreNeverFormats) {
    EXPECT_EQ(reply(FR_NOT_UNDERSTOOD, {"%s%n%d"}), "500 '%s%n%d': command not understood.\r\n");
    // CR and LF are dropped from the argument, so "a\r\n230 x" becomes "a230 x" and can't begin a
    // second reply line.
    EXPECT_EQ(reply(FR_NO_SUCH_FILE, {"a\r\n230 x"}), "550 a230 x: No such file or directory.\r\n");
    EXPECT_EQ(reply(FR_TYPE_SET), "200 Type set to .\r\n"); // a missing argument stays empty
}

TEST(FtpReplies, HelpListsEndWithTheSupportLine) {
    std::string help = reply(FR_HELP);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // "214-" opens a multi-line reply and "214 " with a blank marks its last line.
    EXPECT_EQ(help.rfind("214-The following commands are recognized.\r\n", 0), 0u);
    EXPECT_NE(help.find("    PASV  PORT  PWD   RETR  SITE  STOR  STRU  TYPE  QUIT  USE.\r\n"),
              std::string::npos);
    std::string closing =
        std::string("214 Direct comments and bugs to ") + FTP_SUPPORT_ADDRESS + ".\r\n";
    EXPECT_EQ(help.substr(help.size() - closing.size()), closing);
    std::string site = reply(FR_SITE_HELP);
    EXPECT_EQ(site, "214-The following SITE commands are recognized.\r\n    HELP  RESET  IDLE  "
                    "STP.\r\n" +
                        closing);
}

TEST(FtpReplies, CutAtTheBuffer) {
    char out[8];
    size_t n = ftp_reply_format(out, sizeof out, FR_GOODBYE, {});
    // Eight bytes hold seven characters and the terminator. The result counts what was written,
    // not the full length as snprintf would.
    EXPECT_EQ(n, 7u);
    EXPECT_STREQ(out, "221 Goo");
}

struct ParamLine {
    const char* line;
    bool used;
    const char* name;
    const char* value;
};

TEST(FtpParameterFile, Lines) {
    // The split is at the first "=", so "Lab 7 = east" stays whole, and blanks around name and
    // value are trimmed. A name without "=" is used with an empty value; a comment, a blank line
    // or a missing name is not used.
    const ParamLine cases[] = {
        {"ip_addr = 192.0.2.9", true, "ip_addr", "192.0.2.9"},
        {"  sys_location=Lab 7 = east  ", true, "sys_location", "Lab 7 = east"},
        {"bonjour", true, "bonjour", ""},
        {"# comment = x", false, "#", ""},
        {"   ", false, "", ""},
        {" = value", false, "", "value"},
    };
    for (const ParamLine& c : cases) {
        char line[128];
        // The pointers are read after the call, so the copy has to outlive the checks below.
        // strcpy doesn't check the length: each case must stay under 128 characters.
        strcpy(line, c.line);
        char *name, *value;
        EXPECT_EQ(ftp_param_line(line, &name, &value), c.used) << c.line;
        // For a line that is not used, the name and value in the table are not compared.
        if (c.used) {
            EXPECT_STREQ(name, c.name);
            EXPECT_STREQ(value, c.value);
        }
    }
}

TEST(FtpVirtualFiles, NamesRetrievable) {
    // Names must match exactly: a capital letter or a leading slash is enough to refuse one.
    const std::pair<const char*, int> cases[] = {
        {"parameters", 1},   {"hidden", 1}, {"imgfile", 1},     {"netstat", 1},
        {"printerports", 1}, {"aix.sh", 1}, {"binfile", 1},     {"lpn (n=1,..,8)", 0},
        {"Parameters", 0},   {"lp1", 0},    {"/parameters", 0}, {"", 0},
    };
    for (auto [name, want] : cases)
        EXPECT_EQ(ftp_is_virtual_file(name), want) << name;
}

TEST(FtpVirtualFiles, ScriptsAreStoredWithTheirSizes) {
    const char* names[] = {"aix.sh", "bsd.sh", "sys5.sh"};
    for (int i = 0; i < 3; ++i) {
        const char* name = names[i];
        // Scripts are matched by index, so names must follow the order of g_ftp_scripts.
        const FtpScript& f = g_ftp_scripts[i];
        EXPECT_STREQ(f.name, name);
        EXPECT_EQ(ftp_is_virtual_file(name), 1);
        // An assertion that stops the test here keeps a negative size from reaching the cast to
        // size_t, where it would become a huge length.
        ASSERT_GT(f.size, 1000);
        std::string text(reinterpret_cast<const char*>(f.data), static_cast<size_t>(f.size));
        EXPECT_EQ(text.rfind("#!/bin/sh\n", 0), 0u) << name;
        // The stored text still carries the _HOST_ marker rather than a host name.
        EXPECT_NE(text.find("HOST=_HOST_"), std::string::npos) << name;
        EXPECT_NE(text.find("mktemp"), std::string::npos) << name;
        EXPECT_NE(text.find("226 Transfer complete."), std::string::npos) << name;
    }
}

} // namespace
