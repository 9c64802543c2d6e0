// The far end of a connection for the session targets: what the peer sends comes from the
// fuzz input in chunks (through the Stream's TLS hook), what the device sends is counted and
// dropped. The Socket is a record without a descriptor, so closing the Stream frees it and
// no system call waits on it.
#pragma once
#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/fake_source.h"
#include "io/net.h"

// Splits data into chunks: each chunk's size is its first byte's low 6 bits plus one.
inline std::vector<std::string> fuzz_chunks(const uint8_t* data, size_t size) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < size) {
        size_t n = (data[at] & 0x3F) + 1u;
        if (n > size - at) n = size - at;
        out.emplace_back(reinterpret_cast<const char*>(data + at), n);
        at += n;
    }
    return out;
}

inline size_t g_fake_peer_bits = 0; // a sum over what the device sent

struct FakePeer {
    FakeSource source;

    explicit FakePeer(std::vector<std::string> parts) : source(std::move(parts)) {
        source.session.write = &FakePeer::write;
        source.session.close = [](TlsSession*) {};
    }

    static int write(TlsSession*, const void* data, size_t n, int) {
        // Touch every byte so a read past what the device built shows up under ASan.
        for (size_t i = 0; i < n; ++i)
            g_fake_peer_bits += static_cast<const uint8_t*>(data)[i] & 1u;
        return static_cast<int>(n);
    }

    // Attaches the peer to a Stream: a heap Socket (the Stream's close deletes it) with no
    // descriptor and the peer address 192.0.2.10, port 40000.
    void attach(Stream* st) {
        auto* socket = new Socket;
        auto* peer = reinterpret_cast<sockaddr_in*>(&socket->peer);
        peer->sin_family = AF_INET;
        peer->sin_port = htons(40000);
        inet_pton(AF_INET, "192.0.2.10", &peer->sin_addr);
        socket->peer_len = sizeof(sockaddr_in);
        st->socket = socket;
        st->tls = &source.session;
    }
};
