// Mail commands: subject words, password line, parameter lines and reply texts.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "mail/mail_command.h"
#include "mail/pop3.h"

namespace {

// Checks how mails that carry commands are read and answered. Tables of lines go through the
// parsers for the subject, the password and the parameters, and each row gives the expected
// outcome. Parameters are stored through a callback, which here records them in g_set so that a
// test can see what was set. The rest covers reply texts and the APOP login line, which is
// computed from the server's greeting.
TEST(MailSubject, CommandsPortsAndAck) {
    struct Case {
        const char* subject;
        int command;
        bool ack;
        int port;
    };
    // Ports count from 0, so "lp3" gives 2, and a subject without a port gives 0. Upper and lower
    // case are the same, and a tab or "/" parts words as a blank does. "ack" and a port may stand
    // before or after the command, and free words may follow "print", but a free word before it,
    // such as "lp9", is an error. A second "cmd:" is an error too.
    const Case cases[] = {
        {"cmd: get statuspage", MAIL_CMD_STATUS_PAGE, false, 0},
        {"CMD: GET StatusPage ack", MAIL_CMD_STATUS_PAGE, true, 0},
        {"cmd: get servicepage", MAIL_CMD_SERVICE_PAGE, false, 0},
        {"cmd: get hidden", MAIL_CMD_HIDDEN, false, 0},
        {"cmd: get parameters", MAIL_CMD_PARAMETERS, false, 0},
        {"cmd: get jobhistory", MAIL_CMD_JOB_HISTORY, false, 0},
        {"cmd: get pagecounter lp3", MAIL_CMD_PAGE_COUNTER, false, 2},
        {"cmd: set parameters", MAIL_CMD_SET_PARAMETERS, false, 0},
        {"cmd: print lp2 ack weekly report", MAIL_CMD_PRINT, true, 1},
        {"cmd: print", MAIL_CMD_PRINT, false, 0},
        {"cmd: print weekly", MAIL_CMD_PRINT, false, 0},
        {"cmd: print attachment lp8", MAIL_CMD_PRINT_ATTACHMENT, false, 7},
        {"cmd: printa\tlp4/ack", MAIL_CMD_PRINT_ATTACHMENT, true, 3},
        {"cmd: ack lp5 print", MAIL_CMD_PRINT, true, 4},
        {"cmd: zelo stream", MAIL_CMD_STREAM, false, 0},
        {"cmd: zelo streama", MAIL_CMD_STREAM_ATTACHMENT, false, 0},
        {"cmd: update ps", MAIL_CMD_UPDATE, false, 0},
        {"cmd: clean mailqueue", MAIL_CMD_CLEAN, false, 0},
        {"Re: cmd: get statuspage", MAIL_CMD_REPLY, false, 0},
        // Syntax errors: no ack for them.
        {"cmd: help ack", MAIL_CMD_SYNTAX_ERROR, false, 0},
        {"cmd: get", MAIL_CMD_SYNTAX_ERROR, false, 0},
        {"cmd: get statuspages", MAIL_CMD_SYNTAX_ERROR, false, 0},
        {"cmd:get statuspage", MAIL_CMD_SYNTAX_ERROR, false, 0},
        {"cmds: get statuspage", MAIL_CMD_SYNTAX_ERROR, false, 0},
        {"get statuspage", MAIL_CMD_SYNTAX_ERROR, false, 0},
        {"cmd: print cmd: get statuspage", MAIL_CMD_SYNTAX_ERROR, false, 0},
        {"cmd: set ps", MAIL_CMD_SYNTAX_ERROR, false, 0},
        {"cmd: print ps", MAIL_CMD_SYNTAX_ERROR, false, 0},
        {"cmd: lp9 print", MAIL_CMD_SYNTAX_ERROR, false, 0}, // "lp9" is a comment word
        {"", MAIL_CMD_SYNTAX_ERROR, false, 0},
    };
    for (const Case& c : cases) {
        MailSubject s = mail_subject_command(c.subject, strlen(c.subject));
        EXPECT_EQ(s.command, c.command) << c.subject;
        EXPECT_EQ(s.ack, c.ack) << c.subject;
        EXPECT_EQ(s.port, c.port) << c.subject;
    }
}

TEST(MailPassword, LineRules) {
    struct Case {
        const char* line;
        bool ok;
    };
    // Blanks around the password and a trailing "\r" are ignored, but the password must match in
    // full: "s3cre" and "s3cret2" both fail. Upper and lower case differ in the label as well as
    // in the password.
    const Case cases[] = {
        {"password: s3cret", true},   {"   password:s3cret \t", true},
        {"password: s3cret\r", true}, {"password: s3cre", false},
        {"password: s3cret2", false}, {"Password: s3cret", false},
        {"password: S3cret", false},  {"s3cret", false},
        {"password:", false},         {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mail_password_line(c.line, strlen(c.line), "s3cret"), c.ok) << c.line;
    // With an empty password to compare against, a line that gives one is refused.
    EXPECT_FALSE(mail_password_line("password: x", 11, ""));
}

std::map<std::string, std::string> g_set;
int record_set(const char* name, const char* value) {
    // The negative result stands for a store that refuses the name. mail_parameter_line then
    // reports 0, the same as for a line that holds no parameter.
    if (strcmp(name, "refused") == 0) return -3;
    g_set[name] = value;
    return 0;
}

TEST(MailParameters, LineRules) {
    struct Case {
        const char* line;
        int result;
        const char* name;
        const char* value;
    };
    // The result is 1 for a parameter that was set, 0 for a line passed over and -1 for the end of
    // the parameter lines. Blanks around the name and the value are cut, while the one inside
    // "Front Desk" stays. "a=b" has a name and a value, but its 3 characters are too few.
    const Case cases[] = {
        {"sys_name=Front Desk", 1, "sys_name", "Front Desk"},
        {"sys_contact = \t admin  ", 1, "sys_contact", "admin"},
        {"nf_pop3_poll=5\r", 1, "nf_pop3_poll", "5"},
        {"a=b", 0, nullptr, nullptr},           // 4 characters or fewer
        {"no value here", 0, nullptr, nullptr}, // no "="
        {"=value", 0, nullptr, nullptr},        // no name
        {"refused=1", 0, nullptr, nullptr},     // the store refuses it
        {"-- ", -1, nullptr, nullptr},          // a signature or boundary ends the lines
        {".end", -1, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // Emptied for each line, so that a value left by an earlier case cannot hide a wrong
        // result.
        g_set.clear();
        EXPECT_EQ(mail_parameter_line(c.line, strlen(c.line), record_set), c.result) << c.line;
        if (c.name)
            EXPECT_EQ(g_set[c.name], c.value) << c.line;
        else
            EXPECT_TRUE(g_set.empty()) << c.line;
    }
}

TEST(MailTexts, SizeAndFirmwareReplies) {
    char text[1024];
    int n = mail_size_text(text, sizeof text, 5000, 2048);
    // The string is made from the returned count, so a count that included the terminator would
    // fail here.
    EXPECT_EQ(std::string(text, static_cast<size_t>(n)),
              "\r\nMail size of 5000bytes exceeded your limit of 2048bytes!\r\n"
              "Mail has been deleted.\r\n");
    n = mail_firmware_text(text, sizeof text, 0);
    EXPECT_EQ(std::string(text, static_cast<size_t>(n)),
              "\r\n  Your firmware update is successfully done.\r\n");
    // The code is printed as four hex digits: 101 is 0x65 and appears as 0x0065.
    mail_firmware_text(text, sizeof text, 101);
    EXPECT_NE(strstr(text, "  Error code   :0x0065\r\n"), nullptr);
    EXPECT_NE(strstr(text, "no firmware file found within your mail. Probably wrong MIME type."),
              nullptr);
    EXPECT_EQ(strncmp(MAIL_HELP_TEXT, "\r\n The command in the subject line seems", 40), 0);
    // Pins the exact length of the help text, so a change to its wording needs a new number here.
    EXPECT_EQ(strlen(MAIL_HELP_TEXT), 2079u);
}

TEST(Pop3Apop, DigestOfTheExampleGreeting) {
    char line[128];
    // The digest is the MD5 of the greeting's part in angle brackets, brackets included, followed
    // directly by the password.
    ASSERT_TRUE(pop3_apop_command("+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>",
                                  "mrose", "tanstaaf", line, sizeof line));
    EXPECT_STREQ(line, "APOP mrose c4c9334bac560ecc979e58001b3e22fb\r\n");
    // Without a part in angle brackets there is nothing to compute the digest from, so no command
    // is made. The 5 characters of "<a@b>" below are too short to be accepted.
    EXPECT_FALSE(pop3_apop_command("+OK ready", "u", "p", line, sizeof line));
    EXPECT_FALSE(pop3_apop_command("+OK ready <a@b>", "u", "p", line, sizeof line)); // < 8
}

} // namespace
