// The three name tables of the HTTP message layer and their hashed, case-blind lookup.
#include "codecs/http_names.h"

#include <strings.h>

namespace {
// Each slot count is one more than the highest id of its enum, and each bucket count is twice the
// slot count, which keeps chains short. The last slot belongs to a marker id such as
// HTTP_UNKNOWN_NAME (59) or HTTP_T_NONE (16) and stays empty, so a new name needs both a higher
// count and a moved marker.
constexpr int NAME_SLOTS = 60;
constexpr int NAME_BUCKETS = 120;
constexpr int TOKEN_SLOTS = 17;
constexpr int TOKEN_BUCKETS = 34;
constexpr int STATUS_SLOTS = 13;
constexpr int STATUS_BUCKETS = 26;

HttpNameRecord name_records[NAME_SLOTS];
int32_t name_buckets[NAME_BUCKETS];
HttpNameRecord token_records[TOKEN_SLOTS];
int32_t token_buckets[TOKEN_BUCKETS];
HttpNameRecord status_records[STATUS_SLOTS];
int32_t status_buckets[STATUS_BUCKETS];

struct NamePair {
    const char* name;
    int id;
};

// Ids are written out here and must agree with HttpName, since parsing and writing code uses the
// enum values as record indexes. The row with a null name ends the registration loop.
const NamePair NAME_ROWS[] = {
    {"GET", 0},
    {"POST", 1},
    {"OPTIONS", 2},
    {"Cache-Control", 3},
    {"Connection", 4},
    {"Date", 5},
    {"Pragma", 6},
    {"Trailer", 7},
    {"Transfer-Encoding", 8},
    {"Upgrade", 9},
    {"Via", 10},
    {"Warning", 11},
    {"Accept", 12},
    {"Accept-Charset", 13},
    {"Accept-Encoding", 14},
    {"Accept-Language", 15},
    {"Authorization", 16},
    {"Expect", 17},
    {"From", 18},
    {"Host", 19},
    {"If-Match", 20},
    {"If-Modified-Since", 21},
    {"If-None-Match", 22},
    {"If-Range", 23},
    {"If-Unmodified-Since", 24},
    {"Max-Forwards", 25},
    {"Proxy-Authorization", 26},
    {"Range", 27},
    {"Referer", 28},
    {"TE", 29},
    {"User-Agent", 30},
    {"Origin", 31},
    {"Allow", 32},
    {"Access-Control-Allow-Origin", 33},
    {"Content-Encoding", 34},
    {"Content-Language", 35},
    {"Content-Length", 36},
    {"Content-Location", 37},
    {"Content-MD5", 38},
    {"Content-Range", 39},
    {"Content-Type", 40},
    {"Content-Disposition", 41},
    {"Expires", 42},
    {"Last-Modified", 43},
    {"Accept-Ranges", 44},
    {"Age", 45},
    {"ETag", 46},
    {"Location", 47},
    {"Proxy-Authenticate", 48},
    {"Retry-After", 49},
    {"Server", 50},
    {"Vary", 51},
    {"WWW-Authenticate", 52},
    {"QEV-User", 53},
    {"QEV-Jobname", 54},
    {"QEV-Machine", 55},
    {"QEV-Printer", 56},
    {"QEV-Pages", 57},
    {nullptr, 0},
};

// A token's position is its id, so the order must follow HttpToken; inserting a row in the middle
// shifts each later id.
const char* const TOKEN_ROWS[] = {
    "keep-alive", "close",           "upgrade",  "multipart", "multipart/form-data",
    "text/html",  "application/ipp", "no-cache", "chunked",   "Basic",
    "Digest",     "TLS/1.0",         "TLS/1.1",  "TLS/1.2",   "SSL/3.0",
    "SSL/2.0",
};

// Position is the HttpStatus value. The text holds code and reason together because
// write_status_line puts it unchanged behind "HTTP/1.1 ".
const char* const STATUS_ROWS[] = {
    "100 Continue",        "101 Switching Protocols", "200 OK",
    "400 Bad Request",     "401 Unauthorized",        "403 Forbidden",
    "404 Not Found",       "405 Method Not Allowed",  "500 Internal Server Error",
    "501 Not Implemented", "503 Service Unavailable", "505 HTTP Version Not Supported",
};

void table_clear(HttpNameTable* t) {
    for (int32_t i = 0; i < t->record_count; i++)
        t->records[i] = HttpNameRecord{};
    // Zeroed buckets would not be empty, as 0 is a valid record index; -1 marks an empty chain.
    for (int32_t i = 0; i < t->bucket_count; i++)
        t->buckets[i] = -1;
}

// Fills the record of `id` and puts it at the head of its bucket; ids without a slot are
// ignored (the last slot of each table is a marker id without a record).
void table_register(HttpNameTable* t, const char* text, int id) {
    // For the 17 token slots this admits ids 0 to 15 and drops 16, the marker.
    if (!text || id < 0 || id >= t->record_count - 1) return;
    int32_t length = 0;
    int32_t bucket = str_hash_nocase(text, &length) % t->bucket_count;
    HttpNameRecord& r = t->records[id];
    // Only the pointer is stored, so the text must live as long as the table. An id is to be
    // registered once after a clear: a second time in the same bucket would link the record to
    // itself and a failed lookup would never end.
    r.name = text;
    r.length = length;
    r.next = t->buckets[bucket];
    t->buckets[bucket] = id;
}

// The empty string instead of null lets the writers pass the result straight to a %s format.
const char* table_text(const HttpNameTable* t, int id) {
    if (id < 0 || id >= t->record_count || !t->records[id].name) return "";
    return t->records[id].name;
}
} // namespace

HttpNameTable g_http_names{name_records, NAME_SLOTS, name_buckets, NAME_BUCKETS};
HttpNameTable g_http_tokens{token_records, TOKEN_SLOTS, token_buckets, TOKEN_BUCKETS};
HttpNameTable g_http_status{status_records, STATUS_SLOTS, status_buckets, STATUS_BUCKETS};

// Addition ignores letter order, so names with the same letters share a bucket and the lookup has
// to compare the text. "TE" gives 116 + 101 = 217, which is bucket 97 of the 120 name buckets.
int32_t str_hash_nocase(const char* text, int32_t* length) {
    uint32_t sum = 0; // unsigned so that the wrap-around is defined; read back as signed
    int32_t n = 0;
    for (const char* p = text; *p; p++, n++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        sum += c;
    }
    if (length) *length = n;
    int32_t s = static_cast<int32_t>(sum);
    if (s == INT32_MIN) return 0; // has no positive form; any fixed bucket will do
    // The result must not be negative, because callers take it modulo the bucket count and use
    // that as an array index.
    return s < 0 ? -s : s;
}

void http_token_register(const char* text, int id) {
    table_register(&g_http_tokens, text, id);
}

void http_status_register(const char* text, int id) {
    table_register(&g_http_status, text, id);
}

// Clearing comes first because registration links each record to the current bucket head. A
// repeated call rebuilds the tables from the rows and loses tokens or statuses registered
// separately.
void http_names_init() {
    table_clear(&g_http_names);
    table_clear(&g_http_tokens);
    table_clear(&g_http_status);
    for (const NamePair* p = NAME_ROWS; p->name; p++)
        table_register(&g_http_names, p->name, p->id);
    for (int id = 0; id < static_cast<int>(sizeof TOKEN_ROWS / sizeof TOKEN_ROWS[0]); id++)
        http_token_register(TOKEN_ROWS[id], id);
    for (int id = 0; id < static_cast<int>(sizeof STATUS_ROWS / sizeof STATUS_ROWS[0]); id++)
        http_status_register(STATUS_ROWS[id], id);
}

int http_table_lookup(const HttpNameTable* table, const char* text) {
    if (!text) return -1;
    int32_t length = 0;
    int32_t bucket = str_hash_nocase(text, &length) % table->bucket_count;
    for (int32_t i = table->buckets[bucket]; i >= 0; i = table->records[i].next) {
        const HttpNameRecord& r = table->records[i];
        // Comparing lengths first spares most text comparisons within a chain. If two ids carry
        // the same name, the one registered last is found, since it sits nearer the head.
        if (r.name && r.length == length && strcasecmp(r.name, text) == 0) return i;
    }
    return -1;
}

int http_token_lookup(const HttpNameTable* table, const char* text) {
    return http_table_lookup(table, text);
}

int http_name_lookup(const char* text) {
    int id = http_table_lookup(&g_http_names, text);
    // A miss becomes 59 rather than -1, so the result is a valid HttpName; http_name_text gives ""
    // for it.
    return id < 0 ? HTTP_UNKNOWN_NAME : id;
}

const char* http_name_text(int id) {
    return table_text(&g_http_names, id);
}

const char* http_token_text(int id) {
    return table_text(&g_http_tokens, id);
}

const char* http_status_text(int index) {
    return table_text(&g_http_status, index);
}
