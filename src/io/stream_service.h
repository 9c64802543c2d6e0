// The stream services' common set-up: one registration, one start of a connection's session,
// and the deadline a request head or command line must arrive within.
#pragma once
#include <cstdint>

#include "io/service_record.h"
#include "io/stream.h"

// How long a request head or a command line may take to arrive whole (ticks): a client that
// trickles it byte by byte cannot hold one of a service's few tasks.
constexpr int32_t SESSION_HEAD_LIMIT = 10 * TICKS_PER_SECOND;

// A stream service: one task per accepted connection.
struct StreamService {
    const char* name = nullptr; // task name
    uint16_t port = 0;
    ServiceEntry entry = nullptr; // task entry: (Socket*, argument)
    intptr_t argument = 0;
    int limit = 1; // tasks at a time
    int stack = 0;
    int backlog = 0;
};

// Registers a stream service once: nothing when its port is 0 or another service has it. One
// client address holds at most half of a service's tasks (services of two tasks or more). The
// stored record, or null.
ServiceRecord* stream_service_register(const StreamService& service);

// Starts a connection's session: `st` is attached to the accepted socket and the request head
// is due within SESSION_HEAD_LIMIT. Without a Stream (the session could not be made) the
// connection is closed unanswered: false.
bool stream_session_start(Stream* st, Socket* socket);
// A command line has begun: it must be whole within SESSION_HEAD_LIMIT from now.
void stream_head_begin(Stream* st);
// The head or command line is whole: waits keep only the Stream's own time-outs.
void stream_head_done(Stream* st);
