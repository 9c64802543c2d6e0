// Public interface of the core network layer: Buffer, Socket, dispatcher and services,
// Stream and its text readers. Other subsystems include only this header.
#pragma once

#include "base/buffer.h"
#include "io/dispatcher.h"
#include "io/service_record.h"
#include "io/socket.h"
#include "io/stream.h"
#include "io/stream_service.h"
#include "io/tls_session.h"

// One dispatcher pass for the main loop: wait_ms 0 while work is ready, else net_wait_ms.
void net_poll(int wait_ms);
