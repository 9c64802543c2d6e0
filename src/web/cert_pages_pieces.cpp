// Rows and forms the certificate pages share: subject and issuer tables, validity, key length,
// fingerprints, buttons and upload forms.
#include <cstdio>
#include <cstring>

#include "base/html_escape.h"
#include "net/certs/certs.h"
#include "ui/ui.h"
#include "web/cert_pages.h"
#include "web/http_connection.h"
#include "web/page_frame.h"

namespace {
// Writes the table rows and form pieces that the certificate pages put together. The rows take
// their values from the current certificate form, so a caller fills it with cert_read_info()
// first; ca_cert_details() does both for one CA file. Most pieces neither open nor close the
// surrounding table or form, which stays the caller's task. Text is appended to the caller's
// TextOut in call order.
const char* text_of(UiText id) {
    return ui_text(id, UI_TEXT_UTF8, 0);
}

// A field without a label gives an empty string, because the result goes straight into %s.
const char* label_of(int field) {
    const char* label = cert_field_label(field);
    return label ? label : "";
}

// A field's value as the page shows it (escaped: values come from uploads and queries).
void value_cell(TextOut& out, int field) {
    // A field that is not set leaves the cell empty.
    const char* value = cert_form_get(field);
    html_escape_put(out, value ? value : "", 4096);
}
} // namespace

// Stops at the first negative entry, so the list must end in -1. label_offset shifts the label but
// not the value: field 3 with offset 2 shows value 3 under label 5.
void cert_info_rows(TextOut& out, const int* fields, int subject, int label_offset) {
    out.put("<tr>\n<th align=\"left\" width=\"30%%\"><br>%s</th>\n</tr>\n",
            text_of(subject ? TXT_ISSUED_TO : TXT_ISSUED_BY));
    for (; *fields >= 0; ++fields) {
        out.put("<tr>\n<td>%s</td>\n<td>", label_of(*fields + label_offset));
        value_cell(out, *fields);
        out.text("</td>\n</tr>\n");
    }
}

void cert_validity_rows(TextOut& out) {
    // Year, month and day are three fields in a row, starting at first. A missing part is left
    // empty but keeps its dash: a year alone reads "2030--".
    auto date = [](int first, char* text, size_t size) {
        const char* y = cert_form_get(first);
        const char* m = cert_form_get(first + 1);
        const char* d = cert_form_get(first + 2);
        snprintf(text, size, "%s-%s-%s", y ? y : "", m ? m : "", d ? d : "");
    };
    char start[48], end[48];
    date(CF_START_Y, start, sizeof start);
    date(CF_END_Y, end, sizeof end);
    out.put("<tr>\n<th align=left><br>%s</th>\n</tr>\n", text_of(TXT_VALIDITY));
    out.put("<tr>\n<td>%s</td>\n<td>%s</td>\n</tr>\n", label_of(17), start);
    out.put("<tr>\n<td>%s</td>\n<td>%s</td>\n</tr>\n", label_of(18), end);
}

void cert_keylen_row(TextOut& out, int bits) {
    out.put("<tr><td> </td></tr>\n<tr><td>%s</td><td>%d &nbsp; bit</td>\n</tr>\n",
            text_of(TXT_RSA_KEY_LENGTH), bits);
}

void cert_fingerprint_rows(TextOut& out) {
    out.put("<tr>\n<th align=left><br>%s</th>\n</tr>\n", text_of(TXT_FINGERPRINTS));
    for (int field : {CF_SHA2, CF_SHA1}) {
        out.put("<tr>\n<td>%s</td>\n<td style=\"font-size:smaller;\">", label_of(field));
        value_cell(out, field);
        out.text("</td>\n</tr>\n");
    }
}

// Name and value are written unescaped, so they must be literals or UI texts, as the callers pass.
void cert_submit_button(TextOut& out, const char* name, const char* value) {
    out.put("<input type=\"submit\" name=\"%s\" value=\"%s\">\n", name, value);
}

// Brings its own table, unlike pkcs12_upload_rows(), but leaves the form open. file_field decides
// how the upload is treated, since cert_multipart_read() picks the kind by part name: "cert_file"
// is read as a certificate.
void cert_upload_rows(TextOut& out, const char* label, const char* file_field, const char* submit,
                      const char* value) {
    out.put("<hr/><br>%s&nbsp;<input type=\"file\" name=\"%s\" size=\"40\">\n<br><table>\n"
            "<tbody>\n<tr>\n<td width=\"30\"></td><td width=\"220\"></td><td></td>\n</tr>\n"
            "<td colspan=\"3\" align=\"center\"><input type=\"submit\" name=\"%s\" "
            "value=\"%s\"><INPUT TYPE=RESET VALUE=%s></td>\n</tr>\n</tbody>\n</table>\n",
            label, file_field, submit, value, text_of(TXT_CANCEL));
}

// Expects the caller to have opened a table: the first </table> here closes that one, and the
// button table after it is complete in itself.
void pkcs12_upload_rows(TextOut& out, const char* label, const char* file_field, const char* submit,
                        const char* value) {
    out.put("<tr><th width=130><th width=130></tr>\n<tr><td >%s <td> <input type=\"file\" "
            "name=\"%s\" size=\"40\" >\n<tr><td> %s <td> <input name=\"%s\" type=password "
            "size=\"40\" maxlength=64>\n</table>\n<hr>\n<table>\n<tbody>\n<tr>\n<td "
            "width=30></td><td width=220></td><td></td>\n</tr>\n<br><br><td colspan=\"3\" "
            "align=\"center\"><input type=\"submit\" name=\"%s\" value=\"%s\"><INPUT TYPE=RESET "
            "VALUE=%s></td>\n</tr>\n</tbody>\n</table>\n",
            label, file_field, text_of(TXT_PASSWORD), "PrivateKeyPWD", submit, value,
            text_of(TXT_CANCEL));
}

void cert_page_url(const HttpConnection& c, TextOut& out, int page_id) {
    // page_url() writes at the end of the buffer; adding its length keeps later text behind it.
    out.length += page_url(c, out.buffer + out.length, page_id, c.language);
}

void cert_upload_form_open(const HttpConnection& c, TextOut& out, int page_id) {
    out.text("<form action=\"");
    cert_page_url(c, out, page_id);
    // The multipart type is what cert_multipart_read() parses, and the POST is what leads the page
    // to its upload branch. The caller writes </form>.
    out.put("\" enctype=\"%s\"\n method=\"post\">\n", "multipart/form-data");
}

void ca_cert_details(TextOut& out, const char* real_path) {
    static const int FIELDS[] = {0, 10, 1, 2, 3, 4, 5, 7, 8, 9, -1};
    // A pending generation owns the form: its fields are not overwritten for a view.
    if (cert_form_busy()) {
        out.text("<hr/>\n");
        return;
    }
    // The old form goes first, so that no field of an earlier certificate shows up in this view.
    cert_form_free();
    int bits = cert_read_info(0, 1, real_path);
    out.text(CERT_TABLE_OPEN);
    cert_info_rows(out, FIELDS, 1, 0);
    cert_validity_rows(out);
    cert_fingerprint_rows(out);
    // Comes last here, after the fingerprints, the same order as on the page of a waiting request.
    cert_keylen_row(out, bits);
    out.text(CERT_TABLE_END);
    out.text("<hr/>\n");
}
