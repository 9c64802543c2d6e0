// A failed log-in on a service connection: logged with the client's address, and answered
// only after a pause, so that one client cannot try passwords at speed.
#pragma once
#include "io/socket.h"

// The least time from a log-in attempt to the answer that refuses it (ticks): half a second,
// and a tick more, since the attempt's tick reading may lag the real time by up to a tick.
constexpr int32_t LOGIN_FAILURE_PAUSE = TICKS_PER_SECOND / 2 + 1;

// Logs "<task name>: failed log-in from <address>" on standard error (the password is never
// part of it) and holds the calling task, not the process, until LOGIN_FAILURE_PAUSE ticks
// have passed since `since`.
void login_failed(const Socket* peer, Ticks since);
