// A scripted data source for Stream tests: hands out the given chunks one refill at a time
// through the Stream's TLS hook, then reports the peer closed.
#pragma once
#include <string>
#include <vector>

#include "io/net.h"

struct FakeSource {
    TlsSession session;
    std::vector<std::string> chunks;
    size_t next = 0;
    int end_result = IO_CLOSED;

    explicit FakeSource(std::vector<std::string> parts) : chunks(std::move(parts)) {
        session.read = &FakeSource::read;
        session.context = this;
    }

    static int read(TlsSession* s, Buffer* out, int32_t, uint32_t*) {
        auto* self = static_cast<FakeSource*>(s->context);
        if (self->next >= self->chunks.size()) return self->end_result;
        const std::string& c = self->chunks[self->next++];
        if (!buffer_alloc(out, static_cast<intptr_t>(c.size()))) return IO_ERROR;
        c.copy(reinterpret_cast<char*>(out->data), c.size());
        out->length = static_cast<intptr_t>(c.size());
        return static_cast<int>(c.size());
    }
};

// A Stream reading from a FakeSource.
struct FakeStream {
    FakeSource source;
    Stream st;

    explicit FakeStream(std::vector<std::string> parts, int crlf_only = 0)
        : source(std::move(parts)) {
        st.tls = &source.session;
        st.crlf_only = crlf_only;
    }
    ~FakeStream() { buffer_release(&st.chunk); }
};
