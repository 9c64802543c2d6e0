// Fuzzes the update task's FTP PASV reply reader: any bytes give a port of 1 to 65535 or -1,
// and nothing is read beyond the reply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "update/update_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> reply(data, data + size);
    int port = update_pasv_port(reply.data(), reply.size());
    if (port != -1 && (port < 1 || port > 65535)) abort();
    return 0;
}
