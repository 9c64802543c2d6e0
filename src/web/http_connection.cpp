// HttpConnection: the page buffer, the per-request reset and sending the output area.
#include "web/http_connection.h"

#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

#include "base/ipv4_text.h"
#include "io/socket.h"
#include "params/params.h"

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
    local_address[0] = '\0';
    if (stream.socket && stream.socket->local_len > 0) {
        const char* text = sock_ntop(reinterpret_cast<const sockaddr*>(&stream.socket->local), 0);
        strncpy(local_address, text ? text : "", sizeof local_address - 1);
    }
    ipv4_format(g_params.ip_addr, server_address, 0);
}

int HttpConnection::on_request_uri(int method_id, const char* path) {
    return HttpMessage::on_request_uri(method_id, path);
}

int HttpConnection::check_credential(const char* credential) {
    return HttpMessage::check_credential(credential);
}

void HttpConnection::flush_output(char* cursor) {
    if (cursor > output) stream_write(&stream, output, static_cast<size_t>(cursor - output));
}
