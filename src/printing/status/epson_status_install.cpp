// The Epson status reader joins the ports: control codes 5 and 6 of the ports that keep one,
// the drop at disconnect, and the SNMP answers for an EPSON printer's port.
#include "printing/status/epson_status.h"

namespace {

constexpr int BRAND_EPSON = 3;

// A reader a query is still inside is freed by that query when it ends.
void drop(PeripheralIO* p) {
    EpsonStatusReader* r = p->epson;
    p->epson = nullptr;
    if (!r) return;
    if (r->busy > 0) {
        r->dropped = 1;
        return;
    }
    status_buffer_reset(r);
    status_buffer_free(r);
}

int new_reader(PeripheralIO* p) {
    drop(p);
    if (p->brand != BRAND_EPSON) return -1;
    EpsonStatusReader* r = status_buffer_get(sizeof(EpsonStatusReader));
    if (!r) return -1;
    status_reader_init(r, p);
    p->epson = r;
    return 0;
}

int control(PeripheralIO* p, int code, intptr_t arg) {
    if (code == PCTL_EPSON_READER) return new_reader(p);
    if (code != PCTL_EPSON_QUERY || !p->epson) return -1;
    return epson_status_query(p->epson, reinterpret_cast<Buffer*>(arg)) ? 0 : -1;
}

PortFeature g_feature;

} // namespace

void epson_status_install() {
    g_feature.name = "epson-status";
    g_feature.epson_mib = epson_status_parse;
    g_feature.epson_control = control;
    g_feature.epson_drop = drop;
    port_feature_add(&g_feature);
}
