// The connection to a mail server: connect (greeting, EHLO, STARTTLS or implicit TLS), command
// and reply exchange with a time limit on every wait, QUIT.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/ipv4_text.h"
#include "io/dispatcher.h"
#include "io/socket.h"
#include "mail/mail.h"
#include "mail/mail_text.h"
#include "net/ipconfig/ipconfig.h"
#include "net/tls/tls.h"
#include "params/params.h"

namespace {

constexpr size_t READ_PIECE = 512;

// Moves what fits of the pending TLS input into the line buffer.
void take_pending(MailConnection* c) {
    Buffer* p = &c->pending;
    if (p->length <= 0) return;
    size_t room = MAIL_RX_SIZE - c->rx_length;
    size_t n = std::min(room, static_cast<size_t>(p->length));
    memcpy(c->rx + c->rx_length, p->data, n);
    c->rx_length += n;
    p->data += n;
    p->length -= static_cast<intptr_t>(n);
    if (p->length <= 0) {
        buffer_release(p);
        *p = Buffer{};
    }
}

// Reads more input within `timeout` ticks; false on time-out, end or error.
bool fill(MailConnection* c, int32_t timeout) {
    if (timeout <= 0 || !c->socket) return false;
    if (c->pending.length > 0) {
        take_pending(c);
        return true;
    }
    if (c->tls) {
        Buffer chunk;
        int r = c->tls->read(c->tls, &chunk, timeout, nullptr);
        if (r <= 0) {
            buffer_release(&chunk);
            return false;
        }
        c->pending = chunk;
        take_pending(c);
        return true;
    }
    size_t room = std::min(READ_PIECE, MAIL_RX_SIZE - c->rx_length);
    int r = sock_read(c->socket, c->rx + c->rx_length, room, timeout, nullptr);
    if (r <= 0) return false;
    c->rx_length += static_cast<size_t>(r);
    return true;
}

// Hands out the first `length` bytes and removes `used` bytes.
bool hand_out(MailConnection* c, size_t length, size_t used, Buffer* out) {
    bool ok = buffer_alloc(out, static_cast<intptr_t>(length + 1)) != 0;
    if (ok) {
        memcpy(out->data, c->rx, length);
        out->data[length] = '\0';
        out->length = static_cast<intptr_t>(length);
    }
    memmove(c->rx, c->rx + used, c->rx_length - used);
    c->rx_length -= used;
    return ok;
}

void drop_input(MailConnection* c) {
    c->rx_length = 0;
    c->mid_line = false;
    buffer_release(&c->pending);
    c->pending = Buffer{};
}

// Closes and frees the record's socket (and session): the failure path of a connect.
void close_connection(MailConnection* c) {
    if (c->tls) {
        c->tls->close(c->tls);
        c->tls = nullptr;
    }
    if (c->socket) sock_delete(c->socket);
    c->socket = nullptr;
    drop_input(c);
}

bool open_socket(MailConnection* c, uint16_t port) {
    auto* s = new (std::nothrow) Socket;
    if (!s) return false;
    int family = c->server.ipv6 ? AF_INET6 : AF_INET;
    if (!sock_open(s, family, SOCK_STREAM, 0) || !sock_set_nonblocking(s)) {
        sock_delete(s);
        return false;
    }
    s->task = task_current_id();
    dispatcher_add_socket(net_dispatcher(), s);
    sock_set_peer_host(s, &c->server, port);
    c->socket = s;
    if (!sock_connect(s, MAIL_CONNECT_WAIT)) return false;
    return true;
}

// EHLO with the device's domain, or its address as an address literal.
bool send_ehlo(MailConnection* c, char* line) {
    char name[128];
    const char* domain = g_params.dns_domain;
    if (domain && domain[0] && strlen(domain) < 120) {
        mail_header_clean(domain, name, sizeof name);
    } else {
        char address[IPV4_TEXT_SIZE];
        ipv4_format(ip_settings().address, address, 0);
        snprintf(name, sizeof name, "[%s]", address);
    }
    snprintf(line, MAIL_LINE_SIZE, "EHLO %s\r\n", name);
    return mail_command(c, line, nullptr, nullptr) == 250;
}

bool start_tls(MailConnection* c, char* line) {
    drop_input(c); // nothing sent before the handshake may count as protected input
    // The server name from the settings goes out as SNI and is checked once a CA is installed.
    c->tls = ssl_connect(TLS_CLIENT_RESTRICTED, c->socket, c->server.name);
    if (!c->tls) return false;
    char* info = c->mode == MAIL_MODE_SMTP ? g_mail.smtp_tls_info : g_mail.pop3_tls_info;
    tls_session_describe(c->tls, info, MAIL_TLS_INFO_SIZE);
    if (c->mode == MAIL_MODE_SMTP && line) return send_ehlo(c, line);
    return true;
}

bool smtp_open(MailConnection* c, char* line) {
    if (mail_command(c, nullptr, nullptr, nullptr) != 220) return false;
    if (line && !send_ehlo(c, line)) return false;
    if (!g_params.nf_smtp_ssl) return true;
    if (mail_command(c, "STARTTLS\r\n", nullptr, nullptr) != 220) return false;
    return start_tls(c, line);
}

} // namespace

int mail_connect(MailConnection* c, uint16_t port, char* line) {
    // One SMTP transfer at a time: wait (bounded) until the other user has closed the record.
    if (c->mode == MAIL_MODE_SMTP) {
        Ticks deadline = clock_ticks() + 2 * PEER_WAIT_LIMIT;
        while (c->socket && clock_ticks() < deadline)
            task_wait(0, 10);
        if (c->socket) return 0;
    }
    drop_input(c);
    if (!open_socket(c, port)) {
        close_connection(c);
        return 0;
    }
    bool ok = true;
    if (c->mode == MAIL_MODE_SMTP) {
        ok = smtp_open(c, line);
    } else if (g_params.nf_pop3_secure == 2) {
        ok = start_tls(c, line);
    }
    if (!ok) {
        close_connection(c);
        return 0;
    }
    return 1;
}

bool mail_write(MailConnection* c, const void* bytes, size_t length) {
    if (!c->socket) return false;
    if (length == 0) return true;
    int r = c->tls ? c->tls->write(c->tls, bytes, length, 0)
                   : sock_write_all(c->socket, bytes, length, 0);
    return r == static_cast<int>(length);
}

bool mail_read_piece(MailConnection* c, Buffer* out, int32_t timeout, bool* complete) {
    *out = Buffer{};
    *complete = false;
    Ticks deadline = clock_ticks() + timeout;
    for (;;) {
        auto* end = static_cast<uint8_t*>(memchr(c->rx, '\n', c->rx_length));
        if (end) {
            size_t used = static_cast<size_t>(end - c->rx) + 1;
            size_t length = used - 1;
            if (length > 0 && c->rx[length - 1] == '\r') --length; // one CR: the line end's
            *complete = true;
            c->mid_line = false;
            return hand_out(c, length, used, out);
        }
        if (c->rx_length == MAIL_RX_SIZE) {
            // A CR at the end may begin the line end: it waits for the next piece.
            size_t length = c->rx[MAIL_RX_SIZE - 1] == '\r' ? MAIL_RX_SIZE - 1 : MAIL_RX_SIZE;
            c->mid_line = true;
            return hand_out(c, length, length, out);
        }
        Ticks left = deadline - clock_ticks();
        if (!fill(c, static_cast<int32_t>(std::min<Ticks>(left, INT32_MAX)))) return false;
    }
}

bool mail_read_line(MailConnection* c, Buffer* out, int32_t timeout) {
    Ticks deadline = clock_ticks() + timeout;
    bool complete = false;
    if (!mail_read_piece(c, out, timeout, &complete)) return false;
    while (!complete) { // the rest of an over-long line is dropped
        Buffer rest;
        Ticks left = deadline - clock_ticks();
        bool ok = left > 0 && mail_read_piece(c, &rest, static_cast<int32_t>(left), &complete);
        buffer_release(&rest);
        if (!ok) {
            buffer_release(out);
            *out = Buffer{};
            return false;
        }
    }
    return true;
}

int mail_command(MailConnection* c, const char* command, const char* prefix, Buffer* reply) {
    if (reply) *reply = Buffer{};
    if (command && !mail_write(c, command, strlen(command))) return MAIL_REPLY_NO_WRITE;
    int32_t limit = prefix ? MAIL_PREFIX_WAIT : MAIL_CODE_WAIT;
    Ticks deadline = clock_ticks() + limit;
    Buffer line;
    // SMTP replies may run over several lines: the last one decides.
    for (;;) {
        Ticks left = deadline - clock_ticks();
        if (left <= 0 || !mail_read_line(c, &line, static_cast<int32_t>(left)))
            return MAIL_REPLY_NONE;
        const char* text = reinterpret_cast<const char*>(line.data);
        size_t length = static_cast<size_t>(line.length);
        if (c->mode != MAIL_MODE_SMTP || smtp_reply_last(text, length)) break;
        buffer_release(&line);
    }
    const char* text = reinterpret_cast<const char*>(line.data);
    int result;
    if (prefix)
        result = strncmp(text, prefix, strlen(prefix)) == 0 ? 0 : MAIL_REPLY_OTHER;
    else
        result = smtp_reply_code(text, static_cast<size_t>(line.length));
    if (!prefix && result < 0) result = MAIL_REPLY_OTHER;
    if (reply)
        *reply = line;
    else
        buffer_release(&line);
    return result;
}

void mail_quit(MailConnection* c) {
    if (!c->socket) return;
    if (c->mode == MAIL_MODE_SMTP)
        mail_command(c, "QUIT\r\n", nullptr, nullptr);
    else
        mail_command(c, "QUIT\r\n", "+OK", nullptr);
    close_connection(c);
}

void mail_host_copy(MailConnection* connection, const HostAddr* source) {
    // The name is copied: the parameter text it came from may be replaced meanwhile.
    connection->server = *source;
    snprintf(connection->server_name, sizeof connection->server_name, "%s",
             source->name ? source->name : "");
    connection->server.name = connection->server_name;
}
