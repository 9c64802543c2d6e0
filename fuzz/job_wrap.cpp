// Fuzzes job wrapping with arbitrary settings and data: the job header and trailer texts,
// search and replace, CR before LF, hex dump, the PostScript wrapper, the label and Epson
// page filters and the PJL job lines, over a whole job (claim, writes, release) on a port
// that keeps what it is given. A job without wrapping must arrive unchanged, one with only
// CR before LF exactly so converted.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "io/net.h"
#include "params/params.h"
#include "printing/jobs/jobs.h"
#include "printing/lp/lp.h"
#include "printing/ports/ports_internal.h"

namespace {

// The printer port: keeps every byte of every piece; refuses pieces after `refuse_after`.
struct CapturePort : PeripheralIO {
    std::string printed;
    int pieces = 0;
    int refuse_after = -1;
};

CapturePort* capture(PeripheralIO* p) {
    return static_cast<CapturePort*>(p);
}

const PortOps& capture_ops() {
    static const PortOps ops = [] {
        PortOps o = g_base_port_ops;
        o.ready = [](PeripheralIO*, int, intptr_t) { return 1; };
        o.online = [](PeripheralIO*) { return 1; };
        o.control = [](PeripheralIO* p, int handle, int code, intptr_t arg) {
            if (code != PCTL_STATUS_WORD) return pio_base_control(p, handle, code, arg);
            *reinterpret_cast<int32_t*>(arg) = 0;
            return 0;
        };
        o.enqueue = [](PeripheralIO* p, Buffer* rec) {
            CapturePort* c = capture(p);
            if (c->refuse_after >= 0 && c->pieces >= c->refuse_after) return 0;
            if (rec->length < 0) __builtin_trap();
            c->printed.append(reinterpret_cast<char*>(rec->data), size_t(rec->length));
            c->pieces += 1;
            port_release_buffer(p->port_index, rec);
            return 1;
        };
        return o;
    }();
    return ops;
}

// Stands for a port's PJL session: the wrapping only asks whether there is one.
int g_pjl_marker;

std::string g_texts[4]; // job start, job end, search, replace

char* text_or_null(FuzzedDataProvider& in, std::string& keep) {
    if (!in.ConsumeBool()) return nullptr;
    keep = in.ConsumeRandomLengthString(600);
    return keep.data();
}

std::string decoded(const char* text) {
    uint8_t out[300];
    return std::string(reinterpret_cast<char*>(out),
                       decode_escapes(out, text ? text : "", sizeof out));
}

// Parts of a ";;"-separated list, decoded.
std::vector<std::string> parts_of(const char* text) {
    std::vector<std::string> parts;
    std::string raw = text ? text : "";
    for (size_t start = 0;;) {
        size_t cut = raw.find(";;", start);
        parts.push_back(decoded(raw.substr(start, cut - start).c_str()));
        if (cut == std::string::npos) return parts;
        start = cut + 2;
    }
}

// How many times larger than the data the printed job can grow at most: each search pass
// may replace every byte, and each further filter has its own worst case per input byte
// (a line feed in PostScript starts a line, in a label a field). Settings that can grow a
// job a thousandfold are an administrator's choice; the fuzzer skips them to keep every
// run short.
double growth_bound(const LpParams& lp, uint8_t page_flags) {
    double bound = (lp.crlf ? 2 : 1) * (lp.hexdump ? 5 : 1) * (lp.ascii_ps ? 30 : 1);
    if (page_flags & LP_PAGE_DATAMAX) bound *= 40;
    if (page_flags & (LP_PAGE_ZPL | LP_PAGE_EPL)) bound *= 30;
    if (page_flags & LP_PAGE_EPSON) bound *= 2;
    std::vector<std::string> search = parts_of(lp.search);
    std::vector<std::string> replace = parts_of(lp.replace);
    for (size_t n = 0; lp.search && n < search.size() && n < SEARCH_PAIRS; ++n) {
        if (search[n].empty()) continue;
        const std::string& with = replace[n < replace.size() ? n : replace.size() - 1];
        bound *= std::max(1.0, double(with.size()) / double(search[n].size()));
    }
    return bound;
}

std::string with_cr_before_lf(const std::string& data) {
    std::string out;
    for (char c : data) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Sends the rest of the input as the job's writes; false when a write was refused.
bool print_job(FuzzedDataProvider& in, int printer, int job_id, std::string* sent) {
    bool refused = false;
    if (port_open(printer, 0, job_id) != printer) return true;
    while (in.remaining_bytes() > 0) {
        std::string piece = in.ConsumeRandomLengthString(3000);
        Buffer b;
        if (!buffer_alloc(&b, intptr_t(piece.size() ? piece.size() : 1))) break;
        memcpy(b.data, piece.data(), piece.size());
        b.length = intptr_t(piece.size());
        *sent += piece;
        if (!lp_write(printer, &b, 0)) {
            buffer_release(&b);
            refused = true;
        }
        if (b.flags != 0) __builtin_trap(); // the Buffer was neither handed on nor released
    }
    port_close(printer, 0);
    if (!port_idle(printer)) __builtin_trap();
    return !refused;
}

bool set(const char* text) {
    return text && *text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    params_defaults();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    FuzzedDataProvider in(data, size);
    task_kernel_reset();
    port_tables_init();
    port_claims_reset();
    lp_install_claims();
    g_product.printer_ports = 1;
    CapturePort port;
    pio_construct(&port, 0, 0, "capture");
    port.ops = &capture_ops();
    port.connected = 1;
    port.brand = in.ConsumeIntegralInRange<int32_t>(0, 8);
    bool pjl = in.ConsumeBool();
    if (pjl) port.pjl = reinterpret_cast<PJL_Parser*>(&g_pjl_marker);
    port.refuse_after = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(0, 40) : -1;
    port_set_physical(0, &port);
    port_set_active(0, &port);

    int printer = in.ConsumeIntegralInRange<int>(0, 7);
    LpParams& lp = g_params.lp[printer];
    const LpParams saved = lp; // the stored texts are the parameter table's: put back after
    lp.prt_port = 0;
    lp.job_start = text_or_null(in, g_texts[0]);
    lp.job_end = text_or_null(in, g_texts[1]);
    lp.search = text_or_null(in, g_texts[2]);
    lp.replace = text_or_null(in, g_texts[3]);
    lp.crlf = in.ConsumeBool();
    lp.hexdump = in.ConsumeBool();
    lp.ascii_ps = in.ConsumeBool();
    uint8_t page_flags = in.ConsumeBool() ? in.ConsumeIntegral<uint8_t>() & 0x0F : 0;
    lp_set_page_flags(printer, page_flags);
    int job_id = in.ConsumeIntegralInRange<int>(-1, 100000);

    if (growth_bound(lp, page_flags) * double(in.remaining_bytes() + 1) <= 4e6) {
        std::string sent;
        bool taken = print_job(in, printer, job_id, &sent);
        bool plain = !set(lp.job_start) && !set(lp.job_end) && !set(lp.search) && !lp.hexdump &&
                     !lp.ascii_ps && !page_flags && !pjl && taken;
        if (plain && !lp.crlf && port.printed != sent) __builtin_trap();
        if (plain && lp.crlf && port.printed != with_cr_before_lf(sent)) __builtin_trap();
    }

    lp = saved;
    lp_set_page_flags(printer, 0);
    port_tables_init();
    return 0;
}
