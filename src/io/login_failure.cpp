// Failed log-ins: the log line and the pause before the refusal.
#include "io/login_failure.h"

#include <cstdio>

void login_failed(const Socket* peer, Ticks since) {
    const char* address = peer ? sock_ntop(reinterpret_cast<const sockaddr*>(&peer->peer), 0) : "";
    fprintf(stderr, "%s: failed log-in from %s\n", task_name(task_current_id()), address);
    Ticks left = since + LOGIN_FAILURE_PAUSE - clock_ticks();
    if (left > 0 && task_current_id() >= 0) task_wait(0, static_cast<int32_t>(left));
}
