// Fuzzes what arrives on the client's packet socket: the IPv4/UDP checks, the BOOTP/DHCP
// option walk, the lease times and the checks of server-provided names.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "net/dhcp/dhcp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Only the bytes given: ASan sees any read past the frame.
    auto frame = std::make_unique<uint8_t[]>(size ? size : 1);
    memcpy(frame.get(), data, size);
    const uint8_t* payload = nullptr;
    size_t length = 0;
    // The frame as it came, and the same bytes taken as a bare message.
    if (dhcp_frame_payload(frame.get(), size, &payload, &length)) {
        if (payload < frame.get() || payload + length > frame.get() + size) __builtin_trap();
    } else {
        payload = frame.get();
        length = size;
    }
    DhcpReply reply;
    if (!dhcp_reply_parse(payload, length, &reply)) return 0;
    if (strlen(reply.host_name) > DHCP_HOST_NAME_MAX || strlen(reply.domain) >= sizeof reply.domain)
        __builtin_trap();
    LeaseTimes t = dhcp_lease_times(reply);
    if (t.t1 > t.t2 || t.t2 > t.lease || t.lease > DHCP_LEASE_CAP) __builtin_trap();
    for (const char* name : {reply.host_name, reply.domain})
        if (dhcp_name_acceptable(name) && (strchr(name, '\n') || strchr(name, ' ')))
            __builtin_trap();
    return 0;
}
