// The certificate form: field tables, the string pool, dates and validation.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kernel/kernel.h"
#include "net/certs/certs.h"
#include "ui/ui.h"

// Holds the single certificate form and the state that guards it. A form is created, filled field
// by field and validated, which moves the state from CERT_NONE to CERT_READY; the generator takes
// it through CERT_GENERATING to CERT_DONE, and freeing the form returns it to CERT_NONE. Field
// values lie one after another in the form's pool, and `fields` points into it.
int32_t cert_state = CERT_NONE;

namespace {
struct FieldRow {
    const char* key;
    int label; // UiText number, -1 none
    uint32_t flags;
};

// The row number is the field index, so the rows must keep the order of the CF_ constants. Year,
// month and day must stay adjacent: the generator reads month and day at the year's index plus 1
// and 2.
const FieldRow FIELD_ROWS[CERT_FIELDS] = {
    {"cert_cn", 0, CERT_FIELD_REQUIRED | 64},
    {"cert_o", 1, CERT_FIELD_REQUIRED | 64},
    {"cert_ou", 2, 64},
    {"cert_l", 3, CERT_FIELD_REQUIRED | 64},
    {"cert_st", 4, 64},
    {"cert_c", 5, CERT_FIELD_REQUIRED | 2},
    {"cert_dom", 6, 64},
    {"cert_v3s", 7, 64},
    {"cert_serial", 8, 64},
    {"cert_kid", 9, 64},
    {"cert_email", 10, 40},
    {"cert_val_start_y", -1, 0},
    {"cert_val_start_m", -1, 0},
    {"cert_val_start_d", -1, 0},
    {"cert_val_end_y", -1, 0},
    {"cert_val_end_m", -1, 0},
    {"cert_val_end_d", -1, 0},
    {"cert_val_start", 11, 0},
    {"cert_val_end", 12, 0},
    {"cert_file", 13, 0},
    {"sha1", 14, 0},
    {"sha2", 15, 0},
};

const char* g_labels[CERT_FIELDS];
CertForm* g_form = nullptr;

int64_t tick_seconds() {
    return clock_ticks() / TICKS_PER_SECOND;
}

// A missing field reads as "" and so as 0, which cert_date_valid refuses.
int date_number(const CertForm* form, int i) {
    return atoi(cert_form_field(form, i));
}
} // namespace

// Looks the labels up anew whenever a form is created. Fields without a label get null.
int cert_form_labels() {
    for (int i = 0; i < CERT_FIELDS; ++i) {
        int label = FIELD_ROWS[i].key ? FIELD_ROWS[i].label : -1;
        g_labels[i] = label >= 0 ? ui_text(static_cast<UiText>(label), 0, 0) : nullptr;
    }
    return 1;
}

const char* cert_field_label(int i) {
    return (i >= 0 && i < CERT_FIELDS) ? g_labels[i] : nullptr;
}
const char* cert_field_key(int i) {
    return (i >= 0 && i < CERT_FIELDS) ? FIELD_ROWS[i].key : nullptr;
}
uint32_t cert_field_flags(int i) {
    return (i >= 0 && i < CERT_FIELDS) ? FIELD_ROWS[i].flags : 0;
}

// Null means either that a form already exists or that memory ran out.
CertForm* cert_form_create() {
    if (g_form) return nullptr;
    g_form = new (std::nothrow) CertForm;
    if (!g_form) return nullptr;
    memset(g_form->pem, 0, sizeof g_form->pem);
    cert_form_labels();
    return g_form;
}

// Does nothing while a validated form waits for the generator or is in use by it, since the
// generator works on this same object.
void cert_form_free() {
    if (cert_state == CERT_READY || cert_state == CERT_GENERATING) return;
    delete g_form;
    g_form = nullptr;
    cert_state = CERT_NONE;
}

CertForm* cert_form_current() {
    return g_form;
}

const char* cert_form_field(const CertForm* form, int i) {
    if (!form || i < 0 || i >= CERT_FIELDS || !form->fields[i]) return "";
    return form->fields[i];
}

// Null says that there is no form; an unset field of an existing form gives "".
const char* cert_form_get(int i) {
    return g_form ? cert_form_field(g_form, i) : nullptr;
}

// Stores prefix and text as a new pool entry, or joins them to the entry stored last. An append
// does not look up the field's own value, so it must directly follow the storing of that field. A
// negative length means that the text ends with a NUL. Returns 0 without changing the form for a
// bad index or a full pool.
int cert_form_set(CertForm* form, int i, const char* text, int length, int offset,
                  const char* prefix, int append) {
    if (!form) return 0;
    int index = i + offset;
    if (index < 0 || index >= CERT_FIELDS) {
        fprintf(stderr, "ERROR: illegal idx:%d\n", index);
        return 0;
    }
    size_t n = length < 0 ? strlen(text) : static_cast<size_t>(length);
    size_t pre = prefix ? strlen(prefix) : 0;
    int at = form->pool_fill;
    // Appending overwrites the NUL of the value stored last with the separator.
    if (append && at > 0) --at;
    if (at + (append && form->pool_fill > 0 ? 1 : 0) + pre + n + 1 > CERT_POOL_SIZE) return 0;
    char* p = form->pool + at;
    // With "ab" stored, the fill is 3; appending "cd" writes ',' at 2 and the text at 3, giving
    // "ab,cd" and a fill of 6. CF_DC uses '/', where the generator splits it again.
    if (append && form->pool_fill > 0) *p++ = index == CF_DC ? '/' : ',';
    memcpy(p, prefix ? prefix : "", pre);
    memcpy(p + pre, text, n);
    p[pre + n] = '\0';
    // After a real append the field keeps pointing at the start of the joined entry.
    if (!append || form->pool_fill == 0) form->fields[index] = form->pool + at;
    form->pool_fill = static_cast<int32_t>(p + pre + n + 1 - form->pool);
    return 1;
}

int cert_form_set_hex(CertForm* form, int i, int reverse, const uint8_t* bytes, int count,
                      int offset) {
    if (!form || count <= 0) return 0;
    char text[CERT_POOL_SIZE];
    // Each byte takes two digits and a colon, the last one a NUL instead: 2 bytes need 6 places
    // for "01:ab", or "ab:01" when reversed.
    if (count * 3 > static_cast<int>(sizeof text)) return 0;
    int n = 0;
    for (int k = 0; k < count; ++k) {
        uint8_t b = bytes[reverse ? count - 1 - k : k];
        n += snprintf(text + n, sizeof text - n, k ? ":%02x" : "%02x", b);
    }
    return cert_form_set(form, i, text, n, offset, nullptr, 0);
}

char* cert_form_text() {
    return g_form ? g_form->pem : nullptr;
}

char* cert_form_text_clear(CertForm* form) {
    if (!form) return nullptr;
    memset(form->pem, 0, sizeof form->pem);
    return form->pem;
}

int cert_form_key_bits() {
    return g_form ? g_form->key_bits : 0;
}

int cert_form_load_request() {
    if (!g_form) return 0;
    cert_form_text_clear(g_form);
    Buffer b;
    b.data = b.base = reinterpret_cast<uint8_t*>(g_form->pem);
    b.size = CERT_PEM_SIZE - 1; // keeps a NUL at the end
    if (!cert_file_read(CERT_SLOT_REQUEST, &b)) return 0;
    g_form->pem_length = static_cast<int32_t>(b.length);
    return 1;
}

bool cert_form_busy() {
    return cert_state == CERT_READY || cert_state == CERT_GENERATING;
}

// Seconds since validation, rounded down to a multiple of `step`: 13 seconds with step 5 give 10.
int64_t cert_gen_elapsed(int step) {
    if (!g_form || step <= 0) return 0;
    int64_t s = tick_seconds() - g_form->start_time;
    return s - s % step;
}

int cert_date_valid(int year, int month, int day) {
    static const int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 2000 || month < 1 || month > 12 || day < 1) return 0;
    // 2000 and 2024 are leap years, 2100 is not.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    int last = DAYS[month - 1] + (month == 2 && leap ? 1 : 0);
    return day <= last;
}

int cert_form_validate(CertForm* form, int request) {
    if (!form) return 0;
    form->request = request;
    for (int i = 0; i < CERT_FIELDS; ++i)
        if ((cert_field_flags(i) & CERT_FIELD_REQUIRED) && !cert_form_field(form, i)[0]) return 0;
    // A request carries no validity period, so the dates count only for a certificate.
    if (!request) {
        int sy = date_number(form, CF_START_Y), sm = date_number(form, CF_START_M);
        int sd = date_number(form, CF_START_D), ey = date_number(form, CF_END_Y);
        int em = date_number(form, CF_END_M), ed = date_number(form, CF_END_D);
        if (!cert_date_valid(sy, sm, sd) || !cert_date_valid(ey, em, ed)) return 0;
        // With 31 days to a month the numbers keep calendar order: 31 January 2024 gives 752990
        // and 1 February 752991. Equal dates pass.
        if (ed + 31 * (em + 12 * ey) < sd + 31 * (sm + 12 * sy)) return 0;
    }
    // Set only after all checks: from here on the generator may take the form and cert_form_free
    // refuses it.
    cert_state = CERT_READY;
    form->start_time = tick_seconds();
    return 1;
}
