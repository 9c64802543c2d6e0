// Each subsystem's wiring into the lower tiers' registries, event lists and providers.
#pragma once

void install_network();
