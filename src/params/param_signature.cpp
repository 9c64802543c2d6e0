// The mail signature sources: the mail part may keep a signature other than the stored one.
#include "params/param_internal.h"

#include "kernel/registry.h"

namespace {
Registry<MailSignatureSource> g_signature_sources{"mail signature source"};
}

bool params_signature_source_add(MailSignatureSource* source) {
    return g_signature_sources.add(source);
}

void params_signature_source_remove(MailSignatureSource* source) {
    g_signature_sources.remove(source);
}

const char* param_signature_override() {
    const MailSignatureSource* source =
        g_signature_sources.first_with(&MailSignatureSource::current);
    return source ? source->current() : nullptr;
}
