// Control codes 5 and 6 of the ports that keep an Epson status reader, answered by the Epson
// feature when one is installed.
#include "printing/ports/ports_internal.h"

int port_epson_control(PeripheralIO* p, int code, intptr_t arg) {
    const PortFeature* feature = port_feature_with(&PortFeature::epson_control);
    return feature ? feature->epson_control(p, code, arg) : -1;
}

void port_epson_drop(PeripheralIO* p) {
    const PortFeature* feature = port_feature_with(&PortFeature::epson_drop);
    if (feature) feature->epson_drop(p);
    p->epson = nullptr;
}
