// config/root_cert.html and its protected twin: the CA certificates in "/etc/certs" (list,
// show, delete, upload) and the one that "/etc/certs/cert_root.pem" links to.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <glob.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/html_escape.h"
#include "net/certs/certs.h"
#include "net/interface/interface.h"
#include "ui/ui.h"
#include "web/cert_pages.h"
#include "web/http_connection.h"
#include "web/page_frame.h"
#include "web/page_table.h"

namespace {
// Lists the CA certificates, shows, deletes and uploads them, and sets the link cert_root.pem to
// the chosen one. The protected page acts first, on a query or an upload, and the list is then
// built from the directory, so it shows the result. Names from a query pass through ca_name_of(),
// which accepts existing CA files and nothing else. The pages name files below CERT_DIR, while
// file operations use cert_dir_path(). relink_root_certificate() stands apart and converts the
// older layout before the pages rely on the link.
constexpr int PAGE_ROOT_CERT_PROTECT = 34;

const char* text_of(UiText id) {
    return ui_text(id, UI_TEXT_UTF8, 0);
}

// The hash-named CA files ("????????.0"), by base name in glob order.
std::vector<std::string> ca_files(const char* caller) {
    std::vector<std::string> names;
    std::string pattern = cert_dir_path("????????.0");
    glob_t g{};
    int r = glob(pattern.c_str(), 0, nullptr, &g);
    // No match is a normal result and gives an empty list; other failures are logged and also give
    // an empty list. Default flags keep the names sorted, so row numbers are stable between
    // requests.
    if (r != 0 && r != GLOB_NOMATCH)
        fprintf(stderr, "% 4d %s() glob(%s) %s\n", __LINE__, caller, pattern.c_str(),
                strerror(errno));
    for (size_t i = 0; r == 0 && i < g.gl_pathc; ++i) {
        const char* slash = strrchr(g.gl_pathv[i], '/');
        names.emplace_back(slash ? slash + 1 : g.gl_pathv[i]);
    }
    globfree(&g);
    return names;
}

// The base name when `path` names one of the CA files ("/etc/certs/<hash>.0"), else "".
std::string ca_name_of(const char* path) {
    std::string dir = std::string(CERT_DIR) + "/";
    if (strncmp(path, dir.c_str(), dir.size()) != 0) return {};
    std::string name = path + dir.size();
    // Comparing with the real directory listing rules out anything but a plain CA name:
    // "/etc/certs/1a2b3c4d.0" gives "1a2b3c4d.0" if that file exists, "/etc/certs/../x" gives "".
    for (const std::string& known : ca_files("ca_name_of"))
        if (known == name) return name;
    return {};
}

// Whether the root link leads to the CA file `name` (or that file to the link's target).
bool root_links_to(const std::string& name) {
    char a[PATH_MAX], b[PATH_MAX];
    std::string root = cert_dir_path("cert_root.pem");
    std::string file = cert_dir_path(name.c_str());
    // Both paths are resolved completely, so the answer holds whichever of the two is the link. A
    // missing file or a dangling link counts as no match.
    if (!realpath(root.c_str(), a) || !realpath(file.c_str(), b)) return false;
    return strcmp(a, b) == 0;
}

bool link_root_to(const std::string& name) {
    std::string root = cert_dir_path("cert_root.pem");
    // symlink() does not replace an existing name, so the old link has to go first. If symlink()
    // then fails, no root link is left.
    unlink(root.c_str());
    // A relative link keeps working wherever the certificate directory is mounted.
    if (symlink(name.c_str(), root.c_str()) == 0) return true;
    fprintf(stderr, "symlink(%s,%s): %s\n", cert_dir_path(name.c_str()).c_str(), root.c_str(),
            strerror(errno));
    return false;
}

void delete_ca(const std::string& name) {
    // Must come before the file is deleted: afterwards realpath() would fail, the match would be
    // lost and cert_root.pem would dangle.
    if (root_links_to(name)) unlink(cert_dir_path("cert_root.pem").c_str());
    cert_file_delete(CERT_SLOT_ROOT, name.c_str());
}

void write_ca_view(const HttpConnection& c, TextOut& out, const char* path,
                   const std::string& name) {
    out.put("%s ", text_of(TXT_CA_CERTIFICATE));
    html_escape_put(out, name.c_str(), name.size());
    out.text("<br/>\n");
    ca_cert_details(out, cert_dir_path(name.c_str()).c_str());
    out.text("<form action=\"");
    cert_page_url(c, out, PAGE_ROOT_CERT_PROTECT);
    out.text("\" method=GET>\n");
    out.text("<input type=\"submit\" name=\"");
    // The button carries the path as its name and the UI text as its value, the pair that
    // apply_query() looks for.
    html_escape_put(out, path, strlen(path));
    out.put("\" value=\"%s\">\n", text_of(TXT_DELETE));
    // This button has no name, so the browser sends an empty query and the page falls through to
    // the list.
    out.put("<input type=submit value=\"%s\">", text_of(TXT_BACK));
    out.put("%s\n", "</FORM>\n");
}

// Acts on the fields of a query; true when a certificate view was written (the page ends).
bool apply_query(const HttpConnection& c, TextOut& out) {
    char* name = nullptr;
    char* value = nullptr;
    for (char* at = c.query; at && *at;) {
        at = cert_query_next(at, &name, &value);
        if (strcmp(name, "EAP") == 0) {
            std::string ca = ca_name_of(value);
            // A CA that is already chosen is left alone. In the older layout this also spares the
            // plain cert_root.pem that the hash name links to, which link_root_to() would unlink.
            if (!ca.empty() && !root_links_to(ca)) link_root_to(ca);
            continue;
        }
        // Only the CA files themselves: any other name (a path elsewhere) is ignored.
        std::string ca = ca_name_of(name);
        if (ca.empty()) continue;
        // The buttons are told apart by their label, so these must be the same UI texts that the
        // rows write. Show ends the loop, and fields after it are not read.
        if (strcmp(value, text_of(TXT_SHOW)) == 0) {
            write_ca_view(c, out, name, ca);
            return true;
        }
        if (strcmp(value, text_of(TXT_DELETE)) == 0) delete_ca(ca);
    }
    return false;
}

void apply_upload(HttpConnection& c) {
    static const char* const NAMES[] = {"cert_file"};
    static const int KINDS[] = {CERT_PART_CERT};
    char values[1][CERT_TEXT_VALUE] = {};
    // Uploads beyond the limit are not stored either: the form is not offered then.
    bool room = ca_files("root_cert_page").size() < CERT_MAX_CA;
    // The read stands first in the condition so that the body is consumed even when there is no
    // room.
    if (cert_multipart_read(c, 4, 1, NAMES, KINDS, values) == CERT_UPLOAD_CERT && room)
        cert_install(cert_form_current(), CERT_SLOT_ROOT);
    cert_form_free();
}

void write_ca_row(TextOut& out, int number, const std::string& name) {
    // path is the name the browser sends back and ca_name_of() expects; real is where the file is
    // opened.
    std::string path = std::string(CERT_DIR) + "/" + name;
    std::string real = cert_dir_path(name.c_str());
    out.put("<tr><th>%d&nbsp;</th>", number);
    bool busy = cert_form_busy();
    int bits = -1;
    if (!busy) {
        // The rows share one form; it is cleared before each read so that the owner of the row
        // before cannot appear here. If a generation holds the form, bits stays -1 and the owner
        // cell is empty.
        cert_form_free();
        bits = cert_read_info(0, 1, real.c_str());
    }
    if (bits < 0) fprintf(stderr, "Can't read certificate %s\n", real.c_str());
    const char* cn = bits >= 0 ? cert_form_get(CF_CN) : nullptr;
    if (cn && cn[0]) {
        out.text("<td title=\"");
        html_escape_put(out, cn, strlen(cn));
        out.text("\">");
        html_escape_put(out, cn, strlen(cn));
        out.text("</td>");
    } else {
        out.text("<td></td>");
    }
    out.put("<td>%s</td><td>", name.c_str());
    unsigned long issuer = 0;
    // Padded to eight digits like the hash in the file names: 0x1a2b prints as 00001a2b, so an
    // issuer can be compared with the names listed.
    if (cert_issuer_hash(real.c_str(), &issuer)) out.put("%08lx", issuer);
    out.text("</td>\n");
    // The radio button is offered for the result 0 only; device_state() takes 1 from the same
    // check as issued by a CA.
    if (cert_check_issuer(CERT_SLOT_ROOT, real.c_str()) == 0)
        out.put("<td align=\"center\"><input type=\"radio\" name=\"%s\" value=\"%s\"%s></td>\n",
                "EAP", path.c_str(), root_links_to(name) ? " checked" : "");
    else
        out.text("<td></td>\n");
    out.put("<td><input type=\"submit\" name=\"%s\" value=\"%s\"></td>\n", path.c_str(),
            text_of(TXT_SHOW));
    out.text("</tr>\n");
}

void show_ca_certificate_list(const HttpConnection& c, TextOut& out) {
    std::vector<std::string> files = ca_files("show_ca_certificate_list");
    out.text("<FORM ACTION=\"");
    cert_page_url(c, out, PAGE_ROOT_CERT_PROTECT);
    out.text("\" METHOD=GET>\n");
    // The table tag goes in as an argument because its "95%" would otherwise be read as a format.
    out.put("<br/>%s<tr><th></th><th>%s</th><th colspan=\"2\">%s</th>\n",
            "<table border=\"0\" cellpadding=\"2\" width=\"95%\"><tbody valign=\"center\">\n",
            text_of(TXT_COMMON_NAME_TITLE), text_of(TXT_HASH));
    out.put("<th>%s</th><th></th></tr>\n", text_of(TXT_EAP_AUTHENTICATION));
    out.put("<tr><th></th><th></th><th>%s</th><th>%s</th><th></th><th></th></tr>\n",
            text_of(TXT_OWNER), text_of(TXT_ISSUER));
    int number = 0;
    for (const std::string& name : files)
        write_ca_row(out, ++number, name);
    // Empty places are numbered too: three files give rows 1 to 3 and bare numbers 4 to 8. With
    // eight or more files this adds nothing.
    while (number < CERT_MAX_CA)
        out.put("<tr><th>%d&nbsp;</th></tr>", ++number);
    out.put("%s<br/>\n", CERT_TABLE_END);
    // apply_query() ignores this name; the choice travels in the "EAP" field of the radio buttons.
    out.put("<input type=\"submit\" name=\"%s\" value=\"%s\">\n", "submit_wpa_ca_cert",
            text_of(TXT_SAVE_AUTHENTICATION_SETTINGS));
    out.text("</form>\n");
    // write_ca_row() leaves the last certificate in the form.
    if (!cert_form_busy()) cert_form_free();
}
} // namespace

int root_cert_page(HttpConnection& c) {
    cert_form_labels();
    TextOut out(c.output, PAGE_OUTPUT_SIZE);
    out.length += page_header(c, c.output, PAGE_NOT_FOUND, nullptr, 0);
    out.fill(PAGE_OUTPUT_SIZE, [&](char* d, size_t n) {
        html_page_heading(d, n, text_of(TXT_CONFIGURATION),
                          text_of(g_wifi_state == 1 ? TXT_WIRELESS : TXT_CERTIFICATES),
                          c.local_address(), text_of(TXT_CA_CERTIFICATES));
    });
    if (c.page_id == PAGE_ROOT_CERT_PROTECT) {
        if (c.method == HTTP_POST) {
            apply_upload(c);
        } else if (c.query && c.query[0] && apply_query(c, out)) {
            out.length += page_footer(c, out.buffer + out.length);
            return static_cast<int>(out.length);
        }
    }
    show_ca_certificate_list(c, out);
    // Counted again, because an upload or a deletion above may have changed the number.
    if (ca_files("numCaCerts").size() < CERT_MAX_CA) {
        cert_upload_form_open(c, out, PAGE_ROOT_CERT_PROTECT);
        cert_upload_rows(out, text_of(TXT_CA_CERTIFICATE_FILE), "cert_file", "submit_cert_load",
                         text_of(TXT_LOAD_CA_CERTIFICATE));
        out.text("</form>\n");
    } else {
        out.put("<hr/>%s\n", text_of(TXT_MAX_CA_CERTIFICATES));
    }
    out.length += page_footer(c, out.buffer + out.length);
    return static_cast<int>(out.length);
}

void relink_root_certificate() {
    std::string root = cert_dir_path("cert_root.pem");
    char target[PATH_MAX];
    // access() follows links, so a missing file or a dangling link ends here, and a successful
    // readlink() means the new layout is in place. Only a plain file goes on; target is never used
    // as text, just the sign of the result.
    if (access(root.c_str(), F_OK) != 0 || readlink(root.c_str(), target, sizeof target) >= 0)
        return;
    // The older layout: cert_root.pem is the file and a hash name links to it.
    for (const std::string& name : ca_files("relink_root_certificate")) {
        std::string hashed = cert_dir_path(name.c_str());
        // The name sought is itself a link and leads to cert_root.pem; if none does, nothing is
        // changed.
        if (readlink(hashed.c_str(), target, sizeof target) < 0 || !root_links_to(name)) continue;
        unlink(hashed.c_str());
        // With 1a2b3c4d.0 linking to the plain file, that file takes the name 1a2b3c4d.0 and
        // cert_root.pem becomes the link to it. After a failed rename the function must stop:
        // link_root_to() would unlink cert_root.pem, which is still the certificate itself.
        if (rename(root.c_str(), hashed.c_str()) != 0) return;
        link_root_to(name);
        return;
    }
}
