// Connections beyond their address's share of a stream service: they wait without a task for
// one of the service's tasks, and when none comes in time they get the service's busy answer
// (inside TLS on a TLS connection) and an orderly close, never a reset. A service with a
// per-address share takes such connections in even while all of its tasks are held.
#pragma once
#include <netinet/in.h>

#include "io/service_record.h"
#include "kernel/kernel.h"

struct NetDispatcher;
struct Socket;
struct Stream;

// Longest wait of a refused connection for a task of its service.
constexpr int32_t SERVICE_WAIT_LIMIT = 2 * TICKS_PER_SECOND;
// Most connections of one service waiting for a task at once. A waiting connection holds a
// descriptor and its buffers but no task, so a browser's or a print client's burst may wait
// whole; one address takes fewer of the places than are left free, so that others find room.
constexpr int SERVICE_WAITING_MAX = 64;
// Most waiting connections over all services: the descriptors stay well within the process's.
constexpr int SERVICE_WAITING_ALL_MAX = 256;
// Most busy answers inside TLS under way at once, over all services: each takes a task and a
// TLS session for its handshake. A TLS connection waits on for one of them; one client address
// takes another while it holds fewer than are free.
constexpr int SERVICE_TLS_ANSWERS_MAX = 4;
// How often a TLS connection whose wait is over looks for one of those, and its longest wait
// in all (then it is closed).
constexpr int32_t SERVICE_TLS_RETRY = TICKS_PER_SECOND / 4;
constexpr int32_t SERVICE_TLS_WAIT_MAX = 30 * TICKS_PER_SECOND;
// Longest wait of a TLS connection for the first record of its handshake (the client's hello)
// to come whole, counted from its acceptance: one that sends nothing, or stops within that
// record, never takes a task for its busy answer and is closed then.
constexpr int32_t SERVICE_TLS_HELLO_LIMIT = 5 * TICKS_PER_SECOND;
// Longest handshake of a busy answer inside TLS: a client that stalls in it frees the task. A
// client's handshake waits a round trip for our reply: a slow path of a few seconds still
// reads its answer.
constexpr int32_t SERVICE_TLS_HANDSHAKE_LIMIT = 6 * TICKS_PER_SECOND;
// Longest wait for the input a busy answer is built from (an IPP request's id, say).
constexpr int32_t SERVICE_BUSY_INPUT_LIMIT = 1 * TICKS_PER_SECOND;
// Most refused connections waiting for their answer's input at once, over all services.
constexpr int SERVICE_ANSWERING_MAX = 32;
// Most input a busy answer is built from.
constexpr size_t SERVICE_BUSY_INPUT_MAX = 2048;
// Longest busy answer.
constexpr size_t SERVICE_BUSY_ANSWER_MAX = 1024;
// After a busy answer, what the client still sends (an upload) is read and dropped until its
// end, SOCK_DRAIN_LIMIT without input, or this long in all, so that the answer reaches a client
// that keeps sending instead of a reset; at most SERVICE_DRAINING_MAX such connections at once
// beside the lingering closes (beyond, what has come is dropped and the connection closed).
constexpr int32_t SERVICE_BUSY_DRAIN_LIMIT = 30 * TICKS_PER_SECOND;
constexpr int SERVICE_DRAINING_MAX = 64;

// How long the connection of a full service's task may have sent nothing of its request head
// or TLS handshake before its head is ended for a waiting newcomer (see
// service_yield_to_newcomers); past its handshake, that head gets the service's busy answer.
constexpr int32_t SERVICE_HEAD_IDLE_YIELD = 2 * TICKS_PER_SECOND;

// Takes over an accepted connection from `address` that may not have a task now: it waits
// while its address holds fewer of the service's waiting places than are left free, else it
// is answered at once.
void service_refuse(NetDispatcher* d, ServiceRecord* rec, Socket* s, const in6_addr& address);
// Gives tasks to waiting connections whose address may have one now, oldest first, while
// their services have room (each dispatcher pass, before the listeners).
void service_admit_waiting(NetDispatcher* d);
// Whether a connection waits whose address holds none of the service's tasks.
bool service_newcomer_waits(ServiceRecord* rec);
// For each service that takes newcomers when full, whose tasks are all held while a newcomer
// waits: of the connections whose sessions have not begun a request and whose input is all
// read (input that came counts, though its task has not had its turn), the one that has sent
// nothing of its head (or TLS handshake) for longest, SERVICE_HEAD_IDLE_YIELD at least, gets
// the service's busy answer as a refused newcomer does (built from the head so far; inside TLS
// on a TLS session; none in mid-handshake or while TLS may yet begin) and an orderly close of
// its sending side, and its head ends now as at its deadline, so that its task is free for the
// newcomer. One whose last message was answered (a handshake under way) is chosen only when no
// head that sent nothing, or whose input ends no message, is left. One at a time, and none
// while a head of the service is past its deadline.
void service_yield_to_newcomers(NetDispatcher* d);
// Connections waiting, and being answered busy, now.
int service_waiting_count(const ServiceRecord* rec);
int service_answering_count();
int service_draining_count();
int service_tls_answering_count();

// From the service registry: whether `task` serves the record; whether the record may start
// another task; starting the task of an admitted connection (false when no task could be made:
// the socket stays the caller's).
bool service_task_serves(int task, const ServiceRecord* rec);
bool service_has_room(const ServiceRecord* rec);
// Whether a full service still takes newcomers (and frees an idle head's task for one): one
// with a per-address share. A stalled head or handshake costs a client little and holds a
// task; a few addresses would otherwise hold every task and the listen backlog, and no client
// would be answered. A service of one task leaves its newcomers in the backlog, where raw print
// jobs wait whole for their turns.
bool service_takes_newcomers_when_full(const ServiceRecord* rec);
bool service_task_start(NetDispatcher* d, ServiceRecord* rec, Socket* s, const in6_addr& peer);
