// cgibin/ipsec_files: the IPsec configuration files uploaded (POST, one file per request) or
// deleted (GET with "delete"), over HTTPS only. Nothing outside the three files is touched.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "web/action_page.h"
#include "web/action_pages.h"
#include "web/error_pages.h"
#include "web/http_server.h"
#include "web/upload_body.h"
#include "web/upload_multipart.h"
#include "web/web_helpers.h"

namespace {

constexpr const char* IPSEC_FOLDER = "/etc/ipsec";
constexpr int PAGE_IPSEC_CONFIG = 39;      // config/ipsec.html, the way back from the files page
constexpr size_t IPSEC_FILE_LIMIT = 65536; // largest IPsec file taken
constexpr size_t WRITE_PIECE = 4096;

struct IpsecFile {
    const char* field; // the upload form's field name
    const char* path;
    mode_t mode;
    UiText label; // its row on the files page
};

// Every one of them may hold keys: none is readable by others.
constexpr IpsecFile IPSEC_FILES[] = {
    {"setkey_conf", "/etc/ipsec/setkey.conf", 0600, TXT_SETKEY_CONFIGURATION_FILE},
    {"racoon_conf", "/etc/ipsec/racoon.conf", 0600, TXT_RACOON_CONFIGURATION_FILE},
    {"psk_txt", "/etc/ipsec/psk.txt", 0400, TXT_PRE_SHARED_KEY_FILE},
};

const IpsecFile* file_by_field(const char* field) {
    for (const IpsecFile& f : IPSEC_FILES)
        if (strcmp(f.field, field) == 0) return &f;
    return nullptr;
}

const IpsecFile* file_by_path(const char* path) {
    for (const IpsecFile& f : IPSEC_FILES)
        if (strcmp(f.path, path) == 0) return &f;
    return nullptr;
}

// The answer after a change: the IPsec files page.
int files_page(HttpConnection& c) {
    return page_dispatch(c, PAGE_IPSEC_LAST);
}

// Deletes the file each "delete" field of the query names, when it is one of the three.
void delete_listed(HttpConnection& c) {
    char* query = c.query;
    for (char* field = strtok(query, "&"); field; field = strtok(nullptr, "&")) {
        if (strncmp(field, "delete=", 7) != 0) continue;
        char* path = field + 7;
        url_decode(path);
        if (!file_by_path(path)) continue;
        std::string real = sys_path(path);
        if (unlink(real.c_str()) != 0 && errno != ENOENT)
            fprintf(stderr, "%s() unlink(%s): %m\n", "cgi_ipsec_files", path);
    }
}

bool folder_ready() {
    std::string folder = sys_path(IPSEC_FOLDER);
    struct stat st;
    if (stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    if (errno != ENOENT) {
        fprintf(stderr, "%s() stat(\"%s\"): %m(%d)\n", "cgi_ipsec_files", IPSEC_FOLDER, errno);
        return false;
    }
    if (mkdir(folder.c_str(), 0700) != 0) {
        fprintf(stderr, "%s() mkdir(\"%s\"): %m\n", "cgi_ipsec_files", IPSEC_FOLDER);
        return false;
    }
    return true;
}

// Writes the part's length bytes to the temporary file; 0, or the error number of what failed
// (the rest of the data is still read, so the answer reaches the client).
int write_temporary(MultipartReader& reader, const IpsecFile& file, const std::string& temporary,
                    size_t length) {
    unlink(temporary.c_str());
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, file.mode);
    int error = fd < 0 ? errno : 0;
    if (fd < 0)
        fprintf(stderr, "%s() open(\"%s\",%o): %m\n", "cgi_ipsec_files", file.path,
                static_cast<unsigned>(file.mode));
    char piece[WRITE_PIECE];
    size_t done = 0;
    while (done < length) {
        size_t want = length - done < sizeof piece ? length - done : sizeof piece;
        int n = reader.read_data(piece, want);
        if (n <= 0) {
            if (!error) error = EPIPE; // the sender broke off
            break;
        }
        done += static_cast<size_t>(n);
        if (error) continue;
        errno = 0;
        if (write(fd, piece, static_cast<size_t>(n)) != n) {
            error = errno ? errno : ENOSPC;
            fprintf(stderr, "%s() write(%d,%d): %s\n", "cgi_ipsec_files", fd, n, strerror(error));
        }
    }
    if (fd >= 0 && !error && fsync(fd) != 0) error = errno;
    if (fd >= 0 && close(fd) != 0 && !error) error = errno;
    return error;
}

// The file goes to a temporary name beside the target and replaces the target only once it is
// whole: a full disk or a broken upload leaves the old file as it was.
int upload_file(HttpConnection& c) {
    MultipartReader reader(c);
    MultipartPart part;
    const IpsecFile* file = nullptr;
    if (reader.first_part(&part)) file = file_by_field(part.name);
    int64_t length = c.body_length();
    if (!file || length <= 0 || length > static_cast<int64_t>(IPSEC_FILE_LIMIT)) {
        upload_drain(c);
        return error_page_400(c);
    }
    if (!folder_ready()) {
        upload_drain(c);
        return upload_failure_page(c, EIO);
    }
    std::string target = sys_path(file->path);
    std::string temporary = target + ".upload";
    int error = write_temporary(reader, *file, temporary, static_cast<size_t>(length));
    bool closed = reader.closing_delimiter(false);
    if (!error && closed && rename(temporary.c_str(), target.c_str()) != 0) error = errno;
    if (error || !closed) unlink(temporary.c_str());
    if (error) return upload_failure_page(c, error);
    if (!closed) return error_page_400(c);
    return files_page(c);
}

// One row of the files page: an upload form while the file is absent, else a delete button.
void put_file_row(PageOut& p, const IpsecFile& file) {
    p.out.put("\n<tr><td>%s</td>", page_text_of(file.label));
    struct stat st;
    if (stat(sys_path(file.path).c_str(), &st) != 0) {
        p.out.put("<td><form action=\"/cgibin/ipsec_files_%s\" enctype=\"%s\" method=post>\n",
                  p.language(), "multipart/form-data");
        p.out.put("<input type=file name=\"%s\" size=\"40\">\n", file.field);
        p.out.put("<td><input type=submit value=%s>&nbsp;<input type=reset value=%s>",
                  page_text_of(TXT_LOAD), page_text_of(TXT_CANCEL));
    } else {
        p.out.put("<td><form action=\"/cgibin/ipsec_files_%s\">\n", p.language());
        p.out.put("<input type=hidden name=\"delete\" value=\"%s\">", file.path);
        p.out.put("<td><input type=submit value=%s>", page_text_of(TXT_DELETE));
    }
    p.out.text("</form></td></tr>");
}

} // namespace

int ipsec_files_page(HttpConnection& c) {
    if (!c.runs_tls()) return error_page_403(c, "HTTPS access is required");
    c.page_id = PAGE_IPSEC_LAST;
    PageOut p(c);
    p.header();
    p.heading(page_text_of(TXT_CONFIGURATION), "IPsec", page_text_of(TXT_LOAD_CONFIGURATION_FILES));
    p.out.text("<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n");
    static const int WIDTHS[] = {250, 150, 0};
    p.width_row(WIDTHS);
    for (const IpsecFile& file : IPSEC_FILES)
        put_file_row(p, file);
    p.out.put("\n%s", "</tbody></TABLE>\n");
    // The configure form opens only after the file rows: forms cannot nest.
    p.out.put("<FORM ACTION=\"/%s_%s\" METHOD=GET>\n", "cgibin/configure", p.language());
    p.out.length += form_footer(c, p.end(), PAGE_IPSEC_CONFIG, PAGE_NOT_FOUND, PAGE_IPSEC_LAST);
    return static_cast<int>(p.out.length);
}

int cgi_ipsec_files(HttpConnection& c) {
    if (c.method != HTTP_GET && c.method != HTTP_POST) return error_page_405(c);
    if (!c.runs_tls()) {
        upload_drain(c);
        return error_page_403(c, "HTTPS access is required");
    }
    if (c.method == HTTP_GET) {
        delete_listed(c);
        return files_page(c);
    }
    return upload_file(c);
}
