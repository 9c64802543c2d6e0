// One connection and one request of the web server: access check, language of the request,
// dispatch to the page generators, the file page and the after-action.
#include "web/http_server.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "io/login_failure.h"
#include "io/net.h"
#include "kernel/kernel.h"
#include "net/certs/certs.h"
#include "params/params.h"
#include "platform/platform.h"
#include "printing/jobs/jobs.h"
#include "runtime/system.h"
#include "ui/ui.h"
#include "web/error_pages.h"
#include "web/http_connection.h"
#include "web/page_table.h"
#include "web/request_site.h"
#include "web/web_helpers.h"

namespace {

constexpr const char* PLAIN_TEXT_HEADER = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n";
constexpr const char* ACCESS_DENIED = "Sorry, access denied.";
constexpr size_t FILE_PIECE = 4096;
constexpr size_t DRAIN_PIECE = 1024;

// The device's own informational files: nothing else is ever served by the file page.
constexpr const char* INFO_FILES[] = {"/var/resolv.conf", "/var/log/messages", "/tmp/alive"};

// Reads and drops what is left of a refused request until nothing more comes.
void drain_request(HttpConnection& c) {
    c.stream.read_timeout = HTTP_DRAIN_TIMEOUT;
    char piece[DRAIN_PIECE];
    while (!c.stream.ended && stream_read(&c.stream, piece, sizeof piece) > 0) {
    }
}

// The content of the file page: the query names the file.
void send_info_file(HttpConnection& c) {
    url_decode(c.query);
    if (!info_file_allowed(c.query)) {
        stream_write(&c.stream, ACCESS_DENIED, strlen(ACCESS_DENIED));
        return;
    }
    std::string path = sys_path(c.query);
    if (file_is_servable(path.c_str(), nullptr) != 0) {
        stream_write(&c.stream, ACCESS_DENIED, strlen(ACCESS_DENIED));
        return;
    }
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return;
    char piece[FILE_PIECE];
    for (;;) {
        ssize_t n = read(fd, piece, sizeof piece);
        if (n <= 0 || stream_write(&c.stream, piece, static_cast<size_t>(n)) < 0) break;
    }
    close(fd);
}

int plain_text_page(HttpConnection& c) {
    size_t n = strlen(PLAIN_TEXT_HEADER);
    memcpy(c.output, PLAIN_TEXT_HEADER, n);
    return static_cast<int>(n);
}

bool shows_device_files(int page_id) {
    return page_id == PAGE_INFO_DIR || page_id == PAGE_INFO_FILE;
}

// Print data and IPP operations, which come with POST (an IPP request with OPTIONS too).
bool prints_or_operates(const HttpConnection& c) {
    bool posted = c.method == HTTP_POST || c.method == HTTP_OPTIONS;
    return posted && c.page_id >= PAGE_PRINTER_FIRST && c.page_id <= PAGE_IPP_LAST;
}

// Pages that change the device's state come only from its own pages: every level-2 page but
// the two that show device files, the history clean-up and the immediate mail poll, which act
// on a plain GET at level 1, and the print and IPP paths, which need no password at all. The
// file pages refuse what is marked as cross-site.
bool refused_as_cross_site(const HttpConnection& c) {
    if (shows_device_files(c.page_id)) return request_marked_cross_site(c);
    bool changes_state = page_access_level(c.page_id) == 2 || c.page_id == PAGE_CGI_CLRHISTORY ||
                         c.page_id == PAGE_CGI_POP3NOW || prints_or_operates(c);
    return changes_state && !request_is_same_site(c);
}

// The answer of an allowed request at the output area.
int answer_allowed(HttpConnection& c) {
    if (refused_as_cross_site(c)) return error_page_403(c, "Cross-site request refused");
    return page_dispatch(c, c.page_id);
}

} // namespace

bool http_access_allowed(int level, bool password_set, bool access_control, bool auth_ok) {
    if (level <= 0 || !password_set) return true;
    if (level == 1 && !access_control) return true;
    return auth_ok;
}

bool info_file_allowed(const char* path) {
    for (const char* allowed : INFO_FILES)
        if (strcmp(path, allowed) == 0) return true;
    return false;
}

int page_dispatch(HttpConnection& c, int page_id) {
    if (page_id < 0 || page_id >= PAGE_NOT_FOUND || page_id == 1 || page_id == PAGE_EMPTY_NAME)
        return error_page_404(c);
    PageGenerator generator = page_generator(page_id);
    if (!generator) return error_page_404(c);
    int n = generator(c);
    // A negative length: the page does not exist in this build or edition.
    if (n < 0) return error_page_404(c);
    return n < PAGE_OUTPUT_SIZE ? n : PAGE_OUTPUT_SIZE;
}

int http_handle_request(HttpConnection& c) {
    if (!c.buffer) return 0;
    c.reset();
    // The head is due within the session's head limit, counted from the connection's start.
    if (stream_peek_char(&c.stream) < 0) return 0;
    int parsed = c.parse_request(nullptr);
    stream_body_begin(&c.stream);
    // A client that stalled or broke off gets nothing; one that closed its sending side after
    // its request still gets the answer.
    if (c.stream.ended && (c.stream.end_reason != IO_CLOSED || parsed == HTTP_PARSE_STOPPED))
        return 0;
    c.stream.read_timeout = 0;
    bool allowed =
        http_access_allowed(page_access_level(c.page_id), g_params.passwd && g_params.passwd[0],
                            g_params.access_control != 0, c.auth_ok != 0);
    const char* previous = nullptr;
    bool switched = false;
    if (c.has_suffix) {
        previous = language_select(c.language);
        switched = true;
    }
    int length = 0;
    if (parsed == HTTP_PARSE_BAD) {
        length = error_page_400(c);
    } else if (allowed) {
        length = answer_allowed(c);
    } else {
        Ticks asked = clock_ticks();
        drain_request(c);
        // A wrong password is logged, and its refusal comes no sooner than a failed log-in's.
        if (c.auth_given) login_failed(c.stream.socket, asked);
        length = error_page_401(c);
    }
    if (switched && previous) language_select(previous);
    bool info_file = allowed && parsed != HTTP_PARSE_BAD && c.page_id == PAGE_INFO_FILE &&
                     c.query[0] && page_generator(PAGE_INFO_FILE) == plain_text_page &&
                     !request_marked_cross_site(c);
    // One answer per connection: unless a file follows, this write is the last before the close.
    if (!info_file) stream_close_follows(&c.stream);
    if (length > 0) stream_write(&c.stream, c.output, static_cast<size_t>(length));
    if (info_file) send_info_file(c);
    return 0;
}

void http_connection(Socket* socket, bool tls) {
    auto* c = new (std::nothrow) HttpConnection;
    if (!stream_session_start(c ? &c->stream : nullptr, socket)) return;
    // The task and the client's share of the service are free once the answer has gone out.
    c->stream.close_lingering = 1;
    bool started = !tls || upgrade_ssl23(&c->stream, 0);
    if (started) {
        while (http_handle_request(*c) && c->after_action == AFTER_NOTHING) {
        }
    }
    stream_close(&c->stream);
    // An uploaded job's end waits for its printer: after the answer, never before it.
    if (c->print_job) job_end(c->print_job);
    int after = c->after_action;
    delete c;
    if (started && after != AFTER_NOTHING) {
        task_wait(0, HTTP_AFTER_ACTION_DELAY);
        system_shutdown(after);
    }
}

// A certificate form that a page left ready is generated in the connection's task, after the
// answer has gone out.
void httpd_task(intptr_t socket, intptr_t) {
    http_connection(reinterpret_cast<Socket*>(socket), false);
    cert_generate_run();
}

void httpsd_task(intptr_t socket, intptr_t) {
    http_connection(reinterpret_cast<Socket*>(socket), true);
    cert_generate_run();
}

void http_core_pages_register() {
    page_generator_register(PAGE_PRINTER_FIRST, PAGE_PRINTER_LAST, http_print_page);
    page_generator_register(PAGE_INFO_FILE, PAGE_INFO_FILE, plain_text_page);
}
