// The device's one mail context: the POP3 and SMTP server connections, the SMTP sender through
// which every mail leaves the device, replies to the mail being processed, the signature, the
// state and error codes and the mail block of the status pages.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/buffer.h"
#include "io/resolver.h"
#include "io/tls_session.h"

struct Socket;
struct PrintJob;

// State and error codes, one number space (mail_state_text gives their UI texts).
enum MailCode : int {
    MAIL_NO_ERROR = 0,
    MAIL_INIT = 1,
    MAIL_DNS_DONE = 2,
    MAIL_TCP_CONNECTED = 3,
    MAIL_CONTACTED = 4,
    MAIL_LOGIN_DONE = 5,
    MAIL_WORKING = 6,
    MAIL_TCP_CLOSED = 7,
    MAIL_ERR_APOP_LOGIN = 8,
    MAIL_ERR_APOP_MD5 = 9,
    MAIL_ERR_CONNECT = 10,
    MAIL_ERR_DATA = 11,
    MAIL_ERR_DELE = 12,
    MAIL_ERR_DNS = 13,
    MAIL_ERR_LIST = 14,
    MAIL_ERR_LOGIN = 15,
    MAIL_ERR_MEMORY = 16,
    MAIL_ERR_FROM = 17,
    MAIL_ERR_AUTH = 18,
    MAIL_ERR_POP = 19,
    MAIL_ERR_PASSWORD = 20,
    MAIL_ERR_RCPT = 21,
    MAIL_ERR_RETR = 22,
    MAIL_ERR_SCAN = 23,
    MAIL_ERR_SEND = 24,
    MAIL_ERR_STAT = 25,
    MAIL_ERR_SCAN_STAT = 26,
    MAIL_ERR_USER = 27,
};

enum MailMode : int {
    MAIL_MODE_POP3 = 0,
    MAIL_MODE_SMTP = 1,
};

// mail_command results (beside a reply code).
enum MailCommandResult : int {
    MAIL_REPLY_NONE = -1,     // no (complete) reply within the time limit
    MAIL_REPLY_OTHER = -2,    // the reply did not begin with the expected prefix
    MAIL_REPLY_NO_WRITE = -3, // the command could not be written
};

// Time limits (ticks) of the waits on a mail server.
constexpr int32_t MAIL_PREFIX_WAIT = 6000;  // a reply checked against a prefix
constexpr int32_t MAIL_CODE_WAIT = 3000;    // a reply whose code is wanted
constexpr int32_t MAIL_DRAIN_WAIT = 50;     // each further line after EHLO
constexpr int32_t MAIL_CONNECT_WAIT = 3000; // the TCP connect

constexpr size_t MAIL_LINE_SIZE = 136; // one command line
constexpr size_t MAIL_TLS_INFO_SIZE = 128;
constexpr size_t MAIL_RX_SIZE = 1024; // bytes received but not yet taken as lines

// One connection to a mail server.
struct MailConnection {
    Socket* socket = nullptr; // none while closed
    int mode = MAIL_MODE_POP3;
    TlsSession* tls = nullptr;  // none for a plain connection
    HostAddr server{};          // copy of the server parameter's host record
    char server_name[128] = {}; // its name (server.name points here): SNI and the check
    // Received bytes not yet handed out as lines.
    uint8_t rx[MAIL_RX_SIZE] = {};
    size_t rx_length = 0;
    Buffer pending{};      // TLS input that did not fit into rx yet
    bool mid_line = false; // the last piece handed out did not end its line
};

// The mail being processed by the POP3 client (fields the reply and the pages read).
struct MailInProgress {
    int32_t message_count = 0;
    int32_t mailbox_size = 0;
    int clean = 0;
    char date[128] = {};
    char from[128] = {}; // replies go to this address
    char subject[128] = {};
    char attachment_name[127] = {};
    char line[256] = {};
    PrintJob* job = nullptr;
    void* parse = nullptr; // the POP3 client's parse and decoder state
};

struct MailContext {
    MailConnection pop3;
    MailConnection smtp;
    char line[MAIL_LINE_SIZE] = {};
    void* pop3_queue = nullptr; // the POP3 message queue, none until the client starts
    int32_t pop3_mail_count = -1;
    int32_t pop3_state = MAIL_INIT;
    int32_t smtp_state = MAIL_INIT;
    int32_t pop3_error = MAIL_NO_ERROR;
    int32_t smtp_error = MAIL_NO_ERROR;
    int32_t mails_fetched = 0;
    int32_t mails_sent = 0;
    int64_t next_poll = 0; // seconds since start of the next POP3 poll
    char pop3_tls_info[MAIL_TLS_INFO_SIZE] = {};
    char smtp_tls_info[MAIL_TLS_INFO_SIZE] = {};
    MailInProgress mail;
    int channel = -1; // printer channel handle, -1 when none is open
    int stop = 0;     // set after a firmware update by mail
    int sending = 0;  // a mail server dialogue is in progress (the stop lets it end)
    char signature[512] = {};
};

// The one context of the daemon.
extern MailContext g_mail;

// Seconds until the next POP3 poll, never below 0.
int32_t mail_seconds_to_next_poll(const MailContext* context);

// ---- Context and codes --------------------------------------------------------------------
void mail_context_init(MailContext* context);
// Raises a state to at least `state` (states only rise); an error is simply stored.
void mail_state_at_least(int32_t* field, int32_t state);
// UI text of a state or error code in the current language (converted for mail output when
// `mail_mode` is set).
const char* mail_state_text(MailContext* context, int code, int mail_mode);

// ---- Server connection --------------------------------------------------------------------
// Connects to the record's server at `port`; SMTP: greeting, EHLO (with a line buffer),
// STARTTLS when configured; POP3: implicit TLS when configured. 1 connected, 0 failed (no
// socket left behind).
int mail_connect(MailConnection* connection, uint16_t port, char* line_buffer);
// Sends the command (when given) and reads the reply. With a prefix: 0 when the reply's last
// line begins with it, MAIL_REPLY_OTHER when not, MAIL_REPLY_NONE when none came in time.
// Without a prefix: the SMTP reply code (of the reply's last line) or MAIL_REPLY_NONE.
// MAIL_REPLY_NO_WRITE when the command could not be written. `reply` (may be null) gets a
// heap copy of the last reply line (NUL-terminated; the caller releases it).
int mail_command(MailConnection* connection, const char* command, const char* prefix,
                 Buffer* reply);
// Writes all bytes (through TLS when the connection has a session).
bool mail_write(MailConnection* connection, const void* bytes, size_t length);
// Reads one line (without its line end, NUL-terminated) into a heap Buffer the caller
// releases; of a line longer than the receive buffer only the first piece is kept.
bool mail_read_line(MailConnection* connection, Buffer* out, int32_t timeout);
// Reads the next piece of a line into a heap Buffer (NUL-terminated): the rest of the line
// without its line end (LF, or CR LF) with `complete` set, or, of a line longer than the
// receive buffer, as much as it holds with `complete` clear.
bool mail_read_piece(MailConnection* connection, Buffer* out, int32_t timeout, bool* complete);
// QUIT, end of TLS, socket closed and freed.
void mail_quit(MailConnection* connection);
void mail_host_copy(MailConnection* connection, const HostAddr* source);

// ---- Sending --------------------------------------------------------------------------------
// An SMTP server the network offered (DHCP; 0 none) becomes `nf_smtp_srv` while none is set.
void mail_server_offered(uint32_t address);
// Sends one mail; 1 when the server accepted it. `subject` (data: NUL-terminated text) is
// released on every path; `body` stays the caller's. With an attachment name the body (up to
// its first NUL) travels as a base64 attachment of that name.
int send_mail(MailContext* context, const char* recipient, Buffer* subject, const Buffer* body,
              const char* attachment);
// send_mail of a subject text and body_length bytes of body (both stay the caller's); 0 also
// when there is no memory for the subject's copy.
int send_text_mail(MailContext* context, const char* recipient, const char* subject,
                   const char* body, size_t body_length);
// send_mail to the sender of the mail being processed, subject "Re: " and its subject.
int mail_reply(MailContext* context, const Buffer* body, const char* attachment);
// The signature text (nf_smtp_sign, or the device's default signature).
const char* mail_device_signature(MailContext* context);

// ---- Status pages ----------------------------------------------------------------------------
constexpr int MAIL_PAGE_HTML = 2;
constexpr int MAIL_PAGE_NONE = 1;
// The mail block of the status pages: mode 2 HTML, 1 nothing, other plain text. Writes at
// most capacity bytes (NUL included); returns the length.
int mail_status_page(MailContext* context, char* buffer, size_t capacity, int mode);
// Puts the mail block into the status page sections (once).
void mail_pages_register();
