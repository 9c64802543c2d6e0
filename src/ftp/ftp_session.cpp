// An FTP control connection: greeting, the command loop and the commands that need no data
// connection.
#include "ftp/ftp_session.h"

#include <cstdio>
#include <cstring>

#include "ftp/ftp_replies.h"
#include "io/login_failure.h"
#include "io/net.h"
#include "io/tls_session.h"
#include "params/params.h"
#include "runtime/system.h"

namespace {

// Runs one FTP control connection from greeting to close. ftp_process reads a line, has it parsed
// into s->cmd and calls ftp_process_command, which finds the verb in VERBS, checks the log-in and
// runs the handler. Handlers take their parameters from s->cmd and answer through ftp_reply. What
// one command leaves for the next is kept in the session: login_state, tls_flags, the data socket
// and quit, which ends the loop. ftp_session_end comes last and carries out a shutdown that a
// command has asked for.
bool control_protected(const FtpSession* s) {
    return (s->tls_flags & FTP_TLS_CONTROL) != 0;
}

// Replies take their arguments as text only, so numbers are written into a buffer of the caller,
// which must live until the reply is sent.
const char* number(char (&text)[16], long value) {
    snprintf(text, sizeof text, "%ld", value);
    return text;
}

void cmd_user(FtpSession* s) {
    if (s->cmd.count == 0) return ftp_reply(s, FR_PARAMETER_MISSING);
    // At most 15 characters fit beside the NUL, so a name of 20 letters is stored as its first 15.
    size_t n = strnlen(s->cmd.arg1, sizeof s->user - 1); // longer names are cut
    memcpy(s->user, s->cmd.arg1, n);
    s->user[n] = '\0';
    // With a device password a new USER takes even a logged-in session back to waiting for PASS;
    // without one, USER alone completes the log-in.
    if (ftp_password_set()) {
        s->login_state = LOGIN_NEED_PASS;
        return ftp_reply(s, FR_PASSWORD_REQUIRED, {s->cmd.arg1});
    }
    s->login_state = LOGIN_DONE;
    ftp_reply(s, FR_LOGGED_IN, {s->user});
}

void cmd_pass(FtpSession* s) {
    if (s->login_state != LOGIN_NEED_PASS) return ftp_reply(s, FR_BAD_SEQUENCE);
    // The state is left as it is, so the client may send PASS again without repeating USER.
    if (s->cmd.count == 0) return ftp_reply(s, FR_PARAMETER_MISSING);
    Ticks tried = clock_ticks();
    // The whole rest of the line is the password: it may hold blanks.
    if (ftp_password_matches(s->cmd.rest, g_params.passwd ? g_params.passwd : "")) {
        s->login_state = LOGIN_DONE;
        return ftp_reply(s, FR_LOGGED_IN, {s->user});
    }
    // A wrong password uses up the USER before it: the next PASS is answered as a bad sequence
    // until a new USER arrives.
    s->login_state = LOGIN_NEED_USER;
    login_failed(s->socket, tried);
    ftp_reply(s, FR_LOGIN_INCORRECT);
}

// Starts TLS on the control connection; a failed handshake ends the session, since the
// client's bytes on it are no longer commands.
void cmd_auth(FtpSession* s) {
    const char* a = s->cmd.arg1;
    // The word also chooses the protection of data connections: TLS and TLS-C leave it as it was,
    // SSL and TLS-P switch it on.
    bool clear_data = ftp_word_is(a, "TLS") || ftp_word_is(a, "TLS-C");
    bool protect_data = ftp_word_is(a, "SSL") || ftp_word_is(a, "TLS-P");
    if (s->cmd.count == 0 || (!clear_data && !protect_data))
        return ftp_reply(s, FR_PARAMETER_INVALID, {a});
    if (!tls_provider_installed()) return ftp_reply(s, FR_NOT_IMPLEMENTED, {a});
    if (control_protected(s)) return ftp_reply(s, FR_BAD_SEQUENCE);
    // This must go out before the handshake, because the client starts TLS only after reading it
    // in clear text.
    ftp_reply(s, FR_AUTH_OK, {s->cmd.verb});
    if (!upgrade_ssl23(s, 0)) {
        fprintf(stderr, "%s(): upgrade_ssl23() failed\n", "process_command");
        s->quit = true;
        return;
    }
    // Set only after the handshake has succeeded, since PBSZ, PROT and a second AUTH rely on this
    // flag to mean a protected connection.
    s->tls_flags |= FTP_TLS_CONTROL;
    if (protect_data) s->tls_flags |= FTP_TLS_DATA;
}

// The argument does not change what is stored, only the wording: "0" is confirmed as "PBSZ 0",
// anything else as "PBSZ=0".
void cmd_pbsz(FtpSession* s) {
    if (!control_protected(s)) return ftp_reply(s, FR_INSECURE, {s->cmd.verb});
    s->tls_flags |= FTP_TLS_PBSZ;
    ftp_reply(s, strcmp(s->cmd.arg1, "0") == 0 ? FR_PBSZ_OK : FR_PBSZ_EQ_OK);
}

// The flags enforce the order: protected control connection, then PBSZ, then PROT. An implicit TLS
// session starts with the first flag but still has to send PBSZ. C and P change how later data
// connections are opened; S and E are known levels that get 536, other words get 504.
void cmd_prot(FtpSession* s) {
    if (!control_protected(s)) return ftp_reply(s, FR_INSECURE, {s->cmd.verb});
    if (!(s->tls_flags & FTP_TLS_PBSZ)) return ftp_reply(s, FR_PBSZ_FIRST);
    const char* a = s->cmd.arg1;
    if (ftp_word_is(a, "C")) {
        s->tls_flags &= ~FTP_TLS_DATA;
        return ftp_reply(s, FR_OK, {s->cmd.verb});
    }
    if (ftp_word_is(a, "P")) {
        s->tls_flags |= FTP_TLS_DATA;
        return ftp_reply(s, FR_OK, {s->cmd.verb});
    }
    if (ftp_word_is(a, "S") || ftp_word_is(a, "E"))
        return ftp_reply(s, FR_PROT_UNSUPPORTED_536, {a});
    ftp_reply(s, FR_PROT_UNSUPPORTED, {a});
}

void cmd_help(FtpSession* s) {
    if (s->cmd.count == 0) return ftp_reply(s, FR_HELP);
    if (!ftp_word_is(s->cmd.arg1, "SITE")) return ftp_reply(s, FR_NOT_IMPLEMENTED, {s->cmd.arg1});
    if (s->cmd.count == 2 && ftp_word_is(s->cmd.arg2, "IDLE"))
        return ftp_reply(s, FR_SYNTAX, {"SITE", "IDLE", "maximum-idle-time"});
    ftp_reply(s, FR_SITE_HELP);
}

// The next line is read only after a handler returns, so a data socket found here was set up by an
// earlier command and not yet used by a transfer.
void cmd_abor(FtpSession* s) {
    if (s->data) {
        ftp_data_drop(s);
        return ftp_reply(s, FR_ABORT_OK);
    }
    ftp_reply(s, FR_ABOR_OK, {s->cmd.verb});
}

// Serves MODE and STRU, which each accept a single value and therefore store nothing.
void cmd_one_word(FtpSession* s, const char* accepted, int reply) {
    if (s->cmd.count == 0) return ftp_reply(s, FR_PARAMETER_MISSING);
    if (!ftp_word_is(s->cmd.arg1, accepted)) return ftp_reply(s, FR_NOT_IMPLEMENTED, {s->cmd.arg1});
    ftp_reply(s, reply, {s->cmd.arg1});
}

// The choice is kept for later commands; a firmware upload is refused unless it is binary.
void cmd_type(FtpSession* s) {
    if (s->cmd.count == 0) return ftp_reply(s, FR_PARAMETER_MISSING);
    if (ftp_word_is(s->cmd.arg1, "A"))
        s->binary = 0;
    else if (ftp_word_is(s->cmd.arg1, "I"))
        s->binary = 1;
    else
        return ftp_reply(s, FR_NOT_IMPLEMENTED, {s->cmd.arg1});
    ftp_reply(s, FR_TYPE_SET, {s->cmd.arg1});
}

using Handler = void (*)(FtpSession*);
struct Verb {
    const char* name;
    bool login;
    Handler run;
};

// The flag marks the commands that need a completed log-in: LIST, NLST, RETR, SITE and STOR. A
// handler may assume that its verb matched and that this check has passed, but must check its own
// parameters.
const Verb VERBS[] = {
    {"ABOR", false, cmd_abor},
    {"AUTH", false, cmd_auth},
    {"PBSZ", false, cmd_pbsz},
    {"PROT", false, cmd_prot},
    {"CWD", false,
     [](FtpSession* s) {
         // The root is the only directory, in agreement with the fixed PWD reply.
         if (s->cmd.count == 0 || strcmp(s->cmd.arg1, "/") == 0)
             return ftp_reply(s, FR_CWD_OK, {s->cmd.verb});
         ftp_reply(s, FR_NO_SUCH_FILE, {s->cmd.arg1});
     }},
    {"EPRT", false, ftp_cmd_eprt},
    {"EPSV", false, ftp_cmd_epsv},
    {"FEAT", false,
     [](FtpSession* s) {
         if (s->cmd.count > 0) return ftp_reply(s, FR_PARAMETER_INVALID, {s->cmd.arg1});
         // AUTH is listed only when cmd_auth could carry it out.
         ftp_reply(s, tls_provider_installed() ? FR_FEATURES : FR_FEATURES_PLAIN);
     }},
    {"HELP", false, cmd_help},
    {"MODE", false, [](FtpSession* s) { cmd_one_word(s, "S", FR_MODE_SET); }},
    {"LIST", true, [](FtpSession* s) { ftp_cmd_list(s, 1); }},
    {"NLST", true, [](FtpSession* s) { ftp_cmd_list(s, 0); }},
    {"NOOP", false, [](FtpSession* s) { ftp_reply(s, FR_OK, {s->cmd.verb}); }},
    {"PASS", false, cmd_pass},
    {"PASV", false, [](FtpSession* s) { ftp_cmd_pasv(s, AF_INET); }},
    {"PORT", false, ftp_cmd_port},
    {"PWD", false, [](FtpSession* s) { ftp_reply(s, FR_PWD); }},
    {"QUIT", false,
     [](FtpSession* s) {
         ftp_reply(s, FR_GOODBYE);
         s->quit = true;
     }},
    {"RETR", true, ftp_cmd_retr},
    {"SITE", true, ftp_cmd_site},
    {"STOR", true, ftp_cmd_stor},
    {"STRU", false, [](FtpSession* s) { cmd_one_word(s, "F", FR_STRU_SET); }},
    {"SYST", false, [](FtpSession* s) { ftp_reply(s, FR_SYSTEM); }},
    {"TYPE", false, cmd_type},
    {"USER", false, cmd_user},
};

} // namespace

// A null pointer and an empty string both mean that no password is set.
bool ftp_password_set() {
    return g_params.passwd && g_params.passwd[0];
}

void ftp_reply(FtpSession* s, int id, std::initializer_list<const char*> args) {
    char text[1024];
    size_t n = ftp_reply_format(text, sizeof text, id, args);
    stream_write(s, text, n);
}

void ftp_process_command(FtpSession* s) {
    for (const Verb& v : VERBS) {
        if (!ftp_word_is(s->cmd.verb, v.name)) continue;
        if (v.login && s->login_state != LOGIN_DONE)
            return ftp_reply(s, FR_LOGIN_FIRST, {ftp_password_set() ? " and PATH" : ""});
        return v.run(s);
    }
    ftp_reply(s, FR_NOT_UNDERSTOOD, {s->cmd.verb});
}

void ftp_process(FtpSession* s, int implicit_tls) {
    if (implicit_tls) {
        s->data_port = 989;
        // On the implicit port the handshake comes before the greeting; if it fails, nothing is
        // sent and the caller ends the session.
        if (!upgrade_ssl23(s, 0)) {
            fprintf(stderr, "%s(): upgrade_ssl23() failed\n", "process");
            return;
        }
        s->tls_flags = FTP_TLS_CONTROL | FTP_TLS_DATA;
    }
    // Until the log-in the session's head deadline, counted from the connection's start,
    // holds for all it does; then the idle limit holds between commands, and a command line
    // once begun is due within the head limit.
    ftp_reply(s, FR_READY, {g_params.sys_name ? g_params.sys_name : ""});
    char line[FTP_LINE_MAX + 1];
    // Remembers which limit is in force, so the closing reply can name it after the loop is left.
    int32_t limit = s->idle_limit;
    while (!s->quit) {
        bool logged_in = s->login_state == LOGIN_DONE;
        if (logged_in) stream_head_done(s);
        // Taken afresh on each pass, so a limit changed by SITE IDLE governs the next wait.
        s->read_timeout = s->idle_limit;
        limit = logged_in ? s->idle_limit : SESSION_HEAD_LIMIT;
        // Waits for the first character of a command, so that the idle time before it and the
        // reading of the line can have different limits.
        if (stream_peek_char(s) < 0) break;
        if (logged_in) stream_head_begin(s);
        limit = SESSION_HEAD_LIMIT;
        // Cleared so that text found after a failed read must be a line that was begun but not
        // ended.
        line[0] = '\0';
        char* got = stream_read_line(s, line, sizeof line, 0);
        if (logged_in) stream_head_done(s);
        if (!got) {
            // A last command without its line end still counts; then the input is over.
            if (line[0] && s->ended && s->end_reason == IO_CLOSED) {
                ftp_parse_command(line, strlen(line), &s->cmd);
                ftp_process_command(s);
            }
            break;
        }
        ftp_parse_command(line, strlen(line), &s->cmd);
        // A blank line gets no reply and does not end the session.
        if (!s->cmd.verb[0]) continue;
        ftp_process_command(s);
    }
    // Quit skips this reply: QUIT has already been answered, and after a failed AUTH handshake the
    // client no longer expects plain text. The starting idle limit of 90000 ticks is shown as 900
    // seconds.
    if (!s->quit) {
        char seconds[16];
        ftp_reply(s, FR_TIMEOUT, {number(seconds, limit / TICKS_PER_SECOND)});
    }
}

void ftp_session_end(FtpSession* s, bool started) {
    ftp_data_drop(s);
    stream_close(s);
    // The shutdown follows the closing of both connections, so the client has its last reply
    // before the device goes down. A session that was not started never causes one.
    if (started && s->after_action != SHUTDOWN_NONE) {
        task_wait(0, FTP_AFTER_ACTION_DELAY);
        system_shutdown(s->after_action);
    }
}
