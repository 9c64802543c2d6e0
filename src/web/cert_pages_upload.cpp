// Queries and multipart uploads of the certificate pages: certificate texts into the form,
// PKCS#12 containers imported straight from memory.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "net/certs/certs.h"
#include "web/cert_pages.h"
#include "web/http_connection.h"
#include "web/web_helpers.h"

namespace {
// Takes a submitted multipart body apart in memory and routes each part by its field name.
// cert_multipart_read drives the work: read_body fetches the bytes, split_parts finds the parts,
// and a part then becomes certificate text in the shared form, a container import, or a short text
// value for the caller. The parts point into the body string, so that string has to outlive their
// last use. cert_query_next stands apart from this and cuts up a query string in place.
constexpr size_t BODY_LIMIT = 64 * 1024;
constexpr int32_t BODY_TIMEOUT = 200; // ticks per read
constexpr int CERT_LINES_BEFORE = 11;
constexpr int CERT_LINES_MAX = 100;
constexpr size_t PASSWORD_MAX = 63;
constexpr const char* BEGIN_CERT = "-----BEGIN CERTIFICATE-----";
constexpr const char* END_CERT = "-----END CERTIFICATE-----";

// Does not own its bytes: data points into the string given to split_parts and has no terminator
// of its own, so length must travel with it.
struct Part {
    std::string name;
    const char* data = nullptr; // after the part's headers
    size_t length = 0;          // up to the next boundary
};

// Up to BODY_LIMIT bytes of the request body.
std::string read_body(HttpConnection& c) {
    std::string body;
    // The connection's own timeout is kept and put back after the loop, so the value used for the
    // body does not carry over to later reads on the stream.
    int32_t saved = c.stream.read_timeout;
    c.stream.read_timeout = BODY_TIMEOUT;
    char piece[4096];
    while (body.size() < BODY_LIMIT) {
        // The last read is shortened so that the body stops at 65536 bytes at the latest.
        size_t want = std::min(sizeof piece, BODY_LIMIT - body.size());
        int n = c.read_body(piece, want);
        if (n <= 0) break;
        body.append(piece, static_cast<size_t>(n));
    }
    c.stream.read_timeout = saved;
    return body;
}

// The name of a Content-Disposition header: the word after "name=", without its quote.
std::string disposition_name(const std::string& headers) {
    size_t at = 0;
    while ((at = headers.find("name", at)) != std::string::npos) {
        // The word counts only at the start or after a space or semicolon, so the "name" inside
        // "filename=" is passed over. From `form-data; name="cert"` the result is cert.
        bool word = at == 0 || headers[at - 1] == ' ' || headers[at - 1] == ';';
        size_t eq = headers.find_first_not_of(' ', at + 4);
        at += 4;
        if (!word || eq == std::string::npos || headers[eq] != '=') continue;
        size_t start = eq + 1;
        if (start < headers.size() && headers[start] == '"') ++start;
        size_t end = headers.find_first_of("\";\r\n", start);
        return headers.substr(start, end == std::string::npos ? end : end - start);
    }
    return {};
}

// Splits the body at the boundary; the parts in order.
std::vector<Part> split_parts(const std::string& body, const char* boundary, int limit) {
    std::vector<Part> parts;
    // The boundary must be spelled as on its delimiter line, leading dashes included, because the
    // line break is put directly in front of it. That line break belongs to the delimiter and is
    // not counted in the part's data.
    std::string delimiter = std::string("\r\n") + boundary;
    size_t at = body.find(boundary);
    while (at != std::string::npos && static_cast<int>(parts.size()) < limit) {
        size_t line_end = body.find("\r\n", at);
        if (line_end == std::string::npos) break;
        size_t head_end = body.find("\r\n\r\n", line_end);
        // The closing boundary normally ends the loop here, since no blank line follows it.
        if (head_end == std::string::npos) break;
        std::string headers = body.substr(line_end + 2, head_end - line_end - 2);
        size_t data = head_end + 4;
        size_t next = body.find(delimiter, data);
        Part p;
        p.name = disposition_name(headers);
        p.data = body.data() + data;
        p.length = (next == std::string::npos ? body.size() : next) - data;
        parts.push_back(p);
        if (next == std::string::npos) break;
        // Skips the line break, so that at stands on the boundary itself, as it did after the
        // first search.
        at = next + 2;
    }
    return parts;
}

// The lines of a certificate part into a new form; false when it was ignored.
bool take_certificate(const Part& part) {
    std::string text(part.data, part.length);
    size_t pos = 0;
    int line = 0;
    size_t begin = std::string::npos;
    // The opening line has to be among the first 11 lines; text before it, such as a readable dump
    // of the certificate, is dropped.
    for (; line < CERT_LINES_BEFORE && pos < text.size(); ++line) {
        size_t end = text.find('\n', pos);
        if (text.compare(pos, strlen(BEGIN_CERT), BEGIN_CERT) == 0 ||
            text.substr(pos, end - pos).find(BEGIN_CERT) != std::string::npos) {
            begin = end == std::string::npos ? text.size() : end + 1;
            break;
        }
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    if (begin == std::string::npos) return false;
    // The text is rebuilt line by line, so bare line feeds and CR LF both end up as CR LF. Copying
    // stops after the closing line, at an empty line or after 100 lines.
    std::string pem = std::string(BEGIN_CERT) + "\r\n";
    pos = begin;
    for (int n = 0; n < CERT_LINES_MAX && pos < text.size(); ++n) {
        size_t end = text.find('\n', pos);
        std::string l = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (l.empty()) break;
        pem += l + "\r\n";
        if (l.find(END_CERT) != std::string::npos) break;
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    // Equality is refused too, which keeps at least one byte of the form's text free behind the
    // certificate.
    if (pem.size() >= CERT_PEM_SIZE) return false; // does not fit: ignored
    cert_form_free();
    CertForm* form = cert_form_create();
    if (!form) return false; // a generation is pending
    memcpy(cert_form_text_clear(form), pem.data(), pem.size());
    form->pem_length = static_cast<int32_t>(pem.size());
    return true;
}

// Looks for the password among all parts, so it may stand before or after the container. It is cut
// at 63 bytes, and the last part of that name wins. The container goes on with its length because
// binary data may contain zero bytes.
int import_pkcs12(const Part& container, const std::vector<Part>& parts) {
    std::string password;
    for (const Part& p : parts)
        if (p.name == "PrivateKeyPWD") password.assign(p.data, std::min(p.length, PASSWORD_MAX));
    int ok = cert_import_pkcs12_data(container.data, container.length, password.c_str());
    std::fill(password.begin(), password.end(), '\0');
    return ok ? CERT_UPLOAD_PKCS12_OK : CERT_UPLOAD_PKCS12_BAD;
}
} // namespace

// Writes terminators into text, so the buffer must be writable. "a=1&b=2" gives a and 1 and
// returns the address of "b=2"; the last pair returns null. Without an equals sign the value is
// the empty string at the end of the name.
char* cert_query_next(char* text, char** name, char** value) {
    char* end = strchr(text, '&');
    char* next = nullptr;
    if (end) {
        *end = '\0';
        next = end + 1;
    }
    char* eq = strchr(text, '=');
    if (eq) *eq = '\0';
    *name = text;
    *value = eq ? eq + 1 : text + strlen(text);
    // Decoding comes after the cutting, so an encoded & or = inside a value is not taken for a
    // separator.
    url_decode(*name);
    url_decode(*value);
    return next;
}

// values is indexed like names, not by the order of the parts, and an entry without a matching
// part keeps what the caller put there. A container ends the loop at once with the import's
// result.
int cert_multipart_read(HttpConnection& c, int part_limit, int name_count, const char* const* names,
                        const int* kinds, char (*values)[CERT_TEXT_VALUE]) {
    std::string body = read_body(c);
    if (body.size() <= 64 || !c.boundary[0]) {
        cert_form_free();
        return CERT_UPLOAD_NOTHING;
    }
    std::vector<Part> parts = split_parts(body, c.boundary, part_limit);
    int result = CERT_UPLOAD_NOTHING;
    for (const Part& part : parts) {
        for (int i = 0; i < name_count; ++i) {
            // Compares only the beginning of the part's name, and the first match wins, so a
            // longer name must stand in the list before one that is its prefix.
            if (part.name.compare(0, strlen(names[i]), names[i]) != 0) continue;
            if (kinds[i] == CERT_PART_PKCS12) return import_pkcs12(part, parts);
            if (kinds[i] == CERT_PART_CERT) {
                if (take_certificate(part)) result = CERT_UPLOAD_CERT;
            } else {
                size_t n = strcspn(std::string(part.data, part.length).c_str(), "\r\n");
                // Leaves room for the terminator: the text is cut at its first line break or zero
                // byte, and at CERT_TEXT_VALUE - 2 bytes at most.
                n = std::min(n, static_cast<size_t>(CERT_TEXT_VALUE - 2));
                memcpy(values[i], part.data, n);
                values[i][n] = '\0';
            }
            break;
        }
    }
    if (result != CERT_UPLOAD_CERT) cert_form_free();
    return result;
}
