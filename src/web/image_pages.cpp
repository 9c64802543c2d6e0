// Image and licence pages: which embedded image each page shows by edition, and the answers.
#include "web/image_pages.h"

#include <cstdio>
#include <cstring>

#include "net/interface/interface.h"
#include "product/product.h"
#include "web/edition.h"
#include "web/http_connection.h"
#include "web/page_table.h"
#include "web/web_blobs.h"

namespace {

constexpr int PAGE_LOGO2 = 6;
constexpr int PAGE_LOGO3 = 7;
constexpr int PAGE_LOGO4 = 8;

// Page ids 10..20 in order; each shows the same image in every edition.
const char* const FIXED_IMAGES[] = {"wlan000", "wlan020", "wlan040", "wlan060",
                                    "wlan080", "wlan100", "hlvwlan", "hlvlan",
                                    "wlan",    "lan",     "flags"};

// Licence pages 108..111 in order.
const char* const LICENSE_FILES[] = {"gplv2.txt", "lgplv21.txt", "openSSLtoolkit.txt",
                                     "wpasupplicant.txt"};

bool edition_byte(int index) {
    return g_edition.byte[index] != 0;
}

const char* logo1_name() {
    // The order decides when several edition bytes are set: QEL wins over HALVERN, and both win
    // over the logo project. The Wi-Fi state matters only for the project logo.
    if (edition_byte(EDITION_QEL)) return "logo1_qel";
    if (edition_byte(EDITION_HALVERN)) return "logo1_halvern";
    if (is_logo_project()) return g_wifi_state == 1 ? "logo1_project_wlan" : "logo1_project";
    return "logo1";
}

const char* logo2_name() {
    // QEL shows the same image here as on the first logo page. The partner byte counts only
    // together with HALVERN.
    if (edition_byte(EDITION_QEL)) return "logo1_qel";
    if (edition_byte(EDITION_HALVERN))
        return edition_byte(EDITION_PARTNER) ? "logo2_partner" : "logo2_halvern";
    return is_logo_project() ? "logo2_project" : "logo2";
}

// Writes the status line, headers and data at the output area, or sends them through the
// Stream when they do not fit there (then 0).
int image_answer(HttpConnection& connection, const char* type, const WebBlob* blob) {
    char* out = connection.output;
    int header = snprintf(out, PAGE_OUTPUT_SIZE,
                          "HTTP/1.0 200 OK\r\nContent-type: %s\r\nContent-length: %d\r\n\r\n", type,
                          static_cast<int>(blob->size));
    // snprintf returns the length the full header needs, so a value of PAGE_OUTPUT_SIZE or more
    // means it was cut and must not be sent.
    if (header < 0 || header >= PAGE_OUTPUT_SIZE) return 0;
    // The check above keeps this difference positive, so the unsigned cast cannot wrap. With an
    // 80-byte header 49072 bytes remain: a blob of that size is copied and 49152 returned, one
    // byte more goes through the Stream.
    if (blob->size <= static_cast<uint32_t>(PAGE_OUTPUT_SIZE - header)) {
        memcpy(out + header, blob->data, blob->size);
        return header + static_cast<int>(blob->size);
    }
    stream_write(&connection.stream, out, static_cast<size_t>(header));
    stream_write(&connection.stream, blob->data, blob->size);
    // http_handle_request writes only a positive length, so 0 keeps it from sending the header a
    // second time.
    return 0;
}

} // namespace

const char* embedded_image_name(int page_id) {
    switch (page_id) {
    case PAGE_LOGO1:
        return logo1_name();
    case PAGE_LOGO2:
        return logo2_name();
    case PAGE_LOGO3:
        return nullptr;
    case PAGE_LOGO4:
        return edition_byte(EDITION_QEL) ? "logo4" : nullptr;
    case PAGE_FAVICON:
        if (edition_byte(EDITION_PARTNER)) return nullptr;
        return edition_byte(EDITION_HALVERN) ? "favicon_halvern" : "favicon";
    default:
        // The index counts from the page after the favicon: page 10 gives entry 0, "wlan000", and
        // page 20 gives entry 10, "flags". A new image needs its table entry and page id in the
        // same position.
        if (page_id > PAGE_FAVICON && page_id <= PAGE_FLAGS)
            return FIXED_IMAGES[page_id - PAGE_FAVICON - 1];
        return nullptr;
    }
}

int embedded_image_page(HttpConnection& connection) {
    int id = connection.page_id;
    // The name lookup returns null here as it does for a logo without an image, which ends in an
    // empty answer. This earlier test is what yields -1, and page_dispatch turns that into a 404.
    if (id == PAGE_FAVICON && edition_byte(EDITION_PARTNER)) return -1;
    const WebBlob* blob = web_blob(embedded_image_name(id));
    if (!blob || blob->size == 0) return 0;
    return image_answer(connection, id == PAGE_FAVICON ? "image/x-icon" : "image/png", blob);
}

int license_page(HttpConnection& connection) {
    int id = connection.page_id;
    // This range guards the table index below: page 108 reads entry 0 and page 111 entry 3.
    if (id < PAGE_LICENSE_FIRST || id > PAGE_LICENSE_LAST) return 0;
    const WebBlob* blob = web_blob(LICENSE_FILES[id - PAGE_LICENSE_FIRST]);
    if (blob) stream_write(&connection.stream, blob->data, blob->size);
    return 0;
}

void image_pages_register() {
    // One generator serves the whole range of logos, favicon and fixed images; it tells them apart
    // by connection.page_id.
    page_generator_register(PAGE_LOGO1, PAGE_FLAGS, embedded_image_page);
    page_generator_register(PAGE_LICENSE_FIRST, PAGE_LICENSE_LAST, license_page);
}
