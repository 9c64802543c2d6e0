// Helpers shared by the parameter store's own sources (not for other subsystems).
#pragma once
#include "params/params.h"

// Bytes a value of the row's type takes in the record.
size_t param_value_size(const ParamEntry* row);
// Replaces a stored text with a copy of text (the old copy is freed).
void param_text_set(char** slot, const char* text);
// The text a value is stored as: for a row naming a host, a zero-padded IPv4 address in its
// plain form (written into buffer, IPV4_PREFIX_TEXT_SIZE bytes); otherwise text itself.
const char* param_stored_text(const ParamEntry* row, const char* text, char* buffer);
// params_parse without the resolv.conf update.
int param_parse_value(const ParamEntry* row, void* field, const char* text);
bool param_values_equal(const ParamEntry* row, const void* a, const void* b);
// Field of element `element` of row in the live record.
void* param_field(const ParamEntry* row, int element);
// Product and edition rules of the load (hidden flags, port kinds, product defaults).
void params_apply_product_rules();
// The signature of the installed mail signature source; null without one (or when it has none).
const char* param_signature_override();
