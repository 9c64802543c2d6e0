// The certificate pages: the chooser, the device certificate (create a key with a self-signed
// certificate or a request, install the signed certificate or a PKCS#12 container, delete) and
// the CA certificates (list, show, delete, upload, the one 802.1X trusts).
#pragma once
#include <cstddef>

#include "base/text_out.h"

struct HttpConnection;
struct CertForm;

// Page generators (config/certs.html, config/cert*.html, config/root_cert*.html).
int certs_page(HttpConnection& connection);
int cert_page(HttpConnection& connection);
int root_cert_page(HttpConnection& connection);
void cert_pages_register();
// Puts "/etc/certs/cert_root.pem" of the older layout (a plain file) back as a link to its
// hash-named file; once at web start.
void relink_root_certificate();

// ---- Pieces shared by the pages ----------------------------------------------------
constexpr const char* CERT_TABLE_OPEN =
    "<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n";
constexpr const char* CERT_TABLE_END = "</tbody></TABLE>\n";
constexpr int CERT_MAX_CA = 8;

// Field list ending in -1; subject 1 "Issued to", 0 "Issued by"; labels of index + offset.
void cert_info_rows(TextOut& out, const int* fields, int subject, int label_offset);
void cert_validity_rows(TextOut& out);
void cert_keylen_row(TextOut& out, int bits);
void cert_fingerprint_rows(TextOut& out);
void cert_submit_button(TextOut& out, const char* name, const char* value);
void cert_upload_rows(TextOut& out, const char* label, const char* file_field, const char* submit,
                      const char* value);
void pkcs12_upload_rows(TextOut& out, const char* label, const char* file_field, const char* submit,
                        const char* value);
// "<form ...>" of an upload to page_id.
void cert_upload_form_open(const HttpConnection& c, TextOut& out, int page_id);
// The URL of a page with the request's language.
void cert_page_url(const HttpConnection& c, TextOut& out, int page_id);
// The certificate file at real_path as a table.
void ca_cert_details(TextOut& out, const char* real_path);

// ---- Queries and uploads -----------------------------------------------------------
// Splits the next "name=value" of a query (both URL-decoded, in place); the text after it,
// or null at the end.
char* cert_query_next(char* text, char** name, char** value);

enum CertPartKind : int { CERT_PART_TEXT = 0, CERT_PART_CERT = 1, CERT_PART_PKCS12 = 2 };
// What an upload brought.
enum CertUpload : int {
    CERT_UPLOAD_NOTHING = 0,   // no certificate part (or one that did not fit)
    CERT_UPLOAD_CERT = 1,      // a certificate text is in the form
    CERT_UPLOAD_PKCS12_OK = 2, // a PKCS#12 container was imported
    CERT_UPLOAD_PKCS12_BAD = 3 // a PKCS#12 container could not be imported
};
constexpr int CERT_TEXT_VALUE = 12; // 10 characters and the NUL
// Reads a multipart/form-data body (at most part_limit parts); the first of `names` that a
// part's name begins with decides by its kind. A certificate lands in a new form.
int cert_multipart_read(HttpConnection& c, int part_limit, int name_count, const char* const* names,
                        const int* kinds, char (*values)[CERT_TEXT_VALUE]);
