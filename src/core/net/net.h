// Public interface of the core network layer: Buffer, Socket, dispatcher and services,
// Stream and its text readers. Other subsystems include only this header.
#pragma once

#include "core/net/buffer.h"
#include "core/net/dispatcher.h"
#include "core/net/service_record.h"
#include "core/net/socket.h"
#include "core/net/stream.h"
#include "core/net/tls_session.h"

// One dispatcher pass for the main loop: wait_ms 0 while work is ready, else net_wait_ms.
void net_poll(int wait_ms);
