// Connections beyond their address's share of a stream service: they wait without a task for
// one of the service's tasks, and when none comes in time they get the service's busy answer
// and an orderly close, never a reset.
#pragma once
#include <netinet/in.h>

#include "io/service_record.h"
#include "kernel/kernel.h"

struct NetDispatcher;
struct Socket;

// Longest wait of a refused connection for a task of its service.
constexpr int32_t SERVICE_WAIT_LIMIT = 2 * TICKS_PER_SECOND;
// Longest wait for the input a busy answer is built from (an IPP request's id, say).
constexpr int32_t SERVICE_BUSY_INPUT_LIMIT = 1 * TICKS_PER_SECOND;
// Most refused connections waiting for their answer's input at once, over all services.
constexpr int SERVICE_ANSWERING_MAX = 32;
// Most input a busy answer is built from.
constexpr size_t SERVICE_BUSY_INPUT_MAX = 2048;

// Takes over an accepted connection from `address` that may not have a task now: it waits
// (half of the service's limit per address, the limit in all), else it is answered at once.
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
