// Name tables of the HTTP message layer: method and header names, header value tokens and
// status lines, each a fixed array of records chained in hash buckets.
#pragma once
#include <cstdint>

// Method and header name ids.
enum HttpName : int {
    HTTP_GET = 0,
    HTTP_POST = 1,
    HTTP_OPTIONS = 2,
    HTTP_H_CONNECTION = 4,
    HTTP_H_TRANSFER_ENCODING = 8,
    HTTP_H_UPGRADE = 9,
    HTTP_H_AUTHORIZATION = 16,
    HTTP_H_EXPECT = 17,
    HTTP_H_HOST = 19,
    HTTP_H_REFERER = 28,
    HTTP_H_USER_AGENT = 30,
    HTTP_H_ORIGIN = 31,
    HTTP_H_ACCESS_CONTROL_ALLOW_ORIGIN = 33,
    HTTP_H_CONTENT_LENGTH = 36,
    HTTP_H_CONTENT_TYPE = 40,
    HTTP_H_QEV_USER = 53,
    HTTP_H_QEV_JOBNAME = 54,
    HTTP_H_QEV_MACHINE = 55,
    HTTP_H_QEV_PRINTER = 56,
    HTTP_H_QEV_PAGES = 57,
    HTTP_END_OF_HEADERS = 58, // an empty line or the end of input
    HTTP_UNKNOWN_NAME = 59,
};

// Header value token ids.
enum HttpToken : int {
    HTTP_T_KEEP_ALIVE = 0,
    HTTP_T_CLOSE = 1,
    HTTP_T_UPGRADE = 2,
    HTTP_T_MULTIPART = 3,
    HTTP_T_MULTIPART_FORM_DATA = 4,
    HTTP_T_TEXT_HTML = 5,
    HTTP_T_APPLICATION_IPP = 6,
    HTTP_T_NO_CACHE = 7,
    HTTP_T_CHUNKED = 8,
    HTTP_T_BASIC = 9,
    HTTP_T_DIGEST = 10,
    HTTP_T_TLS_1_0 = 11,
    HTTP_T_TLS_1_1 = 12,
    HTTP_T_TLS_1_2 = 13,
    HTTP_T_SSL_3_0 = 14,
    HTTP_T_SSL_2_0 = 15,
    HTTP_T_NONE = 16,
};

// Status line indexes.
enum HttpStatus : int {
    HTTP_S_CONTINUE = 0,
    HTTP_S_SWITCHING_PROTOCOLS = 1,
    HTTP_S_OK = 2,
    HTTP_S_BAD_REQUEST = 3,
    HTTP_S_UNAUTHORIZED = 4,
    HTTP_S_FORBIDDEN = 5,
    HTTP_S_NOT_FOUND = 6,
    HTTP_S_METHOD_NOT_ALLOWED = 7,
    HTTP_S_INTERNAL_ERROR = 8,
    HTTP_S_NOT_IMPLEMENTED = 9,
    HTTP_S_SERVICE_UNAVAILABLE = 10,
    HTTP_S_VERSION_NOT_SUPPORTED = 11,
    HTTP_S_NONE = 12,
};

struct HttpNameRecord {
    const char* name = nullptr;
    int32_t length = 0;
    int32_t next = -1; // next record in the same bucket, -1 at the end
};

// One name table: records indexed by id and the heads of the bucket chains.
struct HttpNameTable {
    HttpNameRecord* records;
    int32_t record_count;
    int32_t* buckets;
    int32_t bucket_count;
};

extern HttpNameTable g_http_names;
extern HttpNameTable g_http_tokens;
extern HttpNameTable g_http_status;

// Sum of the lower-cased bytes as a signed 32-bit sum, made non-negative; `length` gets the
// text's length when given.
int32_t str_hash_nocase(const char* text, int32_t* length);

// Registers the three tables. Called once before any connection is served.
void http_names_init();
void http_token_register(const char* text, int id);
void http_status_register(const char* text, int id);

// The record index whose name equals `text` ignoring case, or -1.
int http_table_lookup(const HttpNameTable* table, const char* text);
// The token id of `text`, or -1 when it is not a token.
int http_token_lookup(const HttpNameTable* table, const char* text);
// The method or header name id of `text`; HTTP_UNKNOWN_NAME when it is not in the table.
int http_name_lookup(const char* text);

// The texts by id; "" for an id without a record.
const char* http_name_text(int id);
const char* http_token_text(int id);
const char* http_status_text(int index);
