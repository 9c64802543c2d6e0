// The plug-in points of the ports: the claim provider and feature registries and the port
// event lists.
#include "printing/ports/ports_internal.h"
#include "printing/ports/port_events.h"

// Fired by port_setup with argument 0, before it looks up the first driver.
EventList g_port_setup_started;
EventList g_port_names_changed;
EventList g_port_maker_mib_wanted;
EventList g_port_printer_subtrees_wanted;
// Port_set_active fires this for a valid index even when the same object is set again.
EventList g_port_object_changed;

// The function-local static is built on first call, so a provider can be added during static
// initialisation of another source file.
Registry<PortClaimProvider>& port_claim_providers() {
    static Registry<PortClaimProvider> providers;
    return providers;
}

// Port_setup walks this registry to start the USB side tasks, and ports_stop_all walks it to stop
// the features.
Registry<PortFeature>& port_features() {
    static Registry<PortFeature> features;
    return features;
}

bool port_claim_provider_add(PortClaimProvider* provider) {
    return port_claim_providers().add(provider);
}

void port_claim_provider_remove(PortClaimProvider* provider) {
    port_claim_providers().remove(provider);
}

void port_claim_providers_clear() {
    port_claim_providers().clear();
}

int port_claim_owner(int i) {
    const PortClaimProvider* provider = port_claim_with(&PortClaimProvider::owner);
    // Owners are 0 or above; with no provider, -1 makes every port count as unclaimed, so the
    // shutdown wait for claims ends at once.
    return provider ? provider->owner(i) : -1;
}

uint32_t port_claim_mode(int i) {
    const PortClaimProvider* provider = port_claim_with(&PortClaimProvider::mode);
    // Mode 0 has no binary protocol flag set, so port_write passes records on unencoded.
    return provider ? provider->mode(i) : 0;
}

bool port_feature_add(PortFeature* feature) {
    return port_features().add(feature);
}

void port_feature_remove(PortFeature* feature) {
    port_features().remove(feature);
}

void port_features_clear() {
    port_features().clear();
}
