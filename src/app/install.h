// Each subsystem's wiring into the lower tiers' registries, event lists and providers,
// called by main() before start-up.
#pragma once

void install_printing();
void install_network();
