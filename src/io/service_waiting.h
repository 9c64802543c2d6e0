// Connections beyond their address's share of a stream service: they wait without a task for
// one of the service's tasks, and when none comes in time they get the service's busy answer
// (inside TLS on a TLS connection) and an orderly close, never a reset.
#pragma once
#include <netinet/in.h>

#include "io/service_record.h"
#include "kernel/kernel.h"

struct NetDispatcher;
struct Socket;

// Longest wait of a refused connection for a task of its service.
constexpr int32_t SERVICE_WAIT_LIMIT = 2 * TICKS_PER_SECOND;
// Most connections of one service waiting for a task at once. A waiting connection holds a
// descriptor and its buffers but no task, so a browser's or a print client's burst may wait
// whole; one address takes fewer of the places than are left free, so that others find room.
constexpr int SERVICE_WAITING_MAX = 64;
// Most waiting connections over all services: the descriptors stay well within the process's.
constexpr int SERVICE_WAITING_ALL_MAX = 256;
// Most busy answers inside TLS under way at once, over all services: each takes a task and a
// TLS session for its handshake. A TLS connection waits on for one of them.
constexpr int SERVICE_TLS_ANSWERS_MAX = 4;
// How often a TLS connection whose wait is over looks for one of those, and its longest wait
// in all (then it is closed).
constexpr int32_t SERVICE_TLS_RETRY = TICKS_PER_SECOND / 4;
constexpr int32_t SERVICE_TLS_WAIT_MAX = 30 * TICKS_PER_SECOND;
// Longest wait for the input a busy answer is built from (an IPP request's id, say).
constexpr int32_t SERVICE_BUSY_INPUT_LIMIT = 1 * TICKS_PER_SECOND;
// Most refused connections waiting for their answer's input at once, over all services.
constexpr int SERVICE_ANSWERING_MAX = 32;
// Most input a busy answer is built from.
constexpr size_t SERVICE_BUSY_INPUT_MAX = 2048;

// Takes over an accepted connection from `address` that may not have a task now: it waits
// while its address holds fewer of the service's waiting places than are left free, else it
// is answered at once.
void service_refuse(NetDispatcher* d, ServiceRecord* rec, Socket* s, const in6_addr& address);
// Gives tasks to waiting connections whose address may have one now, oldest first, while
// their services have room (each dispatcher pass, before the listeners).
void service_admit_waiting(NetDispatcher* d);
// Connections waiting, and being answered busy, now.
int service_waiting_count(const ServiceRecord* rec);
int service_answering_count();

// From the service registry: whether `task` serves the record; whether the record may start
// another task; starting the task of an admitted connection (false when no task could be made:
// the socket stays the caller's).
bool service_task_serves(int task, const ServiceRecord* rec);
bool service_has_room(const ServiceRecord* rec);
bool service_task_start(NetDispatcher* d, ServiceRecord* rec, Socket* s, const in6_addr& peer);
