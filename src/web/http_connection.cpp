// HttpConnection: the page buffer, the per-request reset and sending the output area.
#include "web/http_connection.h"

#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/bounded_format.h"
#include "base/ipv4_text.h"
#include "io/net.h"
#include "net/ipconfig/ipconfig.h"
#include "ui/ui.h"
#include "web/http_server.h"
#include "web/page_table.h"
#include "web/passthrough.h"
#include "web/web_helpers.h"

HttpConnection::HttpConnection() {
    buffer = static_cast<char*>(malloc(PAGE_OUTPUT_SIZE + PAGE_QUERY_SIZE));
    output = buffer;
    query = buffer ? buffer + PAGE_OUTPUT_SIZE : nullptr;
    if (query) query[0] = '\0';
}

HttpConnection::~HttpConnection() {
    free(buffer);
}

void HttpConnection::reset() {
    HttpMessage::reset();
    strcpy(language, "en");
    page_name[0] = '\0';
    page_id = 148;
    after_action = AFTER_NOTHING;
    has_suffix = 0;
    output = buffer;
    query = buffer ? buffer + PAGE_OUTPUT_SIZE : nullptr;
    if (query) query[0] = '\0';
    local_text[0] = '\0';
    ipv4_format(ip_settings().address, server_address, 0);
}

const char* HttpConnection::local_address() const {
    if (local_text[0] || !stream.socket) return local_text;
    const sockaddr_storage& local = sock_local(stream.socket);
    if (local.ss_family == 0) return local_text;
    const char* text = sock_ntop(reinterpret_cast<const sockaddr*>(&local), 0);
    strncpy(local_text, text ? text : "", sizeof local_text - 1);
    return local_text;
}

// Reads the query behind '?' on the request line into the query area (up to a blank, at most
// PAGE_QUERY_SIZE - 1 characters; the rest of a longer word is skipped).
static void read_query(HttpConnection& c) {
    if (stream_peek_char(&c.stream) != '?') return;
    stream_get_char(&c.stream);
    size_t n = 0;
    for (;;) {
        int ch = stream_peek_char(&c.stream);
        if (ch <= ' ') break;
        stream_get_char(&c.stream);
        if (n < PAGE_QUERY_SIZE - 1) c.query[n++] = static_cast<char>(ch);
    }
    c.query[n] = '\0';
}

int HttpConnection::on_request_uri(int method_id, const char* path) {
    has_suffix = 0;
    if (!path || path[0] == '\0') {
        page_id = PAGE_INDEX;
        read_query(*this);
        return 1;
    }
    if (strstr(path, "hp/jetdirect")) {
        page_id = PAGE_INDEX;
        return 1;
    }
    // Room for the one character more that a suffix cut may add (".html" for "_de.").
    char name[sizeof page_name + 8];
    bounded_format(name, sizeof page_name + 1, "%s", path);
    if (strstr(path, "peripheral")) {
        // Relayed to the printer's own pages; without a channel the request is not found.
        bounded_format(page_name, sizeof page_name, "%.*s", static_cast<int>(sizeof page_name - 1),
                       name);
        page_id = PAGE_NOT_FOUND;
        // The relay takes the rest of the request as it comes, at the relay's own pace.
        stream_head_done(&stream);
        return peripheral_passthrough(*this, method_id, path) ? 0 : 1;
    }
    has_suffix = static_cast<uint8_t>(strip_language_suffix(*this, name));
    page_id = page_lookup(name);
    bounded_format(page_name, sizeof page_name, "%.*s", static_cast<int>(sizeof page_name - 1),
                   name);
    read_query(*this);
    return 1;
}

int HttpConnection::check_credential(const char* credential) {
    return http_basic_auth_ok(credential);
}

void HttpConnection::flush_output(char* cursor) {
    if (cursor > output) stream_write(&stream, output, static_cast<size_t>(cursor - output));
}

int strip_language_suffix(HttpConnection& c, char* path) {
    c.language[0] = '\0';
    for (char* p = strchr(path, '_'); p; p = strchr(p + 1, '_')) {
        if (!p[1] || !p[2]) break;
        bool before_extension = p[3] == '.';
        if (!before_extension && p[3] != '\0') continue;
        c.language[0] = p[1];
        c.language[1] = p[2];
        c.language[2] = '\0';
        if (before_extension)
            strcpy(p, ".html"); // the caller's buffer has room for the longer extension
        else
            *p = '\0';
        return 1;
    }
    bounded_format(c.language, sizeof c.language, "%s", language_code());
    return 0;
}
