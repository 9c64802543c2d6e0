// Fuzzes the IEEE 1284 device ID as read from a printer: storing the reply (two length
// bytes and the text), parsing model, maker and command set, and walking the command set.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "params/params.h"
#include "printing/ports/ports_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    edition_flags_init();
    if (size > 0) g_edition.byte[EDITION_QEL] = data[0] & 1; // both edition rules get a turn
    if (size > 0) g_edition.byte[EDITION_HALVERN] = (data[0] >> 1) & 1;
    // Only the bytes given: ASan sees any read past the reply.
    auto reply = std::make_unique<uint8_t[]>(size ? size : 1);
    memcpy(reply.get(), data, size);
    auto port = std::make_unique<PeripheralIO>();
    size_t n = device_id_store(port.get(), size ? reply.get() : nullptr, size);
    if (n >= DEVICE_ID_SIZE || n != strlen(port->raw_id)) __builtin_trap();
    scan_device_id(port.get());
    if (strlen(port->model) >= ID_FIELD_SIZE || strlen(port->manufacturer) >= ID_FIELD_SIZE ||
        strlen(port->command_set) >= CMD_SET_SIZE)
        __builtin_trap();
    for (int k = 0; k < 70; ++k) {
        int length = 0;
        const char* token = cmd_token(port.get(), k, &length);
        if (!token) break;
        if (k > 0 &&
            (token < port->command_set || token + length > port->command_set + CMD_SET_SIZE))
            __builtin_trap();
    }
    return 0;
}
