// The parameter listing shown by the web pages, FTP, mail and the printed pages.
#include "params/param_internal.h"
#include "base/text_out.h"
#include "kernel/line_end.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

// Elements of an array row that the listing shows.
bool element_listed(const ParamEntry* row, int element) {
    // Rows of the pp and nf arrays stop at the product's port count: with printer_ports 2,
    // elements 0 and 1 pass. Other arrays show their full count.
    uint32_t f = row->flags;
    if (f & (PF_PP | PF_NF)) {
        if (static_cast<uint32_t>(element) >= g_product.printer_ports) return false;
        if ((f & PF_PARALLEL) && g_port_kind[element] != 2) return false;
        if ((f & PF_SERIAL) && g_port_kind[element] != 3) return false;
    }
    return true;
}

// Writes each CR or LF as a backslash and a letter, so a signature of several lines still fills
// one line of the listing.
void put_signature(TextOut& out, const char* text) {
    for (const char* p = text; *p; ++p) {
        if (*p == '\r')
            out.put("\\r");
        else if (*p == '\n')
            out.put("\\n");
        else
            out.put("%c", *p);
    }
}

// The signature row bypasses params_format: the installed source's text wins, then the stored
// text, and null prints as empty.
void put_value(TextOut& out, const ParamEntry* row, const void* field) {
    if (row->type == PT_TEXT && strcmp(row->name, "nf_smtp_sign") == 0) {
        const char* sig = param_signature_override();
        if (!sig) sig = *static_cast<char* const*>(field);
        put_signature(out, sig ? sig : "");
        return;
    }
    char value[1024];
    params_format(row, field, value, sizeof value);
    out.put("%s", value);
}

} // namespace

int params_list(char* buffer, size_t capacity, int expert, int lp_index,
                const LpParams* lp_settings) {
    if (!buffer || capacity == 0) return 0;
    buffer[0] = '\0';
    TextOut out{buffer, capacity};
    const char* eol = text_line_end();
    for (const ParamEntry* row = g_param_table; row->name; ++row) {
        if (row->flags & PF_HIDDEN) continue;
        // The two listings are disjoint: a nonzero expert gives the PF_EXPERT rows alone, without
        // the table's headings, which lack that flag.
        if (((row->flags & PF_EXPERT) ? 1 : 0) != (expert ? 1 : 0)) continue;
        if (row->type == PT_FIRST_HEADER) {
            out.put("%s%s", row->name, eol);
            continue;
        }
        if (row->type == PT_HEADER) {
            out.put("%s%s%s", eol, row->name, eol);
            continue;
        }
        const ParamArray* a = param_array(row);
        if (!a) {
            // The precision cuts longer names; eap_auth_anonymous_name just fits with its 23
            // characters.
            out.put("%.*s = ", 23, row->name);
            put_value(out, row, param_field(row, 0));
            out.put("%s", eol);
            continue;
        }
        const char* prefix = row->prefix ? row->prefix : a->prefix;
        for (int e = 0; e < a->count; ++e) {
            if (!element_listed(row, e)) continue;
            const void* field = param_field(row, e);
            // Shows the caller's settings instead of the live record for this one printer. The
            // row's offset is that of lp[0], so subtracting the start of lp leaves the offset
            // inside LpParams.
            if (lp_settings && (row->flags & PF_LP) && e == lp_index) {
                field = reinterpret_cast<const uint8_t*>(lp_settings) +
                        (row->field - offsetof(ParamRecord, lp));
            }
            // Elements count from 0 but are named from 1: element 0 of _tcp_port prints as
            // lp1_tcp_port.
            out.put("%s%d%.*s = ", prefix, e + 1, 20, row->name);
            put_value(out, row, field);
            out.put("%s", eol);
        }
    }
    return static_cast<int>(out.length);
}
