// The virtual files of the FTP server: table, listing and download.
#include "ftp/ftp_virtual.h"

#include <cstdlib>
#include <cstring>

#include "ftp/ftp_scripts.h"
#include "io/stream.h"
#include "net/interface/interface.h"
#include "pages/pages.h"
#include "params/params.h"
#include "printing/lp/lp.h"

namespace {

struct FtpVirtualFile {
    const char* name;
    const uint8_t* data; // stored contents (the scripts only)
    int32_t size;        // listed size: fixed for the scripts, else the last generated length
    uint8_t hidden;      // 1: left out of listings, still retrievable
};

enum Kind {
    K_SCRIPT,
    K_TARGETS,
    K_PARAMETERS,
    K_HIDDEN,
    K_EMPTY,
    K_STATUS,
    K_SERVICE,
    K_PORTS,
    K_NETSTAT
};

// The kind decides how a download gets its bytes; permissions is the nine-character text that the
// long listing prints after a dash, as in -r--r--r--.
struct Entry {
    FtpVirtualFile file;
    const char* permissions;
    Kind kind;
};

// The rows change at run time, as sizes are kept in them. The three scripts must stay first and in
// the order of g_ftp_scripts, because bind_scripts pairs the two by index.
Entry g_table[] = {
    {{"aix.sh", nullptr, 0, 0}, "r--r--r--", K_SCRIPT},
    {{"bsd.sh", nullptr, 0, 0}, "r--r--r--", K_SCRIPT},
    {{"sys5.sh", nullptr, 0, 0}, "r--r--r--", K_SCRIPT},
    {{FTP_PRINT_TARGETS, nullptr, 0, 0}, "-w--w--w-", K_TARGETS},
    {{"parameters", nullptr, 0, 0}, "rw-rw-rw-", K_PARAMETERS},
    {{"hidden", nullptr, 0, 1}, "r--r--r--", K_HIDDEN},
    {{"binfile", nullptr, 0, 0}, "rw-rw-rw-", K_EMPTY},
    {{"imgfile", nullptr, 0, 1}, "r--r--r--", K_EMPTY},
    {{"statuspage", nullptr, 0, 0}, "r--r--r--", K_STATUS},
    {{"servicepage", nullptr, 0, 0}, "r--r--r--", K_SERVICE},
    {{"printerport", nullptr, 0, 0}, "r--r--r--", K_PORTS},
    {{"printerports", nullptr, 0, 1}, "r--r--r--", K_PORTS},
    {{"netstat", nullptr, 0, 1}, "r--r--r--", K_NETSTAT},
};

// The scripts' data and sizes come from the embedded texts.
void bind_scripts() {
    for (int i = 0; i < 3; ++i) {
        g_table[i].file.data = g_ftp_scripts[i].data;
        g_table[i].file.size = g_ftp_scripts[i].size;
    }
}

// Binds the scripts first, so a download that comes before any listing still finds their data and
// size.
Entry* find(const char* name) {
    bind_scripts();
    for (Entry& e : g_table)
        if (strcmp(e.file.name, name) == 0) return &e;
    return nullptr;
}

// Appends a piece to the temporary file and sends it at once.
bool send_piece(Stream* st, const void* data, size_t n) {
    // An empty text or section is not a failure; nothing is written or sent for it.
    if (n == 0) return true;
    if (stream_tmp_write(st, data, n) != static_cast<int>(n)) return false;
    return stream_send_tmpfile(st, 0) == 0;
}

// Turns a builder's result into a length inside the buffer, short of its last byte: -5 becomes 0,
// 16383 stays, 20000 becomes 16383.
int clamp_length(int n) {
    if (n < 0) return 0;
    return n < FTP_TEXT_BUFFER ? n : FTP_TEXT_BUFFER - 1;
}

// Builds and sends the generated text of `e` in `buffer`; false when the connection broke.
bool send_generated(Stream* st, Entry* e, char* buffer) {
    const size_t cap = FTP_TEXT_BUFFER;
    int n = 0;
    switch (e->kind) {
    case K_PARAMETERS:
        n = params_list(buffer, cap, 0, -1, nullptr);
        break;
    case K_HIDDEN:
        n = params_list(buffer, cap, 1, -1, nullptr);
        break;
    case K_NETSTAT:
        n = wlan_stats_section(buffer, cap, 0);
        break;
    case K_PORTS:
        n = ports_status_text(buffer, cap, 0);
        break;
    case K_STATUS: {
        // Clamped before it serves as an offset: at most 16383, so the second text starts inside
        // the buffer with a capacity of at least 1. The sum is clamped again after the switch.
        n = clamp_length(status_contact_block(buffer, cap, 0, 0, 0));
        n += status_page_text(buffer + n, cap - static_cast<size_t>(n), 0);
        break;
    }
    case K_SERVICE: {
        int32_t total = 0;
        // Each of the 19 sections is built at the start of the same buffer and sent before the
        // next overwrites it, so the whole page may be longer than FTP_TEXT_BUFFER.
        for (int section = 0; section <= 18; ++section) {
            int len = clamp_length(page_text(buffer, cap, section));
            total += len;
            // A broken connection leaves here before the total is stored, so the listing keeps the
            // earlier size.
            if (!send_piece(st, buffer, static_cast<size_t>(len))) return false;
        }
        e->file.size = total;
        return true;
    }
    default:
        return true;
    }
    n = clamp_length(n);
    // Stored before sending, so a later listing shows this length even when the send fails; until
    // a first download it shows 0.
    e->file.size = n;
    return send_piece(st, buffer, static_cast<size_t>(n));
}

bool send_stored(Stream* st, const FtpVirtualFile& f) {
    // A row without data sends nothing and succeeds. A text of 40000 bytes goes out in pieces of
    // 16384, 16384 and 7232.
    for (int32_t at = 0; at < f.size && f.data; at += FTP_TEXT_BUFFER) {
        int32_t piece = f.size - at < FTP_TEXT_BUFFER ? f.size - at : FTP_TEXT_BUFFER;
        if (!send_piece(st, f.data + at, static_cast<size_t>(piece))) return false;
    }
    return true;
}

} // namespace

int ftp_is_virtual_file(const char* name) {
    Entry* e = find(name);
    return e && e->kind != K_TARGETS ? 1 : 0;
}

int ftp_list_files(Stream* data, int long_format) {
    bind_scripts();
    int visible = 0;
    for (const Entry& e : g_table)
        if (!e.file.hidden) ++visible;
    if (visible == 0) return 0;
    if (long_format) stream_tmp_printf(data, "total %d\r\n", visible);
    for (const Entry& e : g_table) {
        if (e.file.hidden) continue;
        if (long_format)
            stream_tmp_printf(data, "-%s   1 root     root     %8d %s %s\r\n", e.permissions,
                              static_cast<int>(e.file.size), "Jul  3  1998", e.file.name);
        else
            stream_tmp_printf(data, "%s\r\n", e.file.name);
    }
    return 1;
}

int ftp_send_file(Stream* data, const char* name) {
    Entry* e = find(name);
    if (!e) return FTP_SEND_NOTHING;
    // The empty files and the print targets hold no data, so they count as sent without a byte
    // going out.
    if (e->kind == K_SCRIPT || e->kind == K_EMPTY || e->kind == K_TARGETS)
        return send_stored(data, e->file) ? FTP_SEND_OK : FTP_SEND_FAILED_WRITE;
    char* buffer = static_cast<char*>(malloc(FTP_TEXT_BUFFER));
    if (!buffer) return FTP_SEND_NOTHING;
    buffer[0] = '\0';
    bool ok = send_generated(data, e, buffer);
    free(buffer);
    return ok ? FTP_SEND_OK : FTP_SEND_FAILED_WRITE;
}
