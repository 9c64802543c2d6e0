// Task "update": one download of the firmware image named by `dyn_update_url`, over HTTP
// (directly or through a proxy) or anonymous FTP with PASV, fed to the flash partition.
#include "update/update.h"
#include "update/update_reply.h"
#include "base/ipv4_text.h"
#include "firmware/firmware.h"
#include "kernel/kernel.h"
#include "io/net.h"
#include "io/resolver.h"
#include "net/ipconfig/ipconfig.h"
#include "params/params.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

// Parses the stored URL, asks an HTTP server, a proxy or an FTP server for the image and hands the
// connected socket as a stream to fw_update_from_stream. The paths differ in how they reach the
// first image byte: HTTP reads the header from the same socket and passes on the image bytes that
// came with it, while FTP runs its dialogue on a control socket and opens a second one for the
// data. The request text lives in one static buffer, so only one such task may run at a time.
constexpr int32_t kReplyTimeout = 1000;
constexpr int32_t kConnectTimeout = 1000;
// Mail domain of the anonymous FTP password.
const char* const kFtpMailDomain = "printserver.invalid";

// The longest GET holds the host twice and the path, 2 * 255 + 511 = 1021 characters, plus two
// ports and the fixed words, so it fits.
char g_request[2048]; // the request text of the update task

bool has_control_chars(const char* s) {
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
    // count as a control character.
    for (; *s; ++s)
        if (static_cast<unsigned char>(*s) < 0x20 || *s == 0x7F) return true;
    return false;
}

// Gives the address in network byte order, or 0 on failure. A dotted address is taken directly and
// needs no lookup.
uint32_t resolve(const char* host) {
    in_addr a{};
    if (inet_pton(AF_INET, host, &a) == 1) return a.s_addr;
    uint8_t address[4];
    if (resolve_host_ipv4(host, address) != 0) return 0;
    uint32_t word;
    memcpy(&word, address, 4);
    return word;
}

Socket* open_socket(uint32_t addr_net, uint16_t port) {
    Socket* s = new Socket;
    if (!sock_open(s, AF_INET, SOCK_STREAM, 0) || !sock_set_nonblocking(s)) {
        sock_delete(s);
        return nullptr;
    }
    s->task = task_current_id();
    dispatcher_add_socket(net_dispatcher(), s);
    sock_set_peer_ipv4(s, addr_net, port);
    if (!sock_connect(s, kConnectTimeout)) {
        sock_delete(s);
        return nullptr;
    }
    return s;
}

bool send_text(Socket* s, const char* text) {
    size_t n = strlen(text);
    return sock_write_all(s, text, n, 1) == static_cast<int>(n);
}

// Reads the reply header, however the reads split it, within one reply time-out in all;
// true with a 200 status and the body bytes that came with the header in `body`.
bool read_http_header(Socket* s, Buffer* body) {
    std::string header;
    // The deadline is set once, so a header that arrives in small pieces cannot stretch the wait:
    // after 300 ticks the next read gets 700.
    Ticks deadline = clock_ticks() + kReplyTimeout;
    for (;;) {
        Ticks left = deadline - clock_ticks();
        if (left <= 0) return false;
        Buffer chunk;
        int r = stream_fill_from_socket(s, &chunk, static_cast<int32_t>(left), nullptr);
        if (r < 0) {
            buffer_release(&chunk);
            return false;
        }
        header.append(reinterpret_cast<const char*>(chunk.data), static_cast<size_t>(chunk.length));
        buffer_release(&chunk);
        size_t body_at = 0;
        int state = update_http_header(header.data(), header.size(), &body_at);
        if (state == UPDATE_HEADER_REFUSED) return false;
        if (state == UPDATE_HEADER_MORE) continue;
        // With a 200-byte header in a first read of 1460 bytes, 1260 image bytes have already left
        // the socket; without this copy the image would lose its start.
        size_t n = header.size() - body_at;
        if (n > 0) {
            if (!buffer_alloc(body, static_cast<intptr_t>(n))) return false;
            memcpy(body->data, header.data() + body_at, n);
            body->length = static_cast<intptr_t>(n);
        }
        return true;
    }
}

void feed_image(Stream* st) {
    int after_action = 4;
    st->read_timeout = kReplyTimeout;
    fw_update_from_stream(st, &after_action, 0, 1);
}

void http_download(const UpdateUrl& url) {
    uint32_t addr = resolve(url.host);
    uint16_t port = url.port;
    bool proxy = g_params.dyn_proxy;
    if (proxy) {
        UpdateUrl p;
        in_addr a{};
        // The proxy URL must hold a dotted IPv4 address, because the resolver is not asked here.
        // Only the connection goes to the proxy; the request still names the server.
        if (!g_params.dyn_proxy_url || !update_url_parse(g_params.dyn_proxy_url, &p) ||
            inet_pton(AF_INET, p.host, &a) != 1)
            return;
        addr = a.s_addr;
        port = p.port;
    }
    if (addr == 0) return;
    Socket* s = open_socket(addr, port);
    if (!s) return;
    // A proxy needs the full URL in the request line, a server only the path. The scheme already
    // ends in a colon, so the format adds just the slashes. HTTP/1.0 keeps the server from sending
    // a chunked body, whose size lines would end up in the image.
    if (proxy)
        snprintf(g_request, sizeof g_request, "GET %s//%s:%d/%s HTTP/1.0\r\nHost: %s:%d\r\n\r\n",
                 url.scheme, url.host, url.port, url.path, url.host, url.port);
    else
        snprintf(g_request, sizeof g_request, "GET /%s HTTP/1.0\r\nHost: %s:%d\r\n\r\n", url.path,
                 url.host, url.port);
    Buffer body;
    if (!send_text(s, g_request) || !read_http_header(s, &body)) {
        buffer_release(&body);
        sock_delete(s);
        return;
    }
    Stream st;
    stream_attach(&st, s, body.length > 0 ? &body : nullptr);
    feed_image(&st);
    stream_close(&st); // closes and frees the socket
    stream_destroy(&st);
    buffer_release(&body);
}

bool ftp_login(Socket* control, Buffer* reply) {
    if (stream_read_reply_code(control, reply, kReplyTimeout, nullptr) != 220) return false;
    const char* user = "USER anonymous\r\n";
    // 230 means logged in without a password, 331 that one is wanted; another reply comes back as
    // -1.
    int code = http_request_reply(control, user, strlen(user), reply, 230, 331);
    if (code == 230) return true;
    if (code != 331) return false;
    const char* name = g_params.sys_name ? g_params.sys_name : "";
    if (has_control_chars(name)) return false; // CR or LF would start another command
    snprintf(g_request, sizeof g_request, "PASS %s@%s\r\n", name, kFtpMailDomain);
    return http_request_reply(control, g_request, strlen(g_request), reply, 230, 230) == 230;
}

// The transfer; false when a step of the dialogue failed (the task then ends at once).
bool ftp_retrieve(Socket* control, const UpdateUrl& url, Buffer* reply) {
    const char* type = "TYPE I\r\n";
    const char* pasv = "PASV\r\n";
    // Binary type, since in ASCII mode the server may convert line ends and so damage the image.
    if (http_request_reply(control, type, strlen(type), reply, 200, 200) != 200) return false;
    if (http_request_reply(control, pasv, strlen(pasv), reply, 227, 227) != 227) return false;
    // The PASV address is not used: data comes only from the control connection's peer.
    int port = update_pasv_port(reinterpret_cast<const char*>(reply->data),
                                static_cast<size_t>(reply->length));
    if (port < 0) return false;
    auto* peer = reinterpret_cast<const sockaddr_in*>(&control->peer);
    // The data connection is made before RETR, while the server is listening on the port it has
    // just named.
    Socket* data = open_socket(peer->sin_addr.s_addr, static_cast<uint16_t>(port));
    if (!data) return false;
    snprintf(g_request, sizeof g_request, "RETR %s\r\n", url.path);
    if (http_request_reply(control, g_request, strlen(g_request), reply, 125, 150) < 0) {
        sock_delete(data);
        return false;
    }
    Stream st;
    stream_attach(&st, data, nullptr);
    feed_image(&st);
    stream_close(&st);
    stream_read_reply_code(control, reply, kReplyTimeout, nullptr); // the transfer result
    stream_destroy(&st);
    return true;
}

void ftp_download(const UpdateUrl& url) {
    uint32_t addr = resolve(url.host);
    if (addr == 0) return;
    Socket* control = open_socket(addr, url.port);
    if (!control) return;
    Buffer reply;
    if (ftp_login(control, &reply) && ftp_retrieve(control, url, &reply)) {
        if (send_text(control, "QUIT\r\n")) {
            sock_shutdown(control, 1, 0);
            stream_read_reply_code(control, &reply, kReplyTimeout, nullptr);
        }
    }
    buffer_release(&reply);
    sock_delete(control);
}

} // namespace

// Clears `url` first and may leave it partly filled on 0, so callers use it only after 1. Control
// characters and blanks are refused because host and path go unescaped into request lines, where
// they would split the line.
int update_url_parse(const char* text, UpdateUrl* url) {
    *url = UpdateUrl{};
    if (!text || has_control_chars(text) || strchr(text, ' ')) return 0;
    const char* rest;
    if (strncasecmp(text, "http://", 7) == 0) {
        strcpy(url->scheme, "http:");
        url->port = 80;
        rest = text + 7;
    } else if (strncasecmp(text, "ftp://", 6) == 0) {
        strcpy(url->scheme, "ftp:");
        url->port = 21;
        rest = text + 6;
    } else {
        return 0;
    }
    size_t host_len = strcspn(rest, ":/");
    // A host of 256 characters is refused too: the last byte stays 0 from the clearing above and
    // ends the copied text.
    if (host_len == 0 || host_len >= sizeof url->host) return 0;
    memcpy(url->host, rest, host_len);
    // A zero-padded address goes into the request (and to a proxy) in its plain form.
    char plain[IPV4_PREFIX_TEXT_SIZE];
    if (ipv4_canonical(url->host, plain) > 0) strcpy(url->host, plain);
    rest += host_len;
    if (*rest == ':') {
        char* end = nullptr;
        long port = strtol(rest + 1, &end, 10);
        // Refuses a colon without a number, a port such as 0 or 65536, and trailing text as in
        // "80x".
        if (end == rest + 1 || port < 1 || port > 65535 || (*end && *end != '/')) return 0;
        url->port = static_cast<uint16_t>(port);
        rest = end;
    }
    if (*rest == '/') ++rest; // a URL without a path asks for "/"
    if (strlen(rest) >= sizeof url->path) return 0;
    strcpy(url->path, rest);
    return 1;
}

void update_task(intptr_t, intptr_t) {
    UpdateUrl url;
    if (!g_params.dyn_update_url || !update_url_parse(g_params.dyn_update_url, &url)) task_exit();
    if (ip_settings().leased) task_wait(0, 500);
    // With a proxy an FTP URL also goes over HTTP, and the proxy is asked for the ftp: address.
    if (strcmp(url.scheme, "http:") == 0 || g_params.dyn_proxy)
        http_download(url);
    else
        ftp_download(url);
    task_exit();
}
