// Byte counts of a Stream beyond 4 GiB on one connection: a source and a sink that report
// gigabyte chunks without any byte of them being stored or touched.
#include <gtest/gtest.h>

#include <cstdint>

#include "io/net.h"

namespace {

constexpr intptr_t GIB = intptr_t(1) << 30;

// Hands out `chunks` chunks of one GiB each, then reports the peer closed. The chunks are
// views of one byte of storage: the Stream only counts them, it never reads them.
struct GiantSource {
    TlsSession session;
    uint8_t byte = 0;
    int chunks = 0;

    explicit GiantSource(int n) : chunks(n) {
        session.read = &GiantSource::read;
        session.write = &GiantSource::write;
        session.context = this;
    }
    static int read(TlsSession* s, Buffer* out, int32_t, uint32_t*) {
        auto* self = static_cast<GiantSource*>(s->context);
        if (self->chunks == 0) return IO_CLOSED;
        self->chunks--;
        *out = Buffer{&self->byte, GIB, GIB, &self->byte, 0};
        return static_cast<int>(GIB);
    }
    // Takes every write whole without looking at it.
    static int write(TlsSession*, const void*, size_t n, int) { return static_cast<int>(n); }
};

TEST(StreamCounts, InputBeyondFourGibIsCountedWhole) {
    GiantSource source(5);
    Stream st;
    st.tls = &source.session;
    Buffer chunk;
    int chunks = 0;
    while (stream_take_chunk(&st, &chunk, 0))
        chunks++;
    EXPECT_EQ(chunks, 5);
    EXPECT_TRUE(st.ended);
    EXPECT_EQ(st.consumed, int64_t(5) * GIB);
}

TEST(StreamCounts, OutputBeyondFourGibIsCountedWhole) {
    GiantSource sink(0);
    Socket socket; // only needs to exist: the writes go through the session
    Stream st;
    st.socket = &socket;
    st.tls = &sink.session;
    uint8_t byte = 0;
    for (int k = 0; k < 5; ++k)
        ASSERT_EQ(stream_write(&st, &byte, static_cast<size_t>(GIB)), GIB);
    EXPECT_EQ(st.written, int64_t(5) * GIB);
    st.socket = nullptr;
}

} // namespace
