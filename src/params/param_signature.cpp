// The mail signature source: the mail part may keep a signature other than the stored one.
#include "params/param_internal.h"

namespace {
const MailSignatureSource* g_signature_source = nullptr;
}

void params_set_signature_source(const MailSignatureSource* source) {
    g_signature_source = source;
}

const char* param_signature_override() {
    if (!g_signature_source || !g_signature_source->current) return nullptr;
    return g_signature_source->current();
}
