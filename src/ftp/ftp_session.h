// One FTP control connection: the session record and the operations its commands share.
#pragma once
#include <cstdint>
#include <initializer_list>

#include "ftp/ftp_command.h"
#include "io/stream.h"

struct PrintJob;

enum FtpLoginState : int { LOGIN_NEED_USER = 2, LOGIN_NEED_PASS = 3, LOGIN_DONE = 4 };
enum FtpTlsFlags : uint32_t {
    FTP_TLS_CONTROL = 0x1,
    FTP_TLS_PBSZ = 0x4,
    FTP_TLS_DATA = 0x100,
};

constexpr int32_t FTP_IDLE_START = 90000; // ticks (900 s)
// Longest wait for a data connection to be made, active or passive (ticks).
constexpr int32_t FTP_DATA_TIME_LIMIT = 30 * TICKS_PER_SECOND;
constexpr int FTP_PARAM_LINE_MAX = 655;
constexpr int32_t FTP_AFTER_ACTION_DELAY = 11; // ticks between the close and the shutdown

struct FtpSession : Stream {
    int login_state = LOGIN_NEED_USER;
    int binary = 0; // 0 ASCII, 1 binary (TYPE I)
    FtpCommand cmd;
    char user[16] = "";
    Socket* data = nullptr; // the data connection (connected, accepted or prepared)
    int print_slot = -1;
    int32_t idle_limit = FTP_IDLE_START;
    int after_action = 4;
    PrintJob* job = nullptr;
    int passive = 0;
    uint32_t tls_flags = 0;
    uint16_t data_port = 20;
    bool quit = false;
};

// Sends a reply with its arguments.
void ftp_reply(FtpSession* s, int id, std::initializer_list<const char*> args = {});
// Whether a device password is set.
bool ftp_password_set();

// Runs the session until the control connection ends.
void ftp_process(FtpSession* s, int implicit_tls);
// One command (already in s->cmd).
void ftp_process_command(FtpSession* s);
// Ends the session: data socket, control stream, after-action.
void ftp_session_end(FtpSession* s, bool started);

// ---- Data connections ---------------------------------------------------------------------
void ftp_data_drop(FtpSession* s);
void ftp_cmd_port(FtpSession* s);
void ftp_cmd_eprt(FtpSession* s);
void ftp_cmd_pasv(FtpSession* s, int family);
void ftp_cmd_epsv(FtpSession* s);
// Makes the data connection usable: connects it in active mode. False (data socket
// destroyed) when there is none or it cannot be made; the caller answers 425.
bool ftp_data_ready(FtpSession* s);
// The 150 reply for `name` with the data peer.
void ftp_reply_opening(FtpSession* s, const char* name);
// Attaches `st` to the data socket (taken from the session), with TLS when the data
// connections are protected; false when the handshake failed (the socket is closed).
bool ftp_data_stream(FtpSession* s, Stream* st, int32_t read_timeout);

// ---- Transfers --------------------------------------------------------------------------------
void ftp_cmd_list(FtpSession* s, int long_format);
void ftp_cmd_retr(FtpSession* s);
void ftp_cmd_stor(FtpSession* s);
void ftp_cmd_site(FtpSession* s);
// Reads a parameter file from the data stream; returns the reply id to answer.
int ftp_read_params(FtpSession* s, Stream* st);
// One line of a parameter file: name and value around the first "=", trimmed. Returns
// false for lines to skip (empty name or a comment); `line` is changed in place.
bool ftp_param_line(char* line, char** name, char** value);
