// FTP transfers: listings, downloads of virtual files and the uploads (print data, parameter
// file, firmware image).
#include <cstdio>
#include <cstring>
#include <sys/socket.h>

#include "firmware/firmware.h"
#include "ftp/ftp_replies.h"
#include "ftp/ftp_session.h"
#include "ftp/ftp_virtual.h"
#include "io/net.h"
#include "net/ipconfig/ipconfig.h"
#include "params/params.h"
#include "printing/jobs/jobs.h"
#include "printing/lp/lp.h"
#include "printing/protocols/job_intake.h"
#include "printing/protocols/raw_tcp.h"
#include "runtime/system.h"

namespace {

// Opens the data stream after the 150 reply; false (answered) when it cannot be had.
bool open_transfer(FtpSession* s, const char* name, Stream* st, int32_t read_timeout) {
    // Each failure path has sent its reply, so a caller only has to return.
    if (!ftp_data_ready(s)) {
        ftp_reply(s, FR_NO_DATA_CONNECTION);
        return false;
    }
    // Sent while the session still has the data socket, whose peer the reply names; the next call
    // takes the socket away.
    ftp_reply_opening(s, name);
    if (!ftp_data_stream(s, st, read_timeout)) {
        ftp_reply(s, FR_TRANSFER_ABORTED);
        return false;
    }
    return true;
}

void store_print(FtpSession* s, int printer) {
    // The socket is needed before the transfer opens, because its peer decides on admission and
    // gives the job its host name.
    if (!s->data) return ftp_reply(s, FR_NO_DATA_CONNECTION);
    // The data connection's peer must be one that may send print jobs.
    if (!net_sender_admitted(s->data)) {
        ftp_data_drop(s);
        return ftp_reply(s, FR_NO_PRINT_SLOT);
    }
    PrintJob* job = job_init(job_alloc(), printer);
    if (job_is_dummy(job)) {
        job_release(job);
        return ftp_reply(s, FR_NO_PRINT_SLOT);
    }
    if (job_claim(job, ENTRANCE_FTP, OPEN_BIDIRECTIONAL) != CLAIM_HELD)
        return ftp_reply(s, FR_NO_PRINT_SLOT);
    // The session refers to the job only while this function runs; both fields are reset after
    // job_end.
    s->job = job;
    s->print_slot = printer;
    job->protocol = JOB_PROTO_FTP;
    job_set_user(job, s->user);
    // Must come before open_transfer, which takes the data socket out of the session.
    job_set_host(job, sock_ntop(reinterpret_cast<const sockaddr*>(&s->data->peer), 0));
    job_set_name(job, s->cmd.arg1);
    Stream st;
    bool opened = open_transfer(s, s->cmd.arg1, &st,
                                static_cast<int32_t>(g_params.job_rcvtmout) * TICKS_PER_SECOND);
    if (opened) job_pump(&st, job);
    // Only the peer's orderly close proves that every byte it sent reached the job: a reset,
    // a time-out or a failed read may have lost the tail, and the job did not print whole.
    bool whole = !opened || job_pump_whole(&st);
    // A printer already lost with data it had taken fails the job before its reply.
    job_check_port(job);
    // Read before job_abort below: otherwise a job aborted for an incomplete upload could be
    // reported as cancelled by the printer.
    bool cancelled = job->state == JOB_CANCELED || job->state == JOB_ABORTED;
    // A transfer that never opened counts as whole, so it is not aborted here.
    if (!whole) job_abort(job);
    // When the transfer did not open, open_transfer has already answered and a second reply would
    // put the client out of step.
    if (opened) {
        stream_close(&st);
        // The reply once the file was received: the job's end then waits for the printer.
        ftp_reply(s, cancelled ? FR_CANCELLED_BY_PRINTER
                     : whole   ? FR_TRANSFER_COMPLETE
                               : FR_TRANSFER_ABORTED);
    }
    job_end(job);
    s->job = nullptr;
    s->print_slot = -1;
}

void store_params(FtpSession* s) {
    Stream st;
    if (!open_transfer(s, s->cmd.arg1, &st, s->idle_limit)) return;
    int reply = ftp_read_params(s, &st);
    stream_close(&st);
    ftp_reply(s, reply);
}

void store_firmware(FtpSession* s) {
    // The prepared data connection is dropped as well, so it is not left over for the next
    // command.
    if (!s->binary) {
        ftp_data_drop(s);
        return ftp_reply(s, FR_USE_BINARY);
    }
    Stream st;
    if (!open_transfer(s, s->cmd.arg1, &st, s->idle_limit)) return;
    // The update may set the session's after_action, which chooses the final reply here and the
    // shutdown in ftp_session_end.
    int result = fw_update_from_stream(&st, &s->after_action, 0, 0);
    stream_close(&st);
    if (result == FW_HELD) return ftp_reply(s, FR_DOWNLOAD_FAILED);
    if (result == FW_REFUSED) return ftp_reply(s, FR_INVALID_DOWNLOAD);
    // Results other than the three named ones are passed to the client as a number in the flash
    // error reply.
    if (result != FW_ACCEPTED) {
        char code[16];
        snprintf(code, sizeof code, "%d", result);
        return ftp_reply(s, FR_FLASH_ERROR, {code});
    }
    ftp_reply(s, s->after_action == 0 ? FR_BIOS_DONE : FR_DOWNLOAD_DONE);
}

} // namespace

void ftp_cmd_list(FtpSession* s, int long_format) {
    if (!ftp_data_ready(s)) return ftp_reply(s, FR_NO_DATA_CONNECTION);
    Stream st;
    stream_attach(&st, s->data, nullptr);
    // The list is made before the 150 reply, so that an empty one can be answered with 550 alone.
    if (!ftp_list_files(&st, long_format)) {
        st.socket = nullptr; // the data socket stays the session's
        stream_close(&st);
        return ftp_reply(s, FR_NO_FILES);
    }
    ftp_reply_opening(s, s->cmd.verb);
    // From here the local stream owns the socket and must close it on every path. The pointer is
    // cleared only after the opening reply, which needs the peer.
    s->data = nullptr;
    if (s->tls_flags & FTP_TLS_DATA) {
        if (!upgrade_ssl23(&st, 0)) {
            fprintf(stderr, "%s(): upgrade_ssl23() failed\n", "list");
            stream_close(&st);
            return ftp_reply(s, FR_TRANSFER_ABORTED);
        }
    }
    bool sent = stream_send_tmpfile(&st, 0) == 0;
    stream_close(&st);
    ftp_reply(s, sent ? FR_TRANSFER_COMPLETE : FR_TRANSFER_ABORTED);
}

void ftp_cmd_retr(FtpSession* s) {
    if (s->cmd.count == 0) return ftp_reply(s, FR_PARAMETER_MISSING);
    // One leading slash is dropped, so "/aix.sh" and "aix.sh" name the same file; replies show the
    // name as typed.
    const char* name = s->cmd.arg1[0] == '/' ? s->cmd.arg1 + 1 : s->cmd.arg1;
    if (!ftp_is_virtual_file(name)) return ftp_reply(s, FR_NO_SUCH_FILE, {s->cmd.arg1});
    Stream st;
    if (!open_transfer(s, s->cmd.arg1, &st, s->idle_limit)) return;
    int sent = ftp_send_file(&st, name);
    stream_close(&st);
    // A failed write to the client gives 426; any other failure gives 451, so neither passes for a
    // complete transfer.
    if (sent == FTP_SEND_FAILED_WRITE) return ftp_reply(s, FR_TRANSFER_ABORTED);
    ftp_reply(s, sent == FTP_SEND_OK ? FR_TRANSFER_COMPLETE : FR_LOCAL_ERROR);
}

void ftp_cmd_stor(FtpSession* s) {
    if (s->cmd.count == 0) return ftp_reply(s, FR_PARAMETER_MISSING);
    const char* name = s->cmd.arg1[0] == '/' ? s->cmd.arg1 + 1 : s->cmd.arg1;
    // The two reserved names are compared exactly, case included, and before the port names, so a
    // port with such a name could not be reached.
    if (strcmp(name, "parameters") == 0) return store_params(s);
    if (strcmp(name, "binfile") == 0) return store_firmware(s);
    int printer = port_index_by_name(name);
    if (printer < 0) return ftp_reply(s, FR_NO_PRINT_SLOT);
    store_print(s, printer);
}

bool ftp_param_line(char* line, char** name, char** value) {
    // Only the first "=" divides the line: "a=b=c" gives the name "a" and the value "b=c".
    char* eq = strchr(line, '=');
    // Static because the caller uses the value after this function returns; a line without "="
    // gets it as its value.
    static char empty[] = "";
    *value = empty;
    if (eq) {
        *eq = '\0';
        *value = ftp_trim(eq + 1);
    }
    *name = ftp_trim(line);
    // Tested after trimming, so a comment may be indented.
    return (*name)[0] && (*name)[0] != '#';
}

int ftp_read_params(FtpSession* s, Stream* st) {
    char line[FTP_PARAM_LINE_MAX + 1];
    bool unavailable = false;
    for (;;) {
        line[0] = '\0';
        // The last line may lack its line end: the read then reports the end but leaves text,
        // which is handled before the loop stops.
        bool ended = stream_read_line(st, line, sizeof line, 0) == nullptr;
        if (ended && !line[0]) break;
        char *name, *value;
        if (ftp_param_line(line, &name, &value)) {
            int r = params_set(name, value);
            if (r == 0) {
                // One accepted parameter is enough to ask for a restart when the session ends,
                // even if other lines fail.
                s->after_action = SHUTDOWN_RESTART;
                if (strcmp(name, "ip_addr") == 0) ip_store_set_by(IP_BY_PARAM_FILE);
            } else if (r == -1) {
                // Noted without stopping, so later lines are still tried; a single such line makes
                // the final reply 452. Results other than 0 and -1 change neither the reply nor
                // the restart.
                unavailable = true;
            }
        }
        if (ended) break;
    }
    return unavailable ? FR_PARAMETERS_NOT_WRITTEN : FR_PARAMETERS_WRITTEN;
}
