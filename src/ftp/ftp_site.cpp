// SITE commands: help, factory reset on quit, the idle limit and printing the status page.
#include <cstdio>
#include <cstring>

#include "ftp/ftp_replies.h"
#include "ftp/ftp_session.h"
#include "pages/printer_pages.h"
#include "runtime/system.h"

namespace {

// Carries out the SITE subcommands, chosen by the first parameter in ftp_cmd_site. IDLE changes
// the session's time limit at once, RESET only records an action for the session's end, and STP
// starts a separate task that prints the status page.
constexpr int STATUS_PAGE_TASK_STACK = 2048;

void site_idle(FtpSession* s) {
    char a[16], b[16];
    // The count includes the word IDLE itself, so below 2 no time was given and the current limit
    // is reported.
    if (s->cmd.count < 2) {
        snprintf(a, sizeof a, "%d", s->idle_limit / TICKS_PER_SECOND);
        snprintf(b, sizeof b, "%d", FTP_IDLE_MAX);
        return ftp_reply(s, FR_IDLE_CURRENT, {a, b});
    }
    int seconds = ftp_idle_seconds(s->cmd.arg2);
    if (seconds < 0) {
        snprintf(a, sizeof a, "%d", FTP_IDLE_MIN);
        snprintf(b, sizeof b, "%d", FTP_IDLE_MAX);
        return ftp_reply(s, FR_IDLE_RANGE, {a, b});
    }
    s->idle_limit = seconds * TICKS_PER_SECOND;
    // ftp_process sets this again before its next wait.
    s->read_timeout = s->idle_limit;
    ftp_reply(s, FR_IDLE_SET, {s->cmd.arg2});
}

} // namespace

void ftp_cmd_site(FtpSession* s) {
    if (s->cmd.count == 0) return ftp_reply(s, FR_NOT_UNDERSTOOD, {s->cmd.verb});
    const char* what = s->cmd.arg1;
    if (ftp_word_is(what, "HELP")) {
        if (s->cmd.count == 2 && ftp_word_is(s->cmd.arg2, "IDLE"))
            return ftp_reply(s, FR_SYNTAX, {"SITE", "IDLE", "maximum-idle-time"});
        return ftp_reply(s, FR_SITE_HELP);
    }
    if (ftp_word_is(what, "RESET")) {
        // Carried out by ftp_session_end, hence the reply asking the client to quit.
        s->after_action = SHUTDOWN_FACTORY;
        return ftp_reply(s, FR_RESETTING);
    }
    if (ftp_word_is(what, "IDLE")) return site_idle(s);
    // Only the first three letters are compared; ftp_stp_port works out the port from the whole
    // word.
    if (strncasecmp(what, "STP", 3) == 0) {
        int port = ftp_stp_port(what);
        if (task_create(page_print_task, STATUS_PAGE_TASK_STACK, port, 0, "SPg5") < 0)
            return ftp_reply(s, FR_NO_PRINT_SLOT);
        return ftp_reply(s, FR_OK, {"SITE"});
    }
    ftp_reply(s, FR_NOT_UNDERSTOOD, {what});
}
