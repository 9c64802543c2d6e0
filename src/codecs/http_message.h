// HttpMessage: one HTTP/1.x request read from a connection's Stream (request line, the
// headers this system uses, the Content-Length, chunked or multipart body and the switch to
// TLS by an OPTIONS request).
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/buffer.h"
#include "codecs/http_names.h"
#include "io/stream.h"

// What parse_request found.
enum HttpParseResult : int {
    HTTP_PARSE_DONE = 0,    // request line and headers read; the body may follow
    HTTP_PARSE_STOPPED = 1, // stopped early (unknown method, no path, handler declined, or a
                            // refused or failed TLS upgrade, which also ends the Stream)
    HTTP_PARSE_BAD = -1,    // a malformed header value: answer 400
};

struct HttpMessage {
    Stream stream;
    int32_t content_length = -1; // -1: no Content-Length
    int64_t body_start = 0;      // stream.consumed at the end of the header block
    int32_t chunk_left = 0;      // bytes left in the current chunk of a chunked body
    int32_t body_read = 0;       // body bytes taken so far
    int32_t content_type = HTTP_T_NONE;
    int32_t transfer_coding = HTTP_T_NONE;
    char boundary[80] = {};
    int32_t response_status = HTTP_S_OK;
    uint8_t auth_ok = 0;
    uint8_t auth_given = 0;  // the request carried a Basic credential (right or wrong)
    uint8_t bad_request = 0; // a header value was malformed (e.g. Content-Length)
    int32_t method = HTTP_UNKNOWN_NAME;
    char job_name[64] = {};
    char job_user[64] = {};
    char job_machine[64] = {};
    int32_t job_pages = 0;
    char referer[128] = {};
    char origin[128] = {};
    char cors_origin[128] = {};
    char host[128] = {};      // the Host header as sent
    char fetch_site[16] = {}; // the Sec-Fetch-Site header: "same-origin", "cross-site", ...
    uint8_t from_browser = 0; // the User-Agent is a web browser's ("Mozilla/...")
    uint32_t first_chunk = 1;
    int32_t upgrade = HTTP_T_NONE; // token of the Upgrade header
    uint8_t body_ended = 0;        // a chunked body is complete or broken off
    uint8_t body_whole = 0;        // the last chunk of a chunked body has come
    uint8_t part_found = 0;        // the first multipart boundary and part headers are skipped
    uint8_t expect_continue = 0;   // the client waits for "100 Continue" before its body

    HttpMessage();
    virtual ~HttpMessage();
    HttpMessage(const HttpMessage&) = delete;
    HttpMessage& operator=(const HttpMessage&) = delete;

    // Called with the method and the request path; non-zero goes on parsing, 0 stops.
    virtual int on_request_uri(int method_id, const char* path);
    // Checks a Basic credential (the Base64 word after "Basic"); 1 when it grants access. The
    // message layer knows no password: the server's connection decides.
    virtual int check_credential(const char* credential);

    void reset();
    // The method or a header name, read at a line's start; HTTP_END_OF_HEADERS at an empty
    // line or the end of input.
    int read_token();
    // read_token that also leaves the name as read in `text`.
    int read_token(char* text, size_t size);
    // Reads the request line and headers; `default_path` stands in for a missing path. An
    // OPTIONS request asking for TLS switches the connection and parses the next request.
    int parse_request(const char* default_path = nullptr);

    int peek_body(Buffer* out, int take);
    int read_body(void* destination, size_t n);
    // Bytes of body data to take: of a multipart body, those of the current part when it is
    // the last one (what is left before the closing delimiter; -1 without Content-Length);
    // 1000000 for a chunked body; else the Content-Length.
    int32_t body_length() const;
    // Body bytes not yet consumed, as Content-Length announced them; 0 without one.
    int32_t body_left() const;
    // The data of the first part of a multipart body, not consumed; 0 when there is none.
    int peek_multipart(Buffer* out, int take);

    // Response writers into the Stream's response file; the byte count or -1.
    int write_status_line(int index);
    int write_header(int name_id, int value);
    int end_headers();

  private:
    int request_target(const char* default_path);
    int switch_to_tls();
    void answer_continue();
    void read_header(int name);
    int next_chunk();
    int peek_chunk(Buffer* out);
};

// Decimal Content-Length value: 0..INT32_MAX with nothing else; -1 when it is not one.
int32_t http_parse_length(const char* text);

// Seconds a client told that the server is busy waits before it asks again.
constexpr int HTTP_BUSY_RETRY_SECONDS = 1;
// The answer of a client that finds no task of the web or IPP server: "503 Service
// Unavailable" with Retry-After, whatever it asked (the busy answer of the stream services).
// Its length at `out`, 0 when `room` cannot take it.
int http_busy_answer(const uint8_t* input, size_t n, bool final, char* out, size_t room);
// Where the body of a request whose head is whole begins in `input` (after a chunked body's
// first chunk-size line); null while the head, or that line, is still incomplete.
const uint8_t* http_body_start(const uint8_t* input, size_t n);
