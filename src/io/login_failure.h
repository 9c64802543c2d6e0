// A failed log-in on a service: logged with the client's address once per burst of failures,
// and answered only after a pause, so that one client cannot try passwords at speed. Services
// with a task per connection hold the task; a datagram service drops the client's requests.
#pragma once
#include <sys/socket.h>

#include "io/socket.h"

// The least time from a log-in attempt to the answer that refuses it (ticks): half a second,
// and a tick more, since the attempt's tick reading may lag the real time by up to a tick.
constexpr int32_t LOGIN_FAILURE_PAUSE = TICKS_PER_SECOND / 2 + 1;
// Failures of one client on one service belong to one burst until it has tried nothing for
// this long; a burst is logged when it begins, and again this often while it lasts.
constexpr int32_t LOGIN_FAILURE_QUIET = 10 * TICKS_PER_SECOND;
constexpr int32_t LOGIN_FAILURE_RELOG = 60 * TICKS_PER_SECOND;
// Clients with failures remembered at once on each service: the one quiet longest among those
// past their pause makes room for a new one. While all are in their pause, a client without an
// entry counts as paused too, so that no number of addresses pushes a guesser out.
constexpr int LOGIN_FAILURE_CLIENTS = 64;
// Services with a table of their own: more than there are services with a password.
constexpr int LOGIN_FAILURE_SERVICES = 8;
// A service logs at most this many lines with an address in each LOGIN_FAILURE_QUIET, a
// client at most one; the clients past them are counted, and the count is logged in one line
// when that time is over.
constexpr int LOGIN_FAILURE_LINES = 8;
// Clients a service tells apart in that time: past them the count line says "more than".
constexpr int LOGIN_FAILURE_NAMED = 2 * LOGIN_FAILURE_CLIENTS;

// Notes a failed log-in from `peer` on the calling task's service at `since`: logs
// "<task name>: failed log-in from <address>" (never the password) when it begins a burst, and
// starts the client's pause. A client is an IPv4 address or an IPv6 /64. The clients past the
// service's lines of the time are logged by a timer when it ends: "<task name>: failed log-in
// from <count> more clients" ("from more than <count> more clients" past LOGIN_FAILURE_NAMED).
void login_failure_note(const sockaddr_storage& peer, Ticks since);
// Whether the client of `peer` is in its pause on the calling task's service at `now` (also
// when it has no entry and every entry of the service is in its pause).
bool login_failure_paused(const sockaddr_storage& peer, Ticks now);
// login_failure_note, then holds the calling task, not the process, until
// LOGIN_FAILURE_PAUSE ticks have passed since `since`.
void login_failed(const Socket* peer, Ticks since);
// Forgets every failure and log line (a new start).
void login_failure_reset();
