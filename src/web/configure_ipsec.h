// The IPsec template fields of a configuration form: the service and key-exchange lists
// collected between a template's begin and end fields, and the clearing of what an emptied
// template leaves behind in the rules and templates that use it.
#pragma once
#include <cstdint>

// Handles a field of an address, service, IPsec or key-exchange template. Returns 1 when the
// field is done, 0 when it goes on to be stored as a plain field. `stored` (may be null) is
// raised for each value the store took as a change.
int ipsec_field_apply(const char* name, const char* value, int32_t* stored);
