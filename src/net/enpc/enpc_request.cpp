// ENPC request reading, the subnet check and the password comparison.
#include <cctype>
#include <cstring>

#include "net/enpc/enpc.h"

#include "base/constant_time.h"

namespace {

uint16_t be16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// Expects lower case, so the letter is folded before the call.
bool known_command(char c) {
    return c == 'q' || c == 's' || c == 'i' || c == '*';
}

} // namespace

bool enpc_read_request(const uint8_t* bytes, size_t size, EnpcRequest* request) {
    // Comes first so that the 14 header bytes can be read; the upper limit is 14 + 512 = 526.
    if (!bytes || size < ENPC_HEADER || size > ENPC_REQUEST_MAX) return false;
    EnpcRequest r{};
    memcpy(r.header, bytes, sizeof r.header);
    r.command = static_cast<char>(tolower(bytes[5]));
    r.type = bytes[6];
    r.code = be16(bytes + 8);
    r.length = be16(bytes + 12);
    if (!known_command(r.command) || r.type > ENPC_PRINTER) return false;
    // The match is exact: 25 bytes must announce 11, and trailing bytes are refused too.
    if (r.length != size - ENPC_HEADER) return false;
    // Points into the caller's buffer, which must outlive the request.
    r.data = bytes + ENPC_HEADER;
    *request = r;
    return true;
}

bool enpc_same_subnet(const uint8_t source[4], const uint8_t ip[4], const uint8_t mask[4]) {
    for (int i = 0; i < 4; ++i)
        if ((source[i] & mask[i]) != (ip[i] & mask[i])) return false;
    return true;
}

bool enpc_password_equal(const char* device, const uint8_t* given, size_t given_length) {
    // A password over 64 bytes measures 65, a length password_request does not pass.
    size_t device_length = device ? strnlen(device, ENPC_PASSWORD_MAX + 1) : 0;
    return equal_constant_time(device ? device : "", device_length, given, given_length);
}
