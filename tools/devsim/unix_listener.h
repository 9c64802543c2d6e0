// A listening UNIX socket at a path, replacing whatever stood there.
#pragma once
#include <string>

// Binds a socket of `type` (SOCK_STREAM, SOCK_SEQPACKET) to `path` and listens with `backlog`;
// the descriptor, or -1 after printing why (`what` names the path in the message).
int unix_listen(const std::string& path, int type, int backlog, const char* what);
