// Port claims: taking and releasing a printer port for a job, the start of the port side of
// the printing layer, and the claim provider through which the ports read the claims.
#include "params/params.h"
#include "printing/lp/lp_internal.h"
#include "printing/ports/ports.h"

namespace {

PortClaim g_claims[CLAIM_COUNT];
uint8_t g_page_flags[CLAIM_COUNT];

bool valid_index(int index) {
    return index >= 0 && index < CLAIM_COUNT;
}

bool text_set(const char* text) {
    return text && text[0] != '\0';
}

bool wants_wrapping(int printer, int port) {
    const LpParams& lp = g_params.lp[printer];
    return text_set(lp.job_start) || text_set(lp.search) || lp.crlf || lp.ascii_ps || lp.hexdump ||
           g_page_flags[printer] != 0 || port_active(port)->pjl != nullptr;
}

void undo_claim(PortClaim* c) {
    c->owner = CLAIM_FREE;
    c->mode = 0;
}

uint16_t claim_status(int port) {
    PortClaim* c = port_claim(port);
    return c ? c->reported_status : PORT_STATUS_NO_SELECT;
}

int claim_owner(int port) {
    PortClaim* c = port_claim(port);
    return c && c->owner >= 0 ? c->owner : -1;
}

uint32_t claim_mode(int port) {
    PortClaim* c = port_claim(port);
    return c ? c->mode : 0;
}

int binary_encode(int, const Buffer* in, Buffer* out, uint32_t flags) {
    return tbcp_encode(out, in, flags)->data ? 1 : 0;
}

} // namespace

PortClaim* port_claim(int port) {
    return valid_index(port) ? &g_claims[port] : nullptr;
}

void port_claims_reset() {
    for (PortClaim& c : g_claims)
        c = PortClaim{};
    port_waiters_reset();
}

uint8_t lp_page_flags(int printer) {
    return valid_index(printer) ? g_page_flags[printer] : 0;
}

void lp_set_page_flags(int printer, uint8_t flags) {
    if (valid_index(printer)) g_page_flags[printer] = flags;
}

int lp_claim_port(int index, int physical) {
    if (!valid_index(index)) return -1;
    int port = physical ? index : g_params.lp[index].prt_port;
    return valid_index(port) ? port : -1;
}

void ports_init() {
    port_tables_init();
    port_claims_reset();
    port_setup();
}

void lp_install_claims() {
    static PortClaimProvider claims;
    claims.status = claim_status;
    claims.owner = claim_owner;
    claims.mode = claim_mode;
    claims.binary_encode = binary_encode;
    claims.protocol_setup = protocol_setup_send;
    claims.protocol_return = protocol_return_send;
    if (!claims.linked) port_claim_provider_add(&claims); // added once, however often called
}

int port_open(int index, uint32_t mode, int job_id) {
    bool physical = mode & OPEN_PHYSICAL;
    int port = lp_claim_port(index, physical);
    if (port < 0 || port >= ports_count()) return -1;
    // A port without a driver never gets a printer: its job is not held back waiting for one
    // for ever, it goes ahead and ends at once on a port that is never writable.
    if (port_has_driver(port) && (port_status_word(port) & g_params.pp[port].critical_error))
        return -1;
    if (mode & OPEN_ERRORS) return index;
    PortClaim* c = &g_claims[port];
    if (c->owner != CLAIM_FREE) return -1;
    // Jobs waiting for the port take it in the order they came.
    int self = task_current_id();
    if (!port_wait_turn(port, self)) return -1;
    if (mode & OPEN_TEST) return index;

    c->owner = self >= 0 ? self : CLAIM_KERNEL;
    c->mode = mode;
    c->since = clock_ticks();
    if (!port_open_reverse(port)) {
        undo_claim(c);
        return -1;
    }
    port_drain_received(port);
    if (!port_protocol_setup(port)) {
        port_close_reverse(port);
        undo_claim(c);
        return -1;
    }
    c->job_id = job_id;
    c->dump_offset = 0;
    c->dump_fill = 0;
    for (int32_t& m : c->match_lengths)
        m = 0;
    if (physical) {
        c->wrapping = 0;
        c->header_pending = 0;
        return index;
    }
    c->wrapping = wants_wrapping(index, port) ? 1 : 0;
    c->header_pending = 1;
    c->printer = static_cast<uint32_t>(index);
    uint8_t flags = g_page_flags[index];
    c->line_position = (flags & LP_PAGE_ZPL) ? 61 : (flags & LP_PAGE_EPL) ? 48 : 800;
    c->label_row = 370;
    return index;
}

int port_close(int index, int physical) {
    int port = lp_claim_port(index, physical);
    if (port < 0) return 1;
    PortClaim* c = &g_claims[port];
    if (c->owner == CLAIM_FREE) return 1;
    c->mode &= ~OPEN_BIDIRECTIONAL;
    if (!physical) {
        if (text_set(g_params.lp[index].job_end)) c->header_pending = 0;
        if (!c->header_pending) lp_send_trailer(index, port, c);
    }
    port_protocol_return(port);
    // The port lost data it had taken (its printer went away, a transfer failed): the job
    // did not print whole, which the caller learns from the result.
    int whole = port_close_reverse(port);
    c->mode = 0;
    c->owner = CLAIM_FREE;
    c->job_id = -1;
    task_broadcast(EV_PORT_FREED);
    return whole;
}

int port_lost_data(int index, int physical) {
    int port = lp_claim_port(index, physical);
    return port >= 0 && port_data_lost(port) ? 1 : 0;
}

int port_idle(int printer) {
    int port = lp_claim_port(printer, 0);
    if (port < 0) return 0;
    return g_claims[port].owner == CLAIM_FREE ? 1 : 0;
}

Ticks port_held_for(int printer) {
    int port = lp_claim_port(printer, 0);
    if (port < 0 || g_claims[port].owner == CLAIM_FREE) return -1;
    return clock_ticks() - g_claims[port].since;
}
