// The stream services' common set-up: one registration, one start of a connection's session,
// and the deadline a request head or command line must arrive within.
#pragma once
#include <cstdint>

#include "io/service_record.h"
#include "io/stream.h"

// How long a request head or a command line may take to arrive whole (ticks): a client that
// trickles it byte by byte cannot hold one of a service's few tasks.
constexpr int32_t SESSION_HEAD_LIMIT = 10 * TICKS_PER_SECOND;
// The least rate of a request body (bytes a second), as web servers ask of request bodies:
// a client's silences while its body arrives may add up to SESSION_BODY_LIMIT, and every
// SESSION_BODY_RATE bytes it sends give it a second more, never more than SESSION_BODY_LIMIT
// in hand. A body that stops or trickles ends like a head; one that flows never does. The
// allowance is longer than a head's: a print client's filters may pause between pages.
constexpr int32_t SESSION_BODY_LIMIT = 60 * TICKS_PER_SECOND;
constexpr int32_t SESSION_BODY_RATE = 500;

// A stream service: one task per accepted connection.
struct StreamService {
    const char* name = nullptr; // task name
    uint16_t port = 0;
    ServiceEntry entry = nullptr; // task entry: (Socket*, argument)
    intptr_t argument = 0;
    int limit = 1; // tasks at a time
    int stack = 0;
    int backlog = 0;
    BusyAnswer busy = nullptr; // the answer of a client refused for now (null: an orderly close)
    ServiceTls tls = SERVICE_TLS_NONE;
    // The answer instead when the client's own address holds its share of the tasks (null:
    // `busy`): only then may an answer blame the client's address.
    BusyAnswer busy_own_share = nullptr;
    BusyAnswer yielded = nullptr; // the answer of a head ended for a newcomer (null: `busy`)
};

// Registers a stream service once: nothing when its port is 0 or another service has it. In
// services of two tasks or more a client address holds at most half of the tasks, and fewer
// than are free; its other connections wait a moment for a task, then get the busy answer.
// The stored record, or null.
ServiceRecord* stream_service_register(const StreamService& service);

// Starts a connection's session: `st` is attached to the accepted socket and the request head
// is due within SESSION_HEAD_LIMIT. Without a Stream (the session could not be made) the
// connection is closed unanswered: false.
bool stream_session_start(Stream* st, Socket* socket);
// A command line has begun: it must be whole within SESSION_HEAD_LIMIT from now.
void stream_head_begin(Stream* st);
// The head or command line is whole: waits keep only the Stream's own time-outs. The session
// has begun a request (a job, a log-in): its task is never ended for a newcomer from now on.
void stream_head_done(Stream* st);
// The request head is whole and its body (if any) follows: from now on the input must keep
// SESSION_BODY_RATE within SESSION_BODY_LIMIT (the head deadline is lifted). The request has
// begun, as with stream_head_done.
void stream_body_begin(Stream* st);
