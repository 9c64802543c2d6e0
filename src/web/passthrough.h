// The "peripheral" pass-through: a request for the printer's own web pages is relayed to a web
// channel of the printer port and the answer back to the client.
#pragma once
#include <cstdint>

#include "base/buffer.h"

struct HttpConnection;

constexpr int PASSTHROUGH_OPEN_MODE = 3;       // open mode of a port's channel
constexpr intptr_t PASSTHROUGH_CHANNEL = 0x89; // the printer's web channel
constexpr int32_t PASSTHROUGH_WRITE_TIMEOUT = 2000;
// Longest silence of both sides before the relay gives up (ticks).
constexpr int32_t PASSTHROUGH_IDLE_LIMIT = 3000;
constexpr int32_t PASSTHROUGH_LOCK_WAIT = 3000; // longest wait behind another relay (ticks)

// Port index (0 to 7) a path containing "peripheral" selects: the digit 1 to 8 behind it,
// else the first port.
int passthrough_port_index(const char* path);
// Whether the part of the request already received holds an Authorization header whose Basic
// credential is the device's.
bool passthrough_credential_ok(const Buffer& received);
// Relays the request (method id, path without the leading '/') to the selected port's web
// channel. Returns 1 when it relayed (the Stream is then ended), 0 when the port offers no
// channel or the request may not pass (the request then gets the not-found page).
int peripheral_passthrough(HttpConnection& connection, int method, const char* path);
