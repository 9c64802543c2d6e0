// The web server core: one connection, one request, the access decision, the dispatch to the
// page generators, HTTP printing and the tasks "httpd" and "httpsd".
#pragma once
#include <cstdint>

struct HttpConnection;
struct Socket;

constexpr int HTTP_TASK_LIMIT = 8;              // connections served at a time per service
constexpr int HTTP_TASK_STACK = 4096;           // stack argument of the connection tasks
constexpr int32_t HTTP_DRAIN_TIMEOUT = 50;      // wait per piece while dropping a refused request
constexpr int32_t HTTP_AFTER_ACTION_DELAY = 11; // ticks between the close and the shutdown

// Web start-up: name tables and the page table.
void http_module_init();
// Registers "httpd" (while `http` is on) and, with a TLS provider, "httpsd".
void http_services_register();
// Closes "httpd" or moves it to `http_port` as `http` and `http_port` now say.
void http_services_follow_params();
// Registers the core's own generators (HTTP printing, the file page).
void http_core_pages_register();

void httpd_task(intptr_t socket, intptr_t unused);
void httpsd_task(intptr_t socket, intptr_t unused);
// Serves one connection; `tls` starts TLS first.
void http_connection(Socket* socket, bool tls);
// Serves one request; returns 0 (one request per connection).
int http_handle_request(HttpConnection& connection);
// Writes the answer of a page at the output area; its length (0 when the page sent itself).
int page_dispatch(HttpConnection& connection, int page_id);

// Whether a request for a page of `level` may be served.
bool http_access_allowed(int level, bool password_set, bool access_control, bool auth_ok);

// Cuts a language suffix off the path (in place); 1 when it found one (`language` gets the
// code), else 0 (`language` gets the current language's code).
int strip_language_suffix(HttpConnection& connection, char* path);

// HTTP printing to printer/lp1..lp8; returns 0 (the answer went out through the Stream).
int http_print_page(HttpConnection& connection);

// The device's informational files the file page may serve.
bool info_file_allowed(const char* path);
